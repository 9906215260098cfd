#include "foundation/KeyStore.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string ErrnoText(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

// Creates every missing folder of `path` with mode 0700. An existing folder is left as it is.
bool MakeFolders(const std::string& path, std::string& error) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st{};
    if (err == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    error = ErrnoText("cannot create the folder", part, err == EEXIST ? ENOTDIR : err);
    return false;
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string KeyStore_GetConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/OrlaMica";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/OrlaMica";
  return {};
}

bool KeyStore_RandomKey(CipherKey& key) {
  size_t got = 0;
  while (got < key.size()) {
    const ssize_t r = getrandom(key.data() + got, key.size() - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

CFileKeyStore::CFileKeyStore(std::string folder) : m_folder(std::move(folder)) {
  if (m_folder.empty()) m_folder = KeyStore_GetConfigFolder();
  while (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
}

std::string CFileKeyStore::GetFilePath() const {
  return m_folder.empty() ? std::string() : m_folder + "/" + kFileName;
}

KeyStoreStatus CFileKeyStore::ReadKey(CipherKey& key, std::string& error) {
  const std::string path = GetFilePath();
  if (path.empty()) {
    error = "no configuration folder for the key file: neither XDG_CONFIG_HOME nor HOME is an absolute path";
    return KeyStoreStatus::Failed;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return KeyStoreStatus::NotFound;
    error = ErrnoText("cannot open the key file", path, err);
    return KeyStoreStatus::Failed;
  }
  struct stat st{};
  KeyStoreStatus status = KeyStoreStatus::Failed;
  if (fstat(fd, &st) != 0) {
    error = ErrnoText("cannot examine the key file", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = "the key file " + path + " is not a regular file";
  } else if (st.st_uid != geteuid()) {
    error = "the key file " + path + " belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    error = "the key file " + path + " may be read or changed by other users (its mode must be 0600)";
  } else if (st.st_size != static_cast<off_t>(key.size())) {
    error = "the key file " + path + " has the wrong size (" + std::to_string(st.st_size) + " bytes, 32 expected)";
  } else {
    CipherKey read{};
    size_t got = 0;
    while (got < read.size()) {
      const ssize_t n = ::read(fd, read.data() + got, read.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == read.size()) {
      key = read;
      status = KeyStoreStatus::Ok;
    } else {
      error = "cannot read the key file " + path;
    }
    read.fill(0);
  }
  close(fd);
  return status;
}

KeyStoreStatus CFileKeyStore::WriteKey(const CipherKey& key, std::string& error) {
  const std::string path = GetFilePath();
  if (path.empty()) {
    error = "no configuration folder for the key file: neither XDG_CONFIG_HOME nor HOME is an absolute path";
    return KeyStoreStatus::Failed;
  }
  if (!MakeFolders(m_folder, error)) return KeyStoreStatus::Failed;

  // Written beside the final name and linked into place, so a reader never sees half a key
  // and an existing key is never replaced.
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText("cannot create a file in", m_folder, errno);
    return KeyStoreStatus::Failed;
  }
  temp = name.data();
  bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, key.data(), key.size()) && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    error = ErrnoText("cannot write the key file", temp, err);
    return KeyStoreStatus::Failed;
  }
  const int linked = link(temp.c_str(), path.c_str());
  err = errno;
  unlink(temp.c_str());
  if (linked != 0 && err != EEXIST) {
    error = ErrnoText("cannot store the key file", path, err);
    return KeyStoreStatus::Failed;
  }
  const int dir = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return KeyStoreStatus::Ok;
}

namespace {

// Read, or create and read back, the key of one store.
KeyStoreStatus LoadOrCreate(IKeyStore& store, CipherKey& key, std::string& error) {
  KeyStoreStatus status = store.ReadKey(key, error);
  if (status != KeyStoreStatus::NotFound) return status;
  CipherKey fresh{};
  if (!KeyStore_RandomKey(fresh)) {
    error = "the system gives no random bytes for a new key";
    return KeyStoreStatus::Failed;
  }
  status = store.WriteKey(fresh, error);
  fresh.fill(0);
  if (status != KeyStoreStatus::Ok) return status;
  status = store.ReadKey(key, error);
  if (status == KeyStoreStatus::NotFound) {
    error = "the key store lost the key that was just written";
    return KeyStoreStatus::Failed;
  }
  return status;
}

}  // namespace

KeyStoreStatus KeyStore_ObtainKey(IKeyStore* primary, IKeyStore* fallback, CipherKey& key, std::string& error) {
  if (primary == nullptr && fallback == nullptr) {
    error = "no key store";
    return KeyStoreStatus::Unreachable;
  }
  if (primary == nullptr) return LoadOrCreate(*fallback, key, error);

  std::string primaryError;
  KeyStoreStatus status = primary->ReadKey(key, primaryError);
  if (status == KeyStoreStatus::Ok) return status;
  if (status == KeyStoreStatus::Failed) {
    error = primaryError;
    return status;
  }
  if (status == KeyStoreStatus::NotFound && fallback != nullptr) {
    // A key file from a time without the system store keeps its passwords readable.
    CipherKey existing{};
    std::string fileError;
    const KeyStoreStatus fileStatus = fallback->ReadKey(existing, fileError);
    if (fileStatus == KeyStoreStatus::Failed) {
      error = fileError;
      return fileStatus;
    }
    if (fileStatus == KeyStoreStatus::Ok) {
      std::string ignored;
      primary->WriteKey(existing, ignored);
      key = existing;
      existing.fill(0);
      return KeyStoreStatus::Ok;
    }
  }
  if (status == KeyStoreStatus::NotFound) {
    status = LoadOrCreate(*primary, key, primaryError);
    if (status == KeyStoreStatus::Ok || status == KeyStoreStatus::Failed || fallback == nullptr) {
      error = primaryError;
      return status;
    }
  }
  // The system store is out of reach: the key file serves.
  if (fallback == nullptr) {
    error = primaryError;
    return KeyStoreStatus::Unreachable;
  }
  return LoadOrCreate(*fallback, key, error);
}
