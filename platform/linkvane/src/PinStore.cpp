#include "PinStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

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

bool MakeFolders(const std::string& folder, std::string& error) {
  if (folder.empty() || folder[0] != '/') {
    error = "no absolute folder for certificate pins";
    return false;
  }
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot create folder " + part + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool IsHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string PinFileName(const std::string& address, int port) {
  std::string key;
  for (char c : address) key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  key += ":" + std::to_string(port);
  return w::Sha256Hex(reinterpret_cast<const uint8_t*>(key.data()), key.size()).substr(0, 32) + ".pin";
}

// Reads a pin: true with an empty `pin` when there is none yet.
bool ReadPin(const std::string& path, std::string& pin, std::string& error) {
  pin.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = "cannot read the certificate pin " + path + ": " + std::strerror(errno);
    return false;
  }
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  std::string text = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.rfind("sha256 ", 0) != 0 || !IsHex64(text.substr(7))) {
    error = "the certificate pin " + path + " is unreadable; remove it to trust the recorder again";
    return false;
  }
  pin = text.substr(7);
  return true;
}

bool WritePin(const std::string& folder, const std::string& path, const std::string& fingerprint,
              std::string& error) {
  if (!MakeFolders(folder, error)) return false;
  uint8_t rnd[8] = {0};
  w::RandomBytes(rnd, sizeof rnd);
  std::string tmp = path + ".tmp" + w::Sha256Hex(rnd, sizeof rnd).substr(0, 12);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write the certificate pin " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text = "sha256 " + fingerprint + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot write the certificate pin " + path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace detail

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
