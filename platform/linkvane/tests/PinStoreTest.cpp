// The pin store: file names per address and port, reading what is there, and writing a pin
// into a folder that may not exist yet.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "PinStore.h"

using linkvane::detail::PinFileName;
using linkvane::detail::ReadPin;
using linkvane::detail::WritePin;

namespace {

class PinStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/linkvane-pinstore.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_root = tmpl;
  }
  // One test makes "locked" without write permission, and anything left inside could not be
  // removed until the owner gets it back. The error code absorbs the failure in tests that never
  // create that folder.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(m_root + "/locked", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(m_root);
  }
  // Reads the raw bytes without ReadPin, so a format error shared by ReadPin and WritePin would
  // still show. A file that cannot be opened gives an empty string.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string m_root;
};

// The length of a SHA-256 digest in hex: 32 bytes at two digits each.
const std::string kPin(64, 'a');

}  // namespace

TEST_F(PinStore, FileNameIgnoresTheCaseOfTheAddressButNotThePort) {
  EXPECT_EQ(PinFileName("NVR.Example", 9000), PinFileName("nvr.example", 9000));
  EXPECT_NE(PinFileName("nvr.example", 9000), PinFileName("nvr.example", 9001));
  const std::string name = PinFileName("10.0.0.5", 9000);
  EXPECT_EQ(name.size(), 32u + 4u);
  EXPECT_EQ(name.substr(32), ".pin");
}

TEST_F(PinStore, WrittenPinReadsBackAndLeavesOnlyThePinFile) {
  const std::string folder = m_root + "/a/b/pins";  // parents are made too
  const std::string path = folder + "/" + PinFileName("10.0.0.5", 9000);
  // A pin file that does not exist is a success with an empty pin. The "x" shows that ReadPin
  // clears the old value instead of leaving it.
  std::string pin = "x", error;
  ASSERT_TRUE(ReadPin(path, pin, error)) << error;
  EXPECT_TRUE(pin.empty()) << "no pin yet";

  ASSERT_TRUE(WritePin(folder, path, kPin, error)) << error;
  EXPECT_EQ(Contents(path), "sha256 " + kPin + "\n");
  ASSERT_TRUE(ReadPin(path, pin, error)) << error;
  EXPECT_EQ(pin, kPin);
  const std::string other(64, '0');
  ASSERT_TRUE(WritePin(folder, path, other, error)) << error;
  ASSERT_TRUE(ReadPin(path, pin, error)) << error;
  EXPECT_EQ(pin, other) << "a pin is replaced whole";

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask strips the file type bits from st_mode; what remains must grant access to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    ++files;
    EXPECT_EQ(e.path().string(), path) << "no temporary file is left";
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(PinStore, DamagedPinsAreErrorsNamingTheFile) {
  const std::string path = m_root + "/p.pin";
  // Each text breaks one rule: no prefix at all, 63 digits instead of 64, upper-case digits,
  // another algorithm name, and nothing at all. The empty file is an error although an absent one
  // is not, so a cut-off pin cannot pass for "no pin yet".
  for (const std::string& text : {std::string("garbage\n"), "sha256 " + std::string(63, 'a'),
                                  "sha256 " + std::string(64, 'A'), "md5 " + kPin, std::string()}) {
    std::ofstream(path, std::ios::trunc) << text;
    std::string pin, error;
    EXPECT_FALSE(ReadPin(path, pin, error)) << text;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_TRUE(pin.empty());
  }
}

TEST_F(PinStore, PinThatCannotBeWrittenIsAnErrorAndChangesNothing) {
  std::string error;
  EXPECT_FALSE(WritePin("relative/pins", "relative/pins/x.pin", kPin, error));
  EXPECT_NE(error.find("absolute"), std::string::npos) << error;

  // A file where the folder should be.
  std::ofstream(m_root + "/blocked") << "x";
  // Cleared so that the text of the previous failure cannot satisfy the next check.
  error.clear();
  EXPECT_FALSE(WritePin(m_root + "/blocked", m_root + "/blocked/x.pin", kPin, error));
  EXPECT_NE(error.find("certificate pin"), std::string::npos) << error;

  if (::geteuid() != 0) {  // root writes into any folder
    const std::string locked = m_root + "/locked";
    // Mode 0500 lets the owner list and enter the folder but not create files in it, so the
    // failure comes from writing the pin, not from making the folder.
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    error.clear();
    EXPECT_FALSE(WritePin(locked, locked + "/x.pin", kPin, error));
    EXPECT_NE(error.find(locked), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_empty(locked));
  }
}
