// Feeds arbitrary bytes to the SystemSetting.xml reader as the file's content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "periphery/SystemSetting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int values[kSystemSettingValueCount] = {7, 7, 7};
  int answer = SystemSetting_ReadBuffer(data, size, values);
  if (answer != 0 && answer != -1) std::abort();
  return 0;
}
