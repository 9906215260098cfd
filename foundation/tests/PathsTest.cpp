#include "foundation/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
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

TEST(Paths, ADataFolderOthersMayChangeOrThatIsNotTheUsersGivesNoPaths) {
  struct Case {
    const char* what;
    void (*make)(const std::string& folder);
  };
  const Case cases[] = {
      {"writable by all", [](const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0777), 0); }},
      {"writable by the group", [](const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0770), 0); }},
      {"another user's", [](const std::string& f) {
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         } else {
           GTEST_SKIP() << "only root can give a folder away";
         }
       }},
  };
  for (const Case& c : cases) {
    DataHome home;
    const std::string folder = home.base + "/OrlaMica";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    c.make(folder);
    if (::testing::Test::IsSkipped()) continue;
    EXPECT_EQ(Path_GetDataFolder(), "") << c.what;
    EXPECT_EQ(Path_GetDeviceListsFile(), "") << c.what;
    EXPECT_EQ(Path_GetStreamBufferFolder(), "") << c.what;
    EXPECT_FALSE(fs::exists(folder + "/StreamBuffer")) << c.what;
  }
  // A file where the folder should be is no folder either.
  DataHome home;
  { std::ofstream(home.base + "/OrlaMica") << "x"; }
  EXPECT_EQ(Path_GetDataFolder(), "");
}
