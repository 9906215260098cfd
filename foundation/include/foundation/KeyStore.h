#pragma once

#include <array>
#include <cstdint>
#include <string>

// The per-user key that protects stored passwords.
using CipherKey = std::array<uint8_t, 32>;

enum class KeyStoreStatus {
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

// The key to use: from the system store when it is reachable, else from the fallback store.
// A key is created (random) where none exists yet. When the system store is reachable but
// empty and the fallback already holds a key, that key is adopted into the system store so
// passwords stored under it stay readable. primary or fallback may be null.
// Returns Ok, or Unreachable/Failed with a message in error.
KeyStoreStatus KeyStore_ObtainKey(IKeyStore* primary, IKeyStore* fallback, CipherKey& key, std::string& error);
