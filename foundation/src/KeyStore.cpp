/*
 * Finds, creates and stores the 32-byte cipher key, using a primary store with a fallback beside
 * it. KeyStore_ReadAll asks both stores and collects the distinct keys with a status for each
 * store. KeyStore_CreateKey takes that reading and makes a key only when none was found and no
 * store reported a fault. CFileKeyStore is the store that keeps the key as a raw file in a
 * configuration folder. KeyStore_ObtainKey joins the two steps.
 */
#include "foundation/KeyStore.h"

#include "disk/SafeFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

std::string ErrnoText(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

}  // namespace

std::string KeyStore_GetConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty value is passed over, so the result never depends on the working
  // directory. With neither variable usable the result is empty, which the file store reports as a
  // failure.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/OrlaMica";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/OrlaMica";
  return {};
}

bool KeyStore_RandomKey(CipherKey& key) {
  size_t got = 0;
  while (got < key.size()) {
    // getrandom may return fewer bytes than asked, so the loop continues from what it has. On
    // false, key may be partly filled and must not be used.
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
  // An empty folder selects the default one. Trailing slashes are then dropped, so "/a//" becomes
  // "/a", while "/" itself stays.
  if (m_folder.empty()) m_folder = KeyStore_GetConfigFolder();
  while (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
}

std::string CFileKeyStore::GetFilePath() const {
  return m_folder.empty() ? std::string() : m_folder + "/" + kFileName;
}

// Tells a missing file (NotFound, which allows a new key to be made) from one that exists but
// cannot be used (Failed, which blocks that). key changes only on Ok.
KeyStoreStatus CFileKeyStore::ReadKey(CipherKey& key, std::string& error) {
  const std::string path = GetFilePath();
  if (path.empty()) {
    error = "no configuration folder for the key file: neither XDG_CONFIG_HOME nor HOME is an absolute path";
    return KeyStoreStatus::Failed;
  }
  // With O_NOFOLLOW a symbolic link as the last path component fails to open, and that counts as
  // Failed, not NotFound.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since building the message could change errno.
    const int err = errno;
    if (err == ENOENT) return KeyStoreStatus::NotFound;
    error = ErrnoText("cannot open the key file", path, err);
    return KeyStoreStatus::Failed;
  }
  struct stat st{};
  KeyStoreStatus status = KeyStoreStatus::Failed;
  // The checks look at the open descriptor, not the path, so they concern the very file that is
  // read below.
  if (fstat(fd, &st) != 0) {
    error = ErrnoText("cannot examine the key file", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = "the key file " + path + " is not a regular file";
  } else if (st.st_uid != geteuid()) {
    // The effective user must own the file, since that is the identity the process opens files
    // with.
    error = "the key file " + path + " belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    // The mask covers all group and other bits: 0640 & 077 is 040 and is refused, while 0600 and
    // 0400 pass.
    error = "the key file " + path + " may be read or changed by other users (its mode must be 0600)";
  } else if (st.st_size != static_cast<off_t>(key.size())) {
    error = "the key file " + path + " has the wrong size (" + std::to_string(st.st_size) + " bytes, 32 expected)";
  } else {
    CipherKey read{};
    size_t got = 0;
    while (got < read.size()) {
      const ssize_t n = ::read(fd, read.data() + got, read.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // End of file before 32 bytes, as when the file shrinks after fstat, ends the loop and
      // leaves the status at Failed.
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
  if (!Disk_MakeFolders(m_folder, &error)) return KeyStoreStatus::Failed;
  // Linked into place: a reader never sees half a key and an existing key is never replaced.
  if (!Disk_WriteFileIfAbsent(path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), nullptr,
                              &error)) {
    return KeyStoreStatus::Failed;
  }
  return KeyStoreStatus::Ok;
}

namespace {

// Writes a fresh random key into a store that holds none and reads it back (a concurrent
// writer's key may have won).
KeyStoreStatus CreateIn(IKeyStore& store, CipherKey& key, std::string& error) {
  CipherKey fresh{};
  if (!KeyStore_RandomKey(fresh)) {
    error = "the system gives no random bytes for a new key";
    return KeyStoreStatus::Failed;
  }
  // After this write the store's content decides, not the local key, so the copy is cleared and
  // the result comes from ReadKey.
  KeyStoreStatus status = store.WriteKey(fresh, error);
  fresh.fill(0);
  if (status != KeyStoreStatus::Ok) return status;
  status = store.ReadKey(key, error);
  // NotFound right after a successful write becomes Failed, so callers do not take it for an empty
  // store.
  if (status == KeyStoreStatus::NotFound) {
    error = "the key store lost the key that was just written";
    return KeyStoreStatus::Failed;
  }
  return status;
}

// Keeps one entry when both stores hold the same key, so that key is not tried twice.
void AddDistinct(std::vector<CipherKey>& keys, const CipherKey& key) {
  for (const CipherKey& k : keys) {
    if (k == key) return;
  }
  keys.push_back(key);
}

}  // namespace

// Asks the primary first, so its key, if it has one, is keys.front(), the one used for encryption.
// A null store is not asked and keeps its initial status.
KeyStoreReading KeyStore_ReadAll(IKeyStore* primary, IKeyStore* fallback) {
  KeyStoreReading out;
  IKeyStore* stores[] = {primary, fallback};
  KeyStoreStatus* statuses[] = {&out.primary, &out.fallback};
  CipherKey keys[2]{};
  for (int i = 0; i < 2; ++i) {
    if (stores[i] == nullptr) continue;
    std::string why;
    *statuses[i] = stores[i]->ReadKey(keys[i], why);
    if (*statuses[i] == KeyStoreStatus::Ok) {
      AddDistinct(out.keys, keys[i]);
    } else if (*statuses[i] != KeyStoreStatus::NotFound && out.error.empty()) {
      // NotFound is a normal answer and leaves no message. Of several faults, the first one is
      // kept.
      out.error = why;
    }
  }
  // A key file from a time without the system store moves in beside it; the file stays, so
  // nothing depends on that write.
  if (out.primary == KeyStoreStatus::NotFound && out.fallback == KeyStoreStatus::Ok) {
    std::string ignored;
    // keys[1] is the fallback's key. If this write fails, primary stays NotFound and the key is
    // still in out.keys.
    if (primary->WriteKey(keys[1], ignored) == KeyStoreStatus::Ok) out.primary = KeyStoreStatus::Ok;
  }
  for (CipherKey& k : keys) k.fill(0);
  return out;
}

// True when no store can be hiding a key: each one is Absent, returned its key or said it has
// none. Failed and Unreachable both make it false.
bool KeyStoreReading::AllAnswered() const {
  auto answered = [](KeyStoreStatus s) { return s == KeyStoreStatus::Ok || s == KeyStoreStatus::NotFound; };
  return (primary == KeyStoreStatus::Absent || answered(primary)) &&
         (fallback == KeyStoreStatus::Absent || answered(fallback));
}

// Tries the primary, then the fallback, and records a new key in reading so that the caller need
// not read the stores again. unopenedValues says that stored values may exist which no known key
// opens.
KeyStoreStatus KeyStore_CreateKey(IKeyStore* primary, IKeyStore* fallback, KeyStoreReading& reading,
                                  bool unopenedValues, CipherKey& key, std::string& error) {
  if (!reading.keys.empty()) {
    error = "a key exists already";
    return KeyStoreStatus::Failed;
  }
  if (reading.primary == KeyStoreStatus::Failed || reading.fallback == KeyStoreStatus::Failed) {
    error = reading.error;  // a store with a fault is mended, never bypassed
    return KeyStoreStatus::Failed;
  }
  if (unopenedValues && !reading.AllAnswered()) {
    // The key of those values may be in the store that did not answer; a new key here would
    // leave them, and everything stored under it, readable in no single run.
    error = "no key is reachable (" + reading.error +
            "); none is made while stored passwords may need the one that is out of reach";
    return KeyStoreStatus::Unreachable;
  }
  // Starts with the fault from the reading, so if no store can take a key the caller still learns
  // why.
  std::string why = reading.error;
  if (reading.primary == KeyStoreStatus::NotFound) {
    const KeyStoreStatus status = CreateIn(*primary, key, why);
    if (status == KeyStoreStatus::Ok) {
      reading.primary = status;
      reading.keys.push_back(key);
      return status;
    }
    // A Failed primary ends the attempt, as does having no fallback. Another refusal, such as
    // Unreachable, goes on to the fallback.
    if (status == KeyStoreStatus::Failed || fallback == nullptr) {
      error = why;
      return status;
    }
    reading.primary = status;  // refused to store: the file serves
  }
  if (reading.fallback == KeyStoreStatus::NotFound) {
    const KeyStoreStatus status = CreateIn(*fallback, key, why);
    if (status == KeyStoreStatus::Ok) {
      reading.fallback = status;
      reading.keys.push_back(key);
    }
    // error is set on success too and may still hold the primary's message, so callers must go by
    // the status.
    error = why;
    return status;
  }
  error = why.empty() ? "no key store" : why;
  return KeyStoreStatus::Unreachable;
}

KeyStoreStatus KeyStore_ObtainKey(IKeyStore* primary, IKeyStore* fallback, CipherKey& key, std::string& error) {
  KeyStoreReading reading = KeyStore_ReadAll(primary, fallback);
  if (!reading.keys.empty()) {
    key = reading.keys.front();
    return KeyStoreStatus::Ok;
  }
  // Passing false means that a key may be made in one store even while the other is Unreachable.
  // Callers with stored values to protect use KeyStore_CreateKey directly.
  return KeyStore_CreateKey(primary, fallback, reading, false, key, error);
}
