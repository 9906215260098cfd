/*
 * Checks the disk helpers against the real file system and process environment. Cases that write
 * files do so in a scratch folder that is deleted when the case ends, and cases that depend on
 * environment variables set them through a guard that restores them. Rights are read back with
 * stat and compared as exact octal modes. The umask and the environment belong to the whole
 * process, so a case that changes them must put them back before the next one runs.
 */
#include "disk/Dorvik.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {
// A fresh folder under the system temp folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orla-disk-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so it needs a mutable buffer; the
    // folder it makes has mode 0700.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Gives the owner rights back on the top folder first, because its entries cannot be deleted
    // without write permission on it. The error_code forms report failure without throwing from
    // the destructor.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  std::string path;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    // Copied before the change below, since setenv may invalidate the pointer from getenv. An
    // empty optional means the variable was unset, which differs from being set to an empty text.
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type bits: a regular file with st_mode 0100600 answers 0600.
  return st.st_mode & 07777;
}

void WriteFile(const std::string& path) { std::ofstream(path) << "x"; }
}  // namespace

TEST(Dorvik, SystemLocationIsTheFolderOfThisProgram) {
  const std::string folder = Disk_GetSystemLocation(true);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(folder.front(), '/');
  EXPECT_TRUE(fs::exists(folder + "disk_tests"));
  EXPECT_EQ(Disk_GetSystemLocation(false) + "/", folder);
}

// getenv/setenv are not thread-safe; gtest runs these cases one after another.
TEST(Dorvik, AppDataLocationFollowsXdgThenHome) {
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/srv/data/");
    ScopedEnv home("HOME", "/home/op");
    EXPECT_EQ(Disk_GetAppDataLocation(true), "/srv/data/");
    EXPECT_EQ(Disk_GetAppDataLocation(false), "/srv/data");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/op");
    EXPECT_EQ(Disk_GetAppDataLocation(true), "/home/op/.local/share/");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/data");  // invalid: ignored
    ScopedEnv home("HOME", "/home/op");
    EXPECT_EQ(Disk_GetAppDataLocation(true), "/home/op/.local/share/");
  }
}

TEST(Dorvik, AppDataLocationIsEmptyWithoutAnAbsoluteBase) {
  // The cast gives the entries one common type, without which the list's element type could not be
  // deduced. They stand for HOME unset, empty and relative.
  for (const char* home : {static_cast<const char*>(nullptr), "", "op"}) {
    ScopedEnv xdg("XDG_DATA_HOME", "");
    ScopedEnv h("HOME", home);
    EXPECT_EQ(Disk_GetAppDataLocation(true), "") << (home ? home : "(unset)");
  }
}

TEST(Dorvik, CreateDirectoryMakesParentsWithOwnerOnlyRights) {
  TempDir tmp;
  const mode_t oldMask = ::umask(0);  // even a permissive umask must not widen the rights
  const std::string deep = tmp.path + "/a/b/c";
  // The answer is kept and asserted after the umask is restored, because a failing ASSERT leaves
  // the case at once and would pass umask 0 on to later ones.
  const bool created = Disk_CreateDirectory(deep + "/");
  ::umask(oldMask);
  ASSERT_TRUE(created);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(ModeOf(tmp.path + "/a"), 0700u);
  EXPECT_EQ(ModeOf(tmp.path + "/a/b"), 0700u);
  EXPECT_EQ(ModeOf(deep), 0700u);
  EXPECT_TRUE(Disk_CreateDirectory(deep));  // already there
}

TEST(Dorvik, CreateDirectoryFailsWhereAFileIsInTheWay) {
  TempDir tmp;
  WriteFile(tmp.path + "/file");
  EXPECT_FALSE(Disk_CreateDirectory(tmp.path + "/file"));
  EXPECT_FALSE(Disk_CreateDirectory(tmp.path + "/file/sub"));
  EXPECT_FALSE(Disk_CreateDirectory(""));
}

TEST(Dorvik, RemoveLocationRemovesFolderWithContentsButNotLinkTargets) {
  TempDir tmp;
  TempDir outside;
  WriteFile(outside.path + "/keep");
  const std::string folder = tmp.path + "/StreamBuffer";
  ASSERT_TRUE(Disk_CreateDirectory(folder + "/sub"));
  WriteFile(folder + "/a.raw");
  WriteFile(folder + "/sub/b.raw");
  // A removal that followed this link would delete "keep" in the other folder.
  fs::create_directory_symlink(outside.path, folder + "/link");

  EXPECT_TRUE(Disk_RemoveLocation(folder, 0));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(outside.path + "/keep"));
  EXPECT_TRUE(Disk_RemoveLocation(folder, 0));  // nothing left: fine
}

TEST(Dorvik, RemoveLocationContentsOnlyKeepsTheFolder) {
  TempDir tmp;
  WriteFile(tmp.path + "/a");
  ASSERT_TRUE(Disk_CreateDirectory(tmp.path + "/d"));
  EXPECT_TRUE(Disk_RemoveLocation(tmp.path, DISK_REMOVE_CONTENTS_ONLY));
  EXPECT_TRUE(fs::is_directory(tmp.path));
  EXPECT_TRUE(fs::is_empty(tmp.path));
}

TEST(Dorvik, RemoveLocationRefusesEmptyRelativeAndRootPaths) {
  // The last two also resolve to the root, so comparing the text with "/" alone would miss them.
  for (const char* path : {"", "relative/folder", "/", "//", "/./"}) {
    EXPECT_FALSE(Disk_RemoveLocation(path, 0)) << path;
  }
}

TEST(Dorvik, CheckFileExistSeesFilesNotFolders) {
  TempDir tmp;
  WriteFile(tmp.path + "/f.xml");
  EXPECT_TRUE(File_CheckFileExist(tmp.path + "/f.xml"));
  EXPECT_FALSE(File_CheckFileExist(tmp.path));
  EXPECT_FALSE(File_CheckFileExist(tmp.path + "/missing.xml"));
  EXPECT_FALSE(File_CheckFileExist(""));
}

TEST(Dorvik, SetAttributeReadOnlyBitIsOwnerWrite) {
  TempDir tmp;
  const std::string file = tmp.path + "/f";
  WriteFile(file);
  ::chmod(file.c_str(), 0600);
  // The second argument selects the attributes to change and the third gives their new state: here
  // owner write goes, so 0600 becomes 0400.
  ASSERT_TRUE(File_SetAttribute(file, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ModeOf(file), 0400u);
  // Clearing every attribute makes it writable again, as an overwrite needs.
  ASSERT_TRUE(File_SetAttribute(file, 0xFF, 0));
  EXPECT_EQ(ModeOf(file), 0600u);
  // Bits without a meaning here change nothing.
  EXPECT_TRUE(File_SetAttribute(file, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_FALSE(File_SetAttribute(tmp.path + "/missing", 0xFF, 0));
}
