/*
 * Checks how the system key store behaves when it cannot be reached, and how the password cipher
 * then works with the key file. One test runs without an application object, the other with a bus
 * address that leads nowhere. Both need the process to start without a QCoreApplication, so each
 * application object lives only inside its test.
 */
#include "foundation/KeychainKeyStore.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/PasswordCipher.h"

namespace {

// A new folder for one test, deleted with its contents when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orla-keychain-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace

TEST(KeychainKeyStore, WithoutAnApplicationObjectItIsOutOfReach) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  CKeychainKeyStore store;
  CipherKey key{};
  std::string error;
  EXPECT_EQ(store.ReadKey(key, error), KeyStoreStatus::Unreachable);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(store.WriteKey(key, error), KeyStoreStatus::Unreachable);
}

TEST(KeychainKeyStore, WithNoSessionServiceTheKeyFileServes) {
  // No Secret Service can answer on a bus that does not exist.
  TempDir dir;
  const std::string bus = "unix:path=" + dir.Path() + "/no-bus";
  // Set before the first ReadKey, because the store asks the bus once and keeps the answer.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  int argc = 1;
  char name[] = "keychain_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  CKeychainKeyStore system("OrlaMicaTest", "NoSuchKey");
  CipherKey key{};
  std::string error;
  // Connecting to a missing socket path fails at once, so this does not wait for the default 3000
  // ms bound.
  EXPECT_EQ(system.ReadKey(key, error), KeyStoreStatus::Unreachable) << error;

  CFileKeyStore file(dir.Path() + "/OrlaMica");
  CPasswordCipher cipher(&system, &file);
  // Not knowing what is stored, no key is made beside a store that did not answer; with
  // nothing stored yet, the key file serves.
  EXPECT_FALSE(cipher.LoadKey(&error));
  EXPECT_FALSE(std::filesystem::exists(file.GetFilePath()));
  // An empty list tells LoadKey that no stored password depends on an earlier key.
  const std::vector<std::string> nothingStored;
  ASSERT_TRUE(cipher.LoadKey(&error, &nothingStored)) << error;
  EXPECT_TRUE(std::filesystem::exists(file.GetFilePath()));
  std::string stored, back;
  ASSERT_TRUE(cipher.Encrypt("secret", stored));
  // This cipher gets no system store, so decrypting shows that the key file holds the key used
  // above.
  CPasswordCipher later(nullptr, &file);
  EXPECT_EQ(later.Decrypt(stored, back), CPasswordCipher::DecryptResult::Decrypted);
  EXPECT_EQ(back, "secret");
}
