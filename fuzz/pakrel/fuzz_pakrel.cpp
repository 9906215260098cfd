// Feeds arbitrary bytes to the settings package check as a package's content. Only the check
// runs: nothing is ever unpacked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pakrel/Pakrel.h"

namespace {

IPakrelPackageOperation* Operation() {
  static IPakrelPackageOperation* op = [] {
    // AddFile needs an absolute data location; it is never written to here.
    setenv("XDG_DATA_HOME", "/tmp/fuzz-pakrel-unused", 1);
    IPakrelPackageOperation* made = CreatePackageOperation(0);
    made->Begin();
    made->AddFile("DeviceLists.xml", PAKREL_FOLDER_APPDATA, "OrlaMica");
    made->AddFile("SystemSetting.xml", PAKREL_FOLDER_APPDATA, "OrlaMica");
    return made;
  }();
  return op;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Operation()->OpenPackageBuffer(data, size, PAKREL_TAG_1, PAKREL_TAG_2, PAKREL_TAG_3);
  return 0;
}
