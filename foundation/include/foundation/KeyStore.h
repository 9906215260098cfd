#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The per-user key that protects stored passwords.
using CipherKey = std::array<uint8_t, 32>;

enum class KeyStoreStatus {
  Absent,       // no such store was given
  Ok,           // the key was read (or written)
  NotFound,     // the store is reachable and holds no key yet
  Unreachable,  // no store at this moment; the caller may use another one
  Failed,       // the store answered with a fault; error says what
};

// A place that keeps the per-user key. Implementations: the key file below (core) and the
// system key store adapter of the shell (foundation/keychain). Calls may block.
class IKeyStore {
 public:
  virtual ~IKeyStore() = default;
  virtual KeyStoreStatus ReadKey(CipherKey& key, std::string& error) = 0;
  // Ok means the store now holds a key: this one, or one that a concurrent writer stored
  // first. Callers read the key back after writing.
  virtual KeyStoreStatus WriteKey(const CipherKey& key, std::string& error) = 0;
};

// The user's configuration folder: $XDG_CONFIG_HOME when absolute, else $HOME/.config, each
// followed by "OrlaMica". Empty when neither base is an absolute path.
std::string KeyStore_GetConfigFolder();

// The key in a file of exactly 32 bytes, mode 0600, owned by the user, in a 0700 folder that
// is created on first write. A file of another size, kind, owner or with wider rights is
// refused (Failed) and never overwritten.
class CFileKeyStore : public IKeyStore {
 public:
  static constexpr const char* kFileName = "PasswordKey";

  // folder empty: KeyStore_GetConfigFolder().
  explicit CFileKeyStore(std::string folder = {});

  KeyStoreStatus ReadKey(CipherKey& key, std::string& error) override;
  KeyStoreStatus WriteKey(const CipherKey& key, std::string& error) override;

  std::string GetFilePath() const;

 private:
  std::string m_folder;
};

// Fills `key` with random bytes from the OS; false when the OS has none to give.
bool KeyStore_RandomKey(CipherKey& key);

// What the stores held when they were read, the system store (primary) and the key file
// (fallback). Passwords stored under any key read here open.
struct KeyStoreReading {
  KeyStoreStatus primary = KeyStoreStatus::Absent;
  KeyStoreStatus fallback = KeyStoreStatus::Absent;
  std::vector<CipherKey> keys;  // each distinct key read; the first is the one to encrypt with
  std::string error;            // why the first store that did not answer did not
  // Every given store answered (Ok or NotFound).
  bool AllAnswered() const;
};

// Reads the key of every given store (primary or fallback may be null). When the system store
// is reachable but empty and the key file holds a key, that key is copied into the system store
// as well, so passwords stored under it stay readable from both.
KeyStoreReading KeyStore_ReadAll(IKeyStore* primary, IKeyStore* fallback);

// Makes a key where no store holds one (reading.keys empty): in the system store when it
// answered NotFound, else (or when it refuses to store) in the key file. Refused (Unreachable)
// while `unopenedValues` (stored "enc1:" values exist that no key read opens) and a store did
// not answer: their key may be there. A store that answered with a fault (Failed) is never
// bypassed. On Ok the key is also added to `reading`.
KeyStoreStatus KeyStore_CreateKey(IKeyStore* primary, IKeyStore* fallback, KeyStoreReading& reading,
                                  bool unopenedValues, CipherKey& key, std::string& error);

// One key to use: the first that KeyStore_ReadAll gives, else a new one (KeyStore_CreateKey
// with no stored values). Returns Ok, or Unreachable/Failed with a message in error.
KeyStoreStatus KeyStore_ObtainKey(IKeyStore* primary, IKeyStore* fallback, CipherKey& key, std::string& error);
