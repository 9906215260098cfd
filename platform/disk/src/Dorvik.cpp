/*
 * Answers folder and file questions through std::filesystem and POSIX calls, reporting system
 * errors as false or an empty string. Both location functions finish in the same separator step,
 * and folder creation is passed on to Disk_MakeFolders without an error text.
 */
#include "disk/Dorvik.h"

#include "disk/SafeFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// "/a//" becomes "/a" or "/a/", while "/" stays as it is. An empty path stays empty, so a failed
// lookup never turns into the root folder.
std::string WithSeparator(std::string path, bool withSeparator) {
  if (path.empty()) return path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (withSeparator && path.back() != '/') path.push_back('/');
  return path;
}

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }
}  // namespace

std::string Disk_GetSystemLocation(bool withSeparator) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return {};
  return WithSeparator(exe.parent_path().string(), withSeparator);
}

std::string Disk_GetAppDataLocation(bool withSeparator) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (IsAbsolute(xdg)) return WithSeparator(xdg, withSeparator);
  const char* home = std::getenv("HOME");
  if (!IsAbsolute(home)) return {};
  return WithSeparator(std::string(home) + "/.local/share", withSeparator);
}

bool Disk_CreateDirectory(const std::string& path) { return Disk_MakeFolders(path, nullptr); }

bool Disk_RemoveLocation(const std::string& path, uint32_t flags) {
  if (path.empty() || path[0] != '/') return false;
  // Normalising comes before the root test, so "/tmp/.." is seen as "/" and refused.
  const fs::path target = fs::path(path).lexically_normal();
  if (target == target.root_path()) return false;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(target, ec);
  // Tested before `ec`, which may be set for a missing path too; nothing to remove counts as
  // success.
  if (st.type() == fs::file_type::not_found) return true;
  if (ec) return false;
  if ((flags & DISK_REMOVE_CONTENTS_ONLY) && fs::is_directory(st)) {
    for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
      fs::remove_all(it->path(), ec);
      if (ec) return false;
    }
    // A failed increment ends the loop as well, so `ec` tells a full pass from a broken one.
    return !ec;
  }
  fs::remove_all(target, ec);
  return !ec;
}

// Follows symbolic links, so a link whose target is missing counts as absent.
bool File_CheckFileExist(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool File_SetAttribute(const std::string& path, uint32_t mask, uint32_t value) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  // The file has already been looked up, so a missing one fails even when no meaningful bit is
  // selected.
  if (!(mask & FILE_ATTRIBUTE_READONLY)) return true;
  mode_t mode = st.st_mode & 07777;
  if (value & FILE_ATTRIBUTE_READONLY) {
    // Takes write permission from everybody, but clearing the bit returns it to the owner only:
    // 0664 becomes 0444 and then 0644.
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  return ::chmod(path.c_str(), mode) == 0;
}
