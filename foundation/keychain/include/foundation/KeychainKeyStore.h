#pragma once

#include <string>

#include "foundation/KeyStore.h"

// The per-user key in the system key store (the Secret Service), through QtKeychain.
// Needs a QCoreApplication and runs a local event loop until the store answers, so call it on
// the UI thread (CPasswordCipher::LoadKey at start-up). When no application object exists, no
// store service runs, the store is not implemented here or it does not answer within the
// bound, it answers Unreachable and the caller falls back to the key file.
class CKeychainKeyStore : public IKeyStore {
 public:
  static constexpr const char* kService = "OrlaMica";
  static constexpr const char* kKey = "DeviceListsPasswordKey";

  static constexpr int kDefaultBoundMs = 3000;

  explicit CKeychainKeyStore(std::string service = kService, std::string key = kKey, int boundMs = kDefaultBoundMs);

  KeyStoreStatus ReadKey(CipherKey& key, std::string& error) override;
  KeyStoreStatus WriteKey(const CipherKey& key, std::string& error) override;

 private:
  // The session bus answers at all (asked once).
  bool BusAnswers(std::string& error);

  std::string m_service;
  std::string m_key;
  int m_boundMs;
  int m_busChecked = 0;  // 0 not yet, 1 answers, -1 does not
  std::string m_busError;
};
