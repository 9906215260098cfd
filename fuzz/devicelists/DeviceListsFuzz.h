#pragma once

// What the device-list fuzz targets share: a fixed key in memory, so stored password values are
// really tried, and the file the inputs are written to, removed when the fuzzer exits.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/KeyStore.h"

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
