/*
 * Stores one certificate fingerprint per address and port as a small text file, and reads it back
 * only after checking the file itself. PinFileName gives the file's name, PinFolder the folder,
 * and ReadPin and WritePin take the resulting path. Both report failure through a false return and
 * `error`. The folder setting is the only shared state, guarded by a mutex.
 */
#include "PinStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "disk/SafeFile.h"
#include "foundation/Paths.h"
#include "linkvane/Linkvane.h"
#include "linkvane/wire/Crypto.h"

namespace linkvane {

namespace w = wire;

namespace detail {

namespace {

std::mutex g_pinMutex;
std::string g_pinFolder;

std::string DefaultDataFolder() {
  // The program's data folder (created 0700); empty without an absolute data location.
  std::string folder = Path_GetDataFolder();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool IsHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

// The address goes in as a hash, so characters such as '/' never reach the file name. "NVR.local"
// with port 8000 hashes "nvr.local:8000" and gives 32 hex digits plus ".pin".
std::string PinFileName(const std::string& address, int port) {
  std::string key;
  for (char c : address) key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  key += ":" + std::to_string(port);
  return w::Sha256Hex(reinterpret_cast<const uint8_t*>(key.data()), key.size()).substr(0, 32) + ".pin";
}

// Reads a pin: true with an empty `pin` when there is none yet.
bool ReadPin(const std::string& path, std::string& pin, std::string& error) {
  pin.clear();
  // Not through a link, and without waiting on a FIFO or device put in its place.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = "cannot read the certificate pin " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::string refused;
  // Examines the open descriptor, not the path, so the checks hold for the very file that is read
  // below.
  if (::fstat(fd, &st) != 0) {
    refused = std::string("cannot examine it: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refused = "it is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    refused = "it belongs to another user";
  } else if ((st.st_mode & 022) != 0) {
    // 022 covers the write bits of group and others: 0644 passes, 0666 is refused.
    refused = "other users may change it (its mode must be 0600)";
  }
  if (!refused.empty()) {
    ::close(fd);
    error = "the certificate pin " + path + " is not trusted: " + refused + "; remove it to trust the recorder again";
    return false;
  }
  char buf[256];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  // A failed read or an empty file leaves the text empty and is refused below, not taken for a
  // missing pin.
  std::string text = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.rfind("sha256 ", 0) != 0 || !IsHex64(text.substr(7))) {
    error = "the certificate pin " + path + " is unreadable; remove it to trust the recorder again";
    return false;
  }
  pin = text.substr(7);
  return true;
}

// `fingerprint` must be 64 lowercase hex digits; it is not checked here, but ReadPin refuses
// anything else.
bool WritePin(const std::string& folder, const std::string& path, const std::string& fingerprint,
              std::string& error) {
  if (folder.empty() || folder[0] != '/') {
    error = "no absolute folder for certificate pins";
    return false;
  }
  std::string why;
  if (!Disk_MakeFolders(folder, &why) || !Disk_WriteFileAtomic(path, "sha256 " + fingerprint + "\n", &why)) {
    error = "cannot write the certificate pin: " + why;
    return false;
  }
  return true;
}

}  // namespace detail

// An empty folder brings back the default data folder.
void Peer::SetPinFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(detail::g_pinMutex);
  detail::g_pinFolder = folder;
}

std::string Peer::PinFolder() {
  {
    std::lock_guard<std::mutex> lock(detail::g_pinMutex);
    if (!detail::g_pinFolder.empty()) return detail::g_pinFolder;
  }
  return detail::DefaultDataFolder();
}

}  // namespace linkvane
