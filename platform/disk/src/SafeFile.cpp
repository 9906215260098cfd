/*
 * Writes files by preparing the full content under a temporary name and only then giving it the
 * final one. Both file writers start with WriteTemporary and end with SyncFolder; they differ in
 * the step between, where rename replaces an existing target and link refuses to. Errors pass
 * through Fail, which takes the error number as an argument because cleanup calls may change
 * errno.
 */
#include "disk/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool Fail(std::string* error, const std::string& what, const std::string& path, int err) {
  if (error != nullptr) *error = what + " " + path + ": " + std::strerror(err);
  return false;
}

// "name" gives ".", "/name" gives "/" and "/a/b" gives "/a".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A 0600 file beside `path` holding `data`, flushed to disk. Its name is returned in `temp`;
// on failure nothing is left behind.
bool WriteTemporary(const std::string& path, std::string_view data, std::string& temp, std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return Fail(error, "cannot write the file", path, EISDIR);
  // Staying in the target's folder keeps both names on one file system, which rename and link
  // require. "/a/b.txt" gives "/a/.b.txt.XXXXXX", and mkostemp overwrites the X's in place, so
  // `temp` then holds the real name.
  temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + base + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return Fail(error, "cannot create a file beside", path, errno);
  bool ok = Disk_WriteAll(fd, data.data(), data.size()) && fsync(fd) == 0;
  // Saved before close can change it. A close error counts as a failure too, but does not hide an
  // earlier one.
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    return Fail(error, "cannot write", temp, err);
  }
  return true;
}

// Makes the new name durable. Some file systems cannot flush a folder; the file is in place
// by then, so that is no failure.
void SyncFolder(const std::string& path) {
  const int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

}  // namespace

// On failure part of the data may already be in the file; callers have to discard it.
bool Disk_WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this a write that makes no progress would repeat forever.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Disk_MakeFolders(const std::string& path, std::string* error) {
  if (path.empty()) return Fail(error, "cannot create the folder", "\"\"", ENOENT);
  // Component by component, so every folder created here gets 0700 and not the umask's rights.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    // "/a/b/" is cut into "/a", "/a/b" and "/a/b/"; the last ends in a slash and is skipped.
    // Starting at 1 keeps a leading "/" from yielding an empty part.
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (part.back() == '/') continue;  // "//"
    // Creating first and checking afterwards lets another process make the same folder meanwhile:
    // EEXIST is accepted when a folder, or a link to one, is there.
    if (mkdir(part.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st{};
    if (err == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // A plain file in the way is reported as "not a directory". Folders made before the failure
    // remain.
    return Fail(error, "cannot create the folder", part, err == EEXIST ? ENOTDIR : err);
  }
  return true;
}

bool Disk_WriteFileAtomic(const std::string& path, std::string_view data, std::string* error) {
  std::string temp;
  if (!WriteTemporary(path, data, temp, error)) return false;
  // The data is already flushed at this point, so a crash after the rename cannot leave the new
  // name on incomplete content.
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return Fail(error, "cannot replace", path, err);
  }
  SyncFolder(path);
  return true;
}

bool Disk_WriteFileIfAbsent(const std::string& path, std::string_view data, bool* created, std::string* error) {
  if (created != nullptr) *created = false;
  std::string temp;
  if (!WriteTemporary(path, data, temp, error)) return false;
  const int linked = link(temp.c_str(), path.c_str());
  const int err = errno;
  // Needed on success too, when the file has two names; the content lives on under `path`.
  unlink(temp.c_str());
  if (linked != 0) {
    struct stat st{};
    if (err != EEXIST) return Fail(error, "cannot create", path, err);
    // A folder at the path is an error, while anything else, even a dangling link, counts as
    // already there and leaves `created` false.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(error, "cannot create", path, EISDIR);
    return true;
  }
  SyncFolder(path);
  if (created != nullptr) *created = true;
  return true;
}
