/*
 * Checks the path functions against a throwaway data home, so results can be compared exactly with
 * paths under a known folder. DataHome redirects XDG_DATA_HOME for the length of a test and puts
 * it back afterwards. The environment variables and the umask changed here belong to the whole
 * process, so these tests must not run at the same time as other threads that depend on them.
 */
#include "foundation/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "disk/Dorvik.h"

namespace fs = std::filesystem;

namespace {
// Points XDG_DATA_HOME at a fresh temporary folder for one test.
class DataHome {
 public:
  DataHome() {
    // The value is copied because a later setenv may invalidate the pointer from getenv. An unset
    // variable leaves m_old empty, which the destructor tells apart from a variable set to "".
    if (const char* old = std::getenv("XDG_DATA_HOME")) m_old = old;
    std::string tmpl = (fs::temp_directory_path() / "orla-paths-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, not a
    // literal.
    base = ::mkdtemp(tmpl.data());
    ::setenv("XDG_DATA_HOME", base.c_str(), 1);
  }
  ~DataHome() {
    if (m_old) {
      ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  std::string base;

 private:
  std::optional<std::string> m_old;
};

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits: a directory's 040700 becomes 0700.
  return st.st_mode & 07777;
}
}  // namespace

TEST(Paths, DeviceListsFileOnAFreshAccountCreatesTheDataFolderOwnerOnly) {
  DataHome home;
  const std::string file = Path_GetDeviceListsFile();
  EXPECT_EQ(file, home.base + "/OrlaMica/DeviceLists.xml");
  EXPECT_TRUE(fs::is_directory(home.base + "/OrlaMica"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ModeOf(home.base + "/OrlaMica"), 0700u);
  EXPECT_EQ(Path_GetSystemSettingFile(), home.base + "/OrlaMica/SystemSetting.xml");
  EXPECT_EQ(Path_GetDataFolder(), home.base + "/OrlaMica/");
}

TEST(Paths, StreamBufferFolderExistsEvenWithoutDataFolderBefore) {
  DataHome home;
  ASSERT_FALSE(fs::exists(home.base + "/OrlaMica"));
  // With no umask, the 0700 checked below has to come from the mode the folders are given, not
  // from the caller's mask.
  const mode_t oldMask = ::umask(0);
  const std::string folder = Path_GetStreamBufferFolder();
  ::umask(oldMask);
  EXPECT_EQ(folder, home.base + "/OrlaMica/StreamBuffer/");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(ModeOf(home.base + "/OrlaMica"), 0700u);
  EXPECT_EQ(ModeOf(home.base + "/OrlaMica/StreamBuffer"), 0700u);
  // Emptying at start-up removes it; the next call brings it back.
  ASSERT_TRUE(Disk_RemoveLocation(folder, 0));
  EXPECT_TRUE(fs::is_directory(Path_GetStreamBufferFolder()));
}

TEST(Paths, NoAbsoluteDataLocationGivesEmptyPathsNotRelativeOnes) {
  DataHome home;
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "also-relative", 1);
  EXPECT_EQ(Path_GetDataFolder(), "");
  EXPECT_EQ(Path_GetStreamBufferFolder(), "");
  EXPECT_EQ(Path_GetDeviceListsFile(), "");
  EXPECT_EQ(Path_GetSystemSettingFile(), "");
  if (oldHome) {
    ::setenv("HOME", savedHome.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  // A relative location would have left its folder in the working directory.
  EXPECT_FALSE(fs::exists("OrlaMica"));
}

TEST(Paths, LanguageFolderIsBesideTheProgram) {
  const std::string folder = Path_GetLanguageFolder();
  EXPECT_EQ(folder, Disk_GetSystemLocation(true) + "language/");
}
