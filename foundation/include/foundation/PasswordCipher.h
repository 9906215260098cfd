#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "foundation/KeyStore.h"

// Passwords at rest: AES-256-GCM under the per-user key, stored as
// "enc1:" + base64(12-byte nonce | ciphertext | 16-byte tag).
//
// The key is obtained once, on first use (or on LoadKey), from the system key store when it is
// reachable, else from the fallback key file (KeyStore_ObtainKey). The stores must outlive the
// cipher. Thread-safe. Call LoadKey on the thread that may talk to the system key store (the
// UI thread of the shell) before other threads use the cipher.
class CPasswordCipher {
 public:
  static constexpr std::string_view kPrefix = "enc1:";

  CPasswordCipher(IKeyStore* primary, IKeyStore* fallback);
  ~CPasswordCipher();
  CPasswordCipher(const CPasswordCipher&) = delete;
  CPasswordCipher& operator=(const CPasswordCipher&) = delete;

  // Obtains the key now. A failure is kept: later calls answer the same without asking the
  // stores again. error (may be null) receives the reason.
  bool LoadKey(std::string* error = nullptr);

  // The stored form of `plain`; false (and `stored` untouched) when there is no key or the
  // encryption failed.
  bool Encrypt(std::string_view plain, std::string& stored, std::string* error = nullptr);

  enum class DecryptResult {
    Plain,      // no "enc1:" prefix: a password stored in the clear by an older version
    Decrypted,  // an "enc1:" value that opened under the key
    Failed,     // an "enc1:" value that does not open (damaged, other key, no key)
  };
  // `plain` receives the password for Plain and Decrypted, and is emptied for Failed.
  DecryptResult Decrypt(std::string_view stored, std::string& plain);

  static bool IsEncrypted(std::string_view stored);

 private:
  bool EnsureKey(std::string* error);

  std::mutex m_mutex;
  IKeyStore* m_primary;
  IKeyStore* m_fallback;
  enum class KeyState { Unknown, Loaded, Failed } m_state = KeyState::Unknown;
  std::string m_keyError;
  CipherKey m_key{};
};

// Strict base64 (standard alphabet, padded). Decode refuses other characters and bad padding.
std::string Base64_Encode(const uint8_t* data, size_t size);
bool Base64_Decode(std::string_view text, std::string& out);
