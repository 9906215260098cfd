#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/KeyStore.h"

// Passwords at rest: AES-256-GCM under the per-user key, stored as
// "enc2:" + base64(12-byte nonce | ciphertext | 16-byte tag), with the device's address, port
// and account as associated data, so a value opens only for the device it was stored for.
// "enc1:" values (the same without associated data) of older files still open; writers store
// them again as "enc2:".
//
// The keys are read once, on first use (or on LoadKey), from every store that answers: the
// system key store and the fallback key file (KeyStore_ReadAll). A value opens under whichever
// of them its tag accepts; new values are encrypted with one (the system store's when it has
// one). A new key is made only when no store holds one, and never while stored "enc1:" values
// exist that no key opens and a store did not answer (KeyStore_CreateKey). The stores must
// outlive the cipher. Thread-safe. Call LoadKey on the thread that may talk to the system key
// store (the UI thread of the shell) before other threads use the cipher.
// What a stored password belongs to: part of the associated data of an "enc2:" value.
struct CPasswordBinding {
  std::string address;
  int port = 0;
  std::string account;
};

class CPasswordCipher {
 public:
  static constexpr std::string_view kPrefix = "enc1:";       // unbound: older values
  static constexpr std::string_view kBoundPrefix = "enc2:";  // bound to a device

  CPasswordCipher(IKeyStore* primary, IKeyStore* fallback);
  ~CPasswordCipher();
  CPasswordCipher(const CPasswordCipher&) = delete;
  CPasswordCipher& operator=(const CPasswordCipher&) = delete;

  // Reads the stores now (only the first call asks them) and, when none holds a key, makes one
  // unless that is refused for the `stored` values (the passwords already stored, that a new
  // key would sit beside). Null `stored` means they are not known: then a key is made only when
  // every store answered, and a later call that knows them may still make one (in the key file
  // when the system store is out of reach). A failed creation is kept: later calls do not try
  // again. True when the cipher can encrypt; error (may be null) receives the reason when not.
  bool LoadKey(std::string* error = nullptr, const std::vector<std::string>* stored = nullptr);

  // True when a key to encrypt with is held; asks no store.
  bool CanEncrypt();

  // The stored form of `plain`; false (and `stored` untouched) when there is no key or the
  // encryption failed. Before any LoadKey it loads as LoadKey() does.
  // Without a binding the value is "enc1:"; with one it is "enc2:", bound to it.
  bool Encrypt(std::string_view plain, std::string& stored, std::string* error = nullptr);
  bool Encrypt(std::string_view plain, const CPasswordBinding& binding, std::string& stored,
               std::string* error = nullptr);

  enum class DecryptResult {
    Plain,      // no "enc1:"/"enc2:" prefix: a password stored in the clear by an older version
    Decrypted,  // a value that opened under one of the keys (and, for "enc2:", its binding)
    Failed,     // a value that does not open (damaged, other key, no key, other device)
  };
  // `plain` receives the password for Plain and Decrypted, and is emptied for Failed. Reads the
  // stores on first use but never makes a key. Without a binding an "enc2:" value fails.
  DecryptResult Decrypt(std::string_view stored, std::string& plain);
  DecryptResult Decrypt(std::string_view stored, const CPasswordBinding& binding, std::string& plain);

  // Either stored form.
  static bool IsEncrypted(std::string_view stored);
  // A plain or "enc1:" value, which a writer stores again bound to its device.
  static bool IsUnbound(std::string_view stored);

 private:
  bool Seal(std::string_view plain, const std::string* associated, std::string& stored, std::string* error);
  DecryptResult Open(std::string_view stored, const std::string* associated, std::string& plain);
  void ReadStoresLocked();
  bool EnsureKeyLocked(std::string* error, const std::vector<std::string>* stored);

  std::mutex m_mutex;
  IKeyStore* m_primary;
  IKeyStore* m_fallback;
  bool m_read = false;
  bool m_decided = false;       // a creation was considered (by LoadKey or a first Encrypt)
  bool m_createFailed = false;
  KeyStoreReading m_reading;  // its keys: the first encrypts
  std::string m_keyError;
};

// Strict base64 (standard alphabet, padded). Decode refuses other characters and bad padding.
std::string Base64_Encode(const uint8_t* data, size_t size);
bool Base64_Decode(std::string_view text, std::string& out);
