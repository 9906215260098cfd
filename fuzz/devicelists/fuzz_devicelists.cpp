// Feeds arbitrary bytes to the device-list file functions as the file's content.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DeviceListsFuzz.h"
#include "device/DeviceLists.h"
#include "interfaces/DeviceOperate.h"

// The results of the list functions are ignored: an input fails only by crashing or tripping a
// check in the code it runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // With true, the writers fail at the save, so the input stays in the file and the calls below
  // all work on the same bytes.
  const std::string& path = DeviceListsFuzz_Start("fuzz-devicelists", true);

  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  std::vector<CDeviceListsDevice> devices;
  DeviceLists_ReadDevices(path, devices);
  std::vector<std::unique_ptr<CLabel>> labels;
  DeviceLists_ReadLabels(path, labels);

  CDeviceIdentity byAddress("10.0.0.5", 8000, -1), byId("", 0, 1);
  CDeviceListsDevice out;
  DeviceLists_ReadDevice(path, &byAddress, out);
  DeviceLists_HasDevice(path, &byId);
  CLabel probe(0, ""), label;
  DeviceLists_ReadLabel(path, &probe, label);

  CDeviceListsDevice device;
  device.m_identity = CDeviceIdentity("10.0.0.9", 554, "x", 0);
  device.m_account = CDeviceAccount("admin", "pw");
  DeviceLists_WriteDevice(path, &device, OPERATE_ADD, nullptr);
  // The add above was not saved, so this modify meets the list as the input gave it, not one with
  // the new device.
  DeviceLists_WriteDevice(path, &device, OPERATE_MODIFY, nullptr);
  CLabel write(0, "L");
  write.AddChannel(GUID_NULL, 3, 0, "", 0, "", 1, "", "p");
  DeviceLists_WriteLabel(path, &write, OPERATE_ADD);
  DeviceLists_WriteLabel(path, &write, OPERATE_CHANNEL_DELETE);
  // Runs the writer with no label at all.
  DeviceLists_WriteLabel(path, nullptr, OPERATE_DELETE_ALL);
  DeviceLists_PruneLabelChannels(path);
  return 0;
}
