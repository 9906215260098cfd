/*
 * Tests the base64 pair, the cipher, the key file and the choice between two key stores, with no
 * system store needed. FakeStore answers as a test sets it and counts the calls, which shows when
 * a key is read, made or refused; the file tests work in a TempDir that is removed at the end. The
 * ciphers and KeyStore_ObtainKey take a primary store and a fallback, and null means that there is
 * none. A cipher is given its stores by address and reads them once, so a test sets up the answers
 * before the cipher's first use.
 */
#include "foundation/PasswordCipher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orla-cipher-XXXXXX").string();
    // mkdtemp replaces the six X characters in pattern itself, so pattern holds the real path
    // afterwards. The folder is new for each object, so tests running side by side do not meet.
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form does not throw on a file system error, which in a destructor would end
    // the whole test program.
    std::filesystem::remove_all(m_path, ec);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// A store in memory whose answers the test chooses.
class FakeStore : public IKeyStore {
 public:
  // As made, the store can be reached, is empty and takes a key, so a cipher on it gets its key at
  // the first Encrypt.
  KeyStoreStatus readStatus = KeyStoreStatus::NotFound;
  KeyStoreStatus writeStatus = KeyStoreStatus::Ok;
  bool hasKey = false;
  CipherKey key{};
  int reads = 0;
  int writes = 0;

  KeyStoreStatus ReadKey(CipherKey& out, std::string& error) override {
    ++reads;
    // A held key comes before readStatus, so readStatus counts only while the store is empty.
    // NotFound and Unreachable leave error as it was; only Failed sets a text.
    if (hasKey) {
      out = key;
      return KeyStoreStatus::Ok;
    }
    if (readStatus == KeyStoreStatus::Failed) error = "fake failure";
    return readStatus;
  }
  KeyStoreStatus WriteKey(const CipherKey& in, std::string& error) override {
    // Refused attempts count too, so writes == 0 proves that the store was not even asked.
    ++writes;
    if (writeStatus != KeyStoreStatus::Ok) {
      error = "fake write failure";
      return writeStatus;
    }
    key = in;
    hasKey = true;
    return KeyStoreStatus::Ok;
  }
};

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Drops the file type but keeps the setuid, setgid and sticky bits with the rights, so one of
  // those set also fails a comparison with 0700.
  return st.st_mode & 07777;
}

}  // namespace

TEST(Base64, RoundTripsEveryLengthAndRejectsMalformedText) {
  std::vector<uint8_t> data;
  // data grows by one byte a round, so lengths 0 to 19 are tried and every padding (none, one,
  // two) comes up several times. The values wrap past 255: n = 2 gives 274, stored as 18.
  for (int n = 0; n < 20; ++n) {
    const std::string text = Base64_Encode(data.data(), data.size());
    std::string back;
    ASSERT_TRUE(Base64_Decode(text, back)) << text;
    EXPECT_EQ(back, std::string(data.begin(), data.end()));
    data.push_back(static_cast<uint8_t>(n * 37 + 200));
  }
  for (const auto& [plain, text] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
           {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}, {"\xfb\xef", "++8="}}) {
    // The last two pairs reach the end of the alphabet: FB EF is 111110 111110 1111, the last
    // group filled up to 111100, so 62, 62, 60 or "++8=".
    EXPECT_EQ(Base64_Encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), text);
    std::string back;
    EXPECT_TRUE(Base64_Decode(text, back)) << text;
    EXPECT_EQ(back, plain);
  }
  std::string out = "kept";
  // Bad length, characters, padding or unused bits, white space around or inside, and anything
  // after the padding.
  for (const char* bad : {"Zm9vYg=", "Zm9v Yg==", "Zm9vYh==", "Zm=vYg==", "Zm9vY===", "Zm9v\nYg==", "Zm9vYg==Zm9v",
                          " Zm9vYg=", "Zm9vYg=\n", "\tZm9v", "Zm9v\r\n\r\n", "=Zm9", "Zm9=", "Zg=A", "====",
                          "Zm9v-_=="}) {
    // Some are caught by length ("Zm9vYg=" has 7 characters), some by the alphabet ("Zm9vYg==Zm9v"
    // does not end in '=', so its inner '=' counts as a foreign character), some by unused bits
    // ("Zm9=": '9' is 61, whose low two bits are 01).
    EXPECT_FALSE(Base64_Decode(bad, out)) << bad;
  }
  // The length is given so that the NULs belong to the text. Eight characters is a valid length,
  // so the alphabet check has to refuse it.
  EXPECT_FALSE(Base64_Decode(std::string_view("Zm9v\0\0\0\0", 8), out));
  EXPECT_EQ(out, "kept");
  // Longer than one piece of the encoder.
  std::vector<uint8_t> big(100003);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 131 + 7);
  const std::string text = Base64_Encode(big.data(), big.size());
  // The input goes in as 49152 + 49152 + 1699 bytes. Padding may come only from the last piece; a
  // piece size that is no multiple of three would put '=' inside the text and make it longer than
  // 33335 * 4 = 133340 characters.
  EXPECT_EQ(text.size(), (big.size() + 2) / 3 * 4);
  std::string back;
  ASSERT_TRUE(Base64_Decode(text, back));
  EXPECT_EQ(back, std::string(big.begin(), big.end()));
}

TEST(PasswordCipher, EncryptsToPrefixedFormAndBack) {
  FakeStore store;
  CPasswordCipher cipher(nullptr, &store);
  // The explicit length 10 keeps the NUL and what follows it, so the round trip shows that the
  // cipher goes by size and not by terminator.
  for (const std::string& plain : {std::string(), std::string("secret"), std::string("pässwörd \"<&>\""),
                                  std::string(300, 'x'), std::string("nul\0inside", 10)}) {
    std::string stored;
    ASSERT_TRUE(cipher.Encrypt(plain, stored));
    EXPECT_TRUE(CPasswordCipher::IsEncrypted(stored));
    // An empty string is found in every text, so the empty password looks instead for a byte that
    // base64 never produces.
    EXPECT_EQ(stored.find(plain.empty() ? std::string("\x01") : plain), std::string::npos);
    std::string blob;
    ASSERT_TRUE(Base64_Decode(stored.substr(5), blob));
    EXPECT_EQ(blob.size(), 12 + plain.size() + 16);  // nonce | ciphertext | tag
    std::string back;
    EXPECT_EQ(cipher.Decrypt(stored, back), CPasswordCipher::DecryptResult::Decrypted);
    EXPECT_EQ(back, plain);
  }
}

TEST(PasswordCipher, SamePasswordGivesDifferentStoredForms) {
  FakeStore store;
  CPasswordCipher cipher(nullptr, &store);
  std::string a, b;
  ASSERT_TRUE(cipher.Encrypt("same", a));
  ASSERT_TRUE(cipher.Encrypt("same", b));
  // Each call draws its own nonce, so the stored forms do not show that two passwords are equal.
  EXPECT_NE(a, b);
}

TEST(PasswordCipher, PlainValuesOfOlderFilesReadAsTheyStand) {
  FakeStore store;
  CPasswordCipher cipher(nullptr, &store);
  std::string out;
  EXPECT_EQ(cipher.Decrypt("admin123", out), CPasswordCipher::DecryptResult::Plain);
  EXPECT_EQ(out, "admin123");
  EXPECT_EQ(cipher.Decrypt("", out), CPasswordCipher::DecryptResult::Plain);
  EXPECT_EQ(out, "");
  EXPECT_EQ(cipher.Decrypt("enc", out), CPasswordCipher::DecryptResult::Plain);
  EXPECT_EQ(store.reads, 0);  // plain values need no key
}

TEST(PasswordCipher, DamagedOrForeignValuesFailAndGiveNoPassword) {
  FakeStore store;
  CPasswordCipher cipher(nullptr, &store);
  std::string good;
  ASSERT_TRUE(cipher.Encrypt("secret", good));
  std::string blob;
  ASSERT_TRUE(Base64_Decode(good.substr(5), blob));

  // Nothing, foreign characters, and 3 bytes where at least 28 are needed. The last loses a whole
  // base64 group, so it still decodes: "secret" makes 34 bytes, 33 are left, 5 of them are taken
  // as text and the tag no longer fits.
  std::vector<std::string> bad = {"enc1:", "enc1:!!!!", "enc1:AAAA", good.substr(0, good.size() - 4)};
  // With 34 bytes this flips bytes 0 and 7 in the nonce, 14 in the ciphertext, 21 and 28 in the
  // tag.
  for (size_t i = 0; i < blob.size(); i += 7) {  // one flipped bit anywhere: nonce, text or tag
    std::string flipped = blob;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x10);
    bad.push_back("enc1:" + Base64_Encode(reinterpret_cast<const uint8_t*>(flipped.data()), flipped.size()));
  }
  for (const std::string& value : bad) {
    // A caller that ignores the result must not find an earlier password in out.
    std::string out = "stale";
    EXPECT_EQ(cipher.Decrypt(value, out), CPasswordCipher::DecryptResult::Failed) << value;
    EXPECT_EQ(out, "");
  }

  FakeStore other;
  CPasswordCipher otherCipher(nullptr, &other);
  std::string out = "stale";
  // otherCipher has no key at all: Decrypt reads the stores but has no key made, so there is
  // nothing to try.
  EXPECT_EQ(otherCipher.Decrypt(good, out), CPasswordCipher::DecryptResult::Failed);
  EXPECT_EQ(out, "");
}

TEST(PasswordCipher, NoKeyMeansNoEncryptionAndTheFailureIsKept) {
  FakeStore store;
  // A fault, not an empty store: no key may be made, and the store's own text comes out as the
  // error.
  store.readStatus = KeyStoreStatus::Failed;
  CPasswordCipher cipher(nullptr, &store);
  std::string stored = "untouched", error;
  EXPECT_FALSE(cipher.Encrypt("secret", stored, &error));
  EXPECT_EQ(stored, "untouched");
  EXPECT_EQ(error, "fake failure");
  EXPECT_FALSE(cipher.LoadKey());
  // LoadKey answered from the kept failure. A second read here would mean that a failed store is
  // asked again on later calls.
  EXPECT_EQ(store.reads, 1);
  std::string out;
  EXPECT_EQ(cipher.Decrypt("enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", out), CPasswordCipher::DecryptResult::Failed);
}

TEST(PasswordCipher, UsableFromSeveralThreadsAtOnce) {
  TempDir dir;
  CFileKeyStore file(dir.Path() + "/cfg");
  CPasswordCipher cipher(nullptr, &file);
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // No key exists yet, so the four threads may race to make it; the cipher's mutex lets one do
    // it and the others find it.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string plain = "p" + std::to_string(t) + "-" + std::to_string(i);
        std::string stored, back;
        if (cipher.Encrypt(plain, stored) &&
            cipher.Decrypt(stored, back) == CPasswordCipher::DecryptResult::Decrypted && back == plain) {
          // Each thread counts in its own element and the vector keeps its size, so the counts
          // need no lock.
          ++good[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int g : good) EXPECT_EQ(g, 50);
}

TEST(FileKeyStore, CreatesAPrivateKeyFileOnFirstUseAndReadsItAgain) {
  TempDir dir;
  const std::string folder = dir.Path() + "/config/OrlaMica";
  CFileKeyStore store(folder);
  CipherKey first{}, second{};
  std::string error;
  // Reading only reports the missing key; making one is left to KeyStore_ObtainKey.
  ASSERT_EQ(store.ReadKey(first, error), KeyStoreStatus::NotFound);
  ASSERT_EQ(KeyStore_ObtainKey(nullptr, &store, first, error), KeyStoreStatus::Ok) << error;
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(store.GetFilePath()), 0600u);
  // The raw 32 bytes of an AES-256 key, with no header or line end.
  EXPECT_EQ(std::filesystem::file_size(store.GetFilePath()), 32u);
  EXPECT_NE(first, CipherKey{});

  // A second process (a fresh store object) gets the same key; passwords stay readable.
  CFileKeyStore again(folder);
  ASSERT_EQ(KeyStore_ObtainKey(nullptr, &again, second, error), KeyStoreStatus::Ok);
  EXPECT_EQ(first, second);
  CPasswordCipher a(nullptr, &store), b(nullptr, &again);
  std::string stored, back;
  ASSERT_TRUE(a.Encrypt("secret", stored));
  EXPECT_EQ(b.Decrypt(stored, back), CPasswordCipher::DecryptResult::Decrypted);
  EXPECT_EQ(back, "secret");
  // Only the key file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(FileKeyStore, RefusesKeyFilesOfWrongSizeRightsOrKind) {
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
    bool symlink;
  };
  // Each case breaks one rule: 31, 33 or 0 bytes where 32 are needed, the read bit for the group
  // (040) or for others (004), or a link in place of a regular file, with good content and rights
  // behind it.
  const std::vector<Case> cases = {
      {"short", std::string(31, 'k'), 0600, false},
      {"long", std::string(33, 'k'), 0600, false},
      {"empty", std::string(), 0600, false},
      {"group readable", std::string(32, 'k'), 0640, false},
      {"world readable", std::string(32, 'k'), 0604, false},
      {"symbolic link", std::string(32, 'k'), 0600, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    CFileKeyStore store(dir.Path());
    const std::string target = c.symlink ? dir.Path() + "/elsewhere" : store.GetFilePath();
    {
      // The block closes the stream, so the content is in the file before the store reads it.
      std::ofstream f(target, std::ios::binary);
      f << c.content;
    }
    // Set after writing, because the umask takes bits away from the mode a new file gets.
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    if (c.symlink) {
      ASSERT_EQ(symlink(target.c_str(), store.GetFilePath().c_str()), 0);
    }

    CipherKey key{};
    std::string error;
    EXPECT_EQ(KeyStore_ObtainKey(nullptr, &store, key, error), KeyStoreStatus::Failed) << c.name;
    EXPECT_NE(error.find(store.GetFilePath()), std::string::npos) << c.name << ": " << error;
    // The refused file is never replaced by a new key.
    std::ifstream f(target, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, c.content) << c.name;
  }
}

TEST(FileKeyStore, ConfigFolderFollowsXdgThenHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const char* oldHome = std::getenv("HOME");
  // Copied now, because setenv may make the pointers from getenv invalid. Later those serve only
  // to tell whether a variable was set.
  const std::string keepXdg = oldXdg ? oldXdg : "", keepHome = oldHome ? oldHome : "";

  setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  setenv("HOME", "/h/user", 1);
  EXPECT_EQ(KeyStore_GetConfigFolder(), "/x/cfg/OrlaMica");
  setenv("XDG_CONFIG_HOME", "relative", 1);
  // A relative XDG_CONFIG_HOME is passed over as if it were not set.
  EXPECT_EQ(KeyStore_GetConfigFolder(), "/h/user/.config/OrlaMica");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(KeyStore_GetConfigFolder(), "/h/user/.config/OrlaMica");
  unsetenv("HOME");
  EXPECT_EQ(KeyStore_GetConfigFolder(), "");
  // Made while neither variable names a folder, so the key can be neither read nor stored and the
  // answer is Failed.
  CFileKeyStore nowhere;
  CipherKey key{};
  std::string error;
  EXPECT_EQ(KeyStore_ObtainKey(nullptr, &nowhere, key, error), KeyStoreStatus::Failed);
  EXPECT_FALSE(error.empty());

  // Both variables are unset at this point, so one that was not set before the test needs nothing.
  if (oldXdg) setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1);
  if (oldHome) setenv("HOME", keepHome.c_str(), 1);
}

TEST(KeyStoreChoice, SystemStoreWinsFallbackServesWhenItIsOutOfReach) {
  // Reachable and empty: a new key goes into the system store, the file stays untouched.
  {
    FakeStore system, file;
    CipherKey key{};
    std::string error;
    ASSERT_EQ(KeyStore_ObtainKey(&system, &file, key, error), KeyStoreStatus::Ok);
    EXPECT_TRUE(system.hasKey);
    EXPECT_EQ(system.key, key);
    EXPECT_FALSE(file.hasKey);
  }
  // Out of reach: the file key is created and used.
  {
    FakeStore system, file;
    system.readStatus = KeyStoreStatus::Unreachable;
    CipherKey key{};
    std::string error;
    ASSERT_EQ(KeyStore_ObtainKey(&system, &file, key, error), KeyStoreStatus::Ok);
    EXPECT_TRUE(file.hasKey);
    EXPECT_EQ(file.key, key);
    // A store that could not be read is not offered the key either.
    EXPECT_EQ(system.writes, 0);
  }
  // Reachable but refusing to store: the file serves.
  {
    FakeStore system, file;
    // Reading still answers NotFound here; only the write shows that the store cannot serve.
    system.writeStatus = KeyStoreStatus::Unreachable;
    CipherKey key{};
    std::string error;
    ASSERT_EQ(KeyStore_ObtainKey(&system, &file, key, error), KeyStoreStatus::Ok);
    EXPECT_TRUE(file.hasKey);
    EXPECT_EQ(file.key, key);
  }
  // Empty system store beside an older key file: the file's key is adopted.
  {
    FakeStore system, file;
    file.hasKey = true;
    file.key.fill(7);
    CipherKey key{};
    std::string error;
    ASSERT_EQ(KeyStore_ObtainKey(&system, &file, key, error), KeyStoreStatus::Ok);
    EXPECT_EQ(key, file.key);
    // The file's key is copied into the system store, so values already sealed under it go on
    // opening.
    EXPECT_EQ(system.key, file.key);
  }
  // A store that answers with a fault is not bypassed.
  {
    FakeStore system, file;
    system.readStatus = KeyStoreStatus::Failed;
    CipherKey key{};
    std::string error;
    EXPECT_EQ(KeyStore_ObtainKey(&system, &file, key, error), KeyStoreStatus::Failed);
    EXPECT_EQ(error, "fake failure");
    // A store at fault may hold the key that stored values need, so no second key is put into the
    // file.
    EXPECT_FALSE(file.hasKey);
  }
}

// Keys in both stores (the file's from a run without the system store): values under either
// open, new ones go under the system store's key.
TEST(PasswordCipher, ValuesOpenUnderAnyReachableKey) {
  FakeStore system, file;
  system.hasKey = true;
  system.key.fill(1);
  file.hasKey = true;
  file.key.fill(2);
  std::string underSystem, underFile, error;
  {
    // One store each, so it is certain which key seals which value.
    CPasswordCipher onlySystem(&system, nullptr);
    ASSERT_TRUE(onlySystem.Encrypt("a", underSystem, &error)) << error;
    CPasswordCipher onlyFile(nullptr, &file);
    ASSERT_TRUE(onlyFile.Encrypt("b", underFile, &error)) << error;
  }
  CPasswordCipher both(&system, &file);
  std::string plain;
  EXPECT_EQ(both.Decrypt(underSystem, plain), CPasswordCipher::DecryptResult::Decrypted);
  EXPECT_EQ(plain, "a");
  // Decrypt tries the keys in turn: the tag fails under the system key and fits under the file's.
  EXPECT_EQ(both.Decrypt(underFile, plain), CPasswordCipher::DecryptResult::Decrypted);
  EXPECT_EQ(plain, "b");
  std::string fresh;
  ASSERT_TRUE(both.Encrypt("c", fresh, &error));
  // Opening fresh with the system key alone proves which of the two sealed it.
  CPasswordCipher onlySystem(&system, nullptr);
  EXPECT_EQ(onlySystem.Decrypt(fresh, plain), CPasswordCipher::DecryptResult::Decrypted);
  EXPECT_EQ(plain, "c");
  // Two different keys are left as they are; neither is copied over the other.
  EXPECT_EQ(system.writes + file.writes, 0);
}

// No key anywhere reachable: a key is made only when no stored value may need the missing one.
TEST(PasswordCipher, NoKeyIsMadeBesideValuesThatNoReachableKeyOpens) {
  struct Case {
    const char* name;
    KeyStoreStatus system;  // what the system store answers
    std::vector<std::string> stored;
    bool made;
    bool inFile;
  } cases[] = {
      {"out of reach, encrypted values", KeyStoreStatus::Unreachable, {"plain", "enc1:AAAA"}, false, false},
      {"out of reach, damaged value", KeyStoreStatus::Unreachable, {"enc1:"}, false, false},
      {"out of reach, plain values only", KeyStoreStatus::Unreachable, {"plain"}, true, true},
      {"out of reach, nothing stored", KeyStoreStatus::Unreachable, {}, true, true},
      // Every store answered and none has a key: those values cannot open any more in any case.
      {"answered and empty, encrypted values", KeyStoreStatus::NotFound, {"enc1:AAAA"}, true, false},
      {"a fault, nothing stored", KeyStoreStatus::Failed, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore system, file;
    system.readStatus = c.system;
    // A store that cannot be read refuses to be written too, so a key that is made can then only
    // land in the file.
    system.writeStatus = c.system == KeyStoreStatus::NotFound ? KeyStoreStatus::Ok : c.system;
    CPasswordCipher cipher(&system, &file);
    std::string error;
    // The list decides only while a store is out of reach: {"plain"} has no encrypted value, so
    // the file may take a key; {"enc1:"} counts by its prefix although nothing could open it.
    EXPECT_EQ(cipher.LoadKey(&error, &c.stored), c.made) << error;
    EXPECT_EQ(cipher.CanEncrypt(), c.made);
    EXPECT_EQ(file.hasKey, c.made && c.inFile);
    EXPECT_EQ(system.hasKey, c.made && !c.inFile);
    if (!c.made) {
      EXPECT_FALSE(error.empty());
      std::string stored = "untouched";
      // After a refusal Encrypt gives up with the kept error and leaves stored alone.
      EXPECT_FALSE(cipher.Encrypt("x", stored, nullptr));
      EXPECT_EQ(stored, "untouched");
      EXPECT_EQ(system.reads, 1);
    }
  }
  // Refused for the values only: once none is left, the key is made (and the stores are not
  // asked again).
  FakeStore system, file;
  system.readStatus = KeyStoreStatus::Unreachable;
  system.writeStatus = KeyStoreStatus::Unreachable;
  CPasswordCipher cipher(&system, &file);
  const std::vector<std::string> encrypted = {"enc1:AAAA"}, none;
  EXPECT_FALSE(cipher.LoadKey(nullptr, &encrypted));
  EXPECT_FALSE(file.hasKey);
  // Not knowing the stored values (the start-up call) is no licence either.
  EXPECT_FALSE(cipher.LoadKey(nullptr));
  EXPECT_FALSE(file.hasKey);
  std::string stored = "untouched";
  EXPECT_FALSE(cipher.Encrypt("x", stored, nullptr));
  // An empty list says that nothing is stored, while null says that it is not known. The refusals
  // before were not final, so this call gets its key.
  EXPECT_TRUE(cipher.LoadKey(nullptr, &none));
  EXPECT_TRUE(file.hasKey);
  EXPECT_EQ(system.reads, 1);

  // Every store answered and none holds a key: the start-up call makes it.
  FakeStore answered, emptyFile;
  CPasswordCipher fresh(&answered, &emptyFile);
  // The list is unknown again, but with NotFound from both stores there is no store left that
  // might still hold the missing key, so nothing stands in the way.
  EXPECT_TRUE(fresh.LoadKey(nullptr));
  EXPECT_TRUE(answered.hasKey);
  EXPECT_FALSE(emptyFile.hasKey);
}

TEST(PasswordCipher, BoundValuesOpenOnlyForTheirOwnDevice) {
  FakeStore store;
  CPasswordCipher cipher(nullptr, &store);
  const CPasswordBinding own{"10.0.0.5", 8000, "admin"};
  std::string stored;
  ASSERT_TRUE(cipher.Encrypt("secret", own, stored));
  EXPECT_EQ(stored.substr(0, 5), "enc2:");
  EXPECT_TRUE(CPasswordCipher::IsEncrypted(stored));
  EXPECT_FALSE(CPasswordCipher::IsUnbound(stored));

  std::string back;
  EXPECT_EQ(cipher.Decrypt(stored, own, back), CPasswordCipher::DecryptResult::Decrypted);
  EXPECT_EQ(back, "secret");

  // Each field of the binding counts, and a field's bytes cannot move into its neighbour.
  const CPasswordBinding others[] = {
      {"10.0.0.6", 8000, "admin"}, {"10.0.0.5", 8001, "admin"}, {"10.0.0.5", 8000, "Admin"},
      {"10.0.0.5a", 8000, "dmin"}, {"", 8000, "admin"},         {"10.0.0.5", 0, "admin"},
  };
  for (const CPasswordBinding& other : others) {
    // In the fourth, the 'a' of "admin" moves into the address; the lengths sealed in are then 9
    // and 4 instead of 8 and 5.
    EXPECT_EQ(cipher.Decrypt(stored, other, back), CPasswordCipher::DecryptResult::Failed)
        << other.address << ":" << other.port << " " << other.account;
    // back held "secret" before the first round, so this also shows that a failure clears it.
    EXPECT_EQ(back, "");
  }
  // Without a binding a bound value does not open at all.
  EXPECT_EQ(cipher.Decrypt(stored, back), CPasswordCipher::DecryptResult::Failed);
  // Relabelled as an unbound value, the tag refuses it.
  std::string relabelled = "enc1:" + stored.substr(5);
  // The new prefix makes Open leave the binding out, but the tag was computed with it, so the two
  // cannot agree.
  EXPECT_EQ(cipher.Decrypt(relabelled, own, back), CPasswordCipher::DecryptResult::Failed);
}

TEST(PasswordCipher, UnboundValuesOfOlderFilesStillOpenWithAnyBinding) {
  FakeStore store;
  CPasswordCipher cipher(nullptr, &store);
  std::string old;
  ASSERT_TRUE(cipher.Encrypt("secret", old));
  EXPECT_EQ(old.substr(0, 5), "enc1:");
  EXPECT_TRUE(CPasswordCipher::IsUnbound(old));
  // Plain text counts as unbound too: the question is only whether the "enc2:" prefix is missing.
  EXPECT_TRUE(CPasswordCipher::IsUnbound("plain"));
  std::string back;
  // The binding is dropped for an "enc1:" value, which was sealed without one.
  EXPECT_EQ(cipher.Decrypt(old, CPasswordBinding{"10.0.0.5", 8000, "admin"}, back),
            CPasswordCipher::DecryptResult::Decrypted);
  EXPECT_EQ(back, "secret");
  EXPECT_EQ(cipher.Decrypt("plain", CPasswordBinding{}, back), CPasswordCipher::DecryptResult::Plain);
  EXPECT_EQ(back, "plain");
}
