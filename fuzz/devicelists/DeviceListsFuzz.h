#pragma once

// What the device-list fuzz targets share: a fixed key in memory, so stored password values are
// really tried, and the file the inputs are written to, removed when the fuzzer exits.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "device/DeviceLists.h"
#include "foundation/KeyStore.h"
#include "foundation/PasswordCipher.h"

class FixedKeyStore : public IKeyStore {
 public:
  KeyStoreStatus ReadKey(CipherKey& key, std::string&) override {
    key.fill(0x5A);
    return KeyStoreStatus::Ok;
  }
  KeyStoreStatus WriteKey(const CipherKey&, std::string&) override { return KeyStoreStatus::Ok; }
};

struct WorkFile {
  explicit WorkFile(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) std::abort();
    close(fd);
  }
  ~WorkFile() { unlink(path.c_str()); }
  std::string path;
};

// The first call sets the lists up: the fixed key's cipher and, with `failSaves`, writers that run
// up to the save, which fails (no disk flush per input, and the input stays). Answers the path
// of the work file the inputs go to.
inline const std::string& DeviceListsFuzz_Start(const char* name, bool failSaves) {
  static FixedKeyStore keys;
  static CPasswordCipher cipher(nullptr, &keys);
  static WorkFile work(name);
  static const bool ready = [failSaves] {
    DeviceLists_SetPasswordCipher(&cipher);
    if (failSaves) DeviceLists_SetFault([](int stage, const std::string&) { return stage == DEVICELISTS_STAGE_SAVE; });
    return true;
  }();
  (void)ready;
  return work.path;
}
