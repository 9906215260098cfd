// Builds a device list from the input (how deep, how wide, which elements, which texts), hands
// it to the device-list reader and writers, and checks what they must do with it: a document
// nested deeper than the format, or larger than the cap, is refused and left as it is; any
// other reads every DEVICE, and a write saves it without indentation and readable again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "DeviceListsFuzz.h"
#include "device/DeviceLists.h"
#include "interfaces/DeviceOperate.h"

namespace {

constexpr int kFormatDepth = 3;
constexpr size_t kCapBytes = 4 * 1024 * 1024;


// Reads the input as a little program; past its end every read answers 0.
struct Input {
  const uint8_t* data;
  size_t size, at = 0;
  uint32_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t U16() { return Byte() | Byte() << 8; }
  std::string Text() {
    std::string out;
    for (uint32_t n = Byte() % 12; n > 0; --n) {
      const char c = static_cast<char>(Byte());
      switch (c) {  // kept well-formed: the shape is what is tried here
        case '<': out += "&lt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case 0: break;
        default: out += c;
      }
    }
    return out;
  }
};

struct Built {
  std::string text;
  int depth = 1;    // deepest element, PROFILE being 1
  int devices = 0;  // DEVICE children of PROFILE
};

Built Build(Input& in) {
  static const char* const kNames[] = {"X", "LABEL", "CHANNEL", "DEVICE"};
  Built b;
  const uint32_t width = in.U16() % 40000;  // up to some 5 MB: over the cap
  const uint32_t chain = in.U16();          // nesting of a chain put somewhere
  const uint32_t chainAt = width == 0 ? 0 : in.U16() % width;
  const uint32_t chainName = in.Byte() % 4;
  b.text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROFILE NextDeviceID=\"" + std::to_string(in.Byte()) +
           "\" NextLabelID=\"" + std::to_string(in.Byte()) + "\">";
  const std::string alias = in.Text(), account = in.Text();
  auto addChain = [&](int base) {
    if (base == 1 && chain > 0 && chainName == 3) ++b.devices;  // its outermost is a listed DEVICE
    for (uint32_t i = 0; i < chain; ++i) b.text += std::string("<") + kNames[chainName] + ">";
    for (uint32_t i = 0; i < chain; ++i) b.text += std::string("</") + kNames[chainName] + ">";
    if (chain > 0) b.depth = std::max<int>(b.depth, base + int(std::min<uint32_t>(chain, 1u << 20)));
  };
  for (uint32_t i = 0; i < width && b.text.size() <= kCapBytes + 4096; ++i) {
    const uint32_t kind = in.Byte();
    const bool here = i == chainAt;
    if (kind % 3 != 0) {
      b.text += "<DEVICE ID=\"" + std::to_string(i) + "\" ADDRESS=\"10.0." + std::to_string(i / 250) + "." +
                std::to_string(i % 250) + "\" PORT=\"" + std::to_string(kind * 31) + "\" ALIAS=\"" + alias +
                "\" ACCOUNT=\"" + account + "\" PASSWORD=\"p\"";
      ++b.devices;
      b.depth = std::max(b.depth, 2);
      if (here && chain > 0) {
        b.text += ">";
        addChain(2);
        b.text += "</DEVICE>";
      } else {
        b.text += "/>";
      }
    } else {
      b.text += "<LABEL ID=\"" + std::to_string(i) + "\" ALIAS=\"" + alias + "\">";
      b.depth = std::max(b.depth, 2);
      for (uint32_t c = kind % 5; c > 0; --c) {
        b.text += "<CHANNEL ID=\"" + std::to_string(c) + "\" DEVICE_ID=\"" + std::to_string(in.Byte()) +
                  "\" CAMERA_ID=\"0\"";
        b.depth = std::max(b.depth, 3);
        if (here && chain > 0 && c == 1) {
          b.text += ">";
          addChain(3);
          b.text += "</CHANNEL>";
        } else {
          b.text += "/>";
        }
      }
      if (here && chain > 0 && kind % 5 == 0) addChain(2);
      b.text += "</LABEL>";
    }
  }
  if (width == 0) addChain(1);
  b.text += "</PROFILE>\n";
  return b;
}

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = DeviceListsFuzz_Start("fuzz-devicelists-shapes", false);

  Input in{data, size};
  const Built built = Build(in);
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << built.text;
  }
  const bool refused = built.depth > kFormatDepth || built.text.size() > kCapBytes;

  std::vector<CDeviceListsDevice> devices;
  const int read = DeviceLists_ReadDevices(path, devices);
  if (refused != (read == -1)) std::abort();
  if (!refused && read != built.devices) std::abort();
  std::vector<std::unique_ptr<CLabel>> labels;
  if ((DeviceLists_ReadLabels(path, labels) == -1) != refused) std::abort();

  CLabel label(-1, "L");
  label.AddChannel(GUID_NULL, 3, 0, "", 0, "", 1, "", "p");
  const int wrote = DeviceLists_WriteLabel(path, &label, OPERATE_ADD);
  DeviceLists_PruneLabelChannels(path);
  const std::string after = Slurp(path);
  if (refused) {
    // Nothing is written over a refused file.
    if (wrote != -1 || after != built.text) std::abort();
    return 0;
  }
  // Passwords stored encrypted take some room more; a list that grows past the cap is not saved.
  if (wrote != 1 && built.text.size() <= kCapBytes / 2) std::abort();
  if (wrote != 1) return 0;
  // Saved one element a line, without indentation, and readable again with every device.
  for (size_t at = 0; at < after.size(); at = after.find('\n', at) + 1) {
    if (after[at] == '\t' || after[at] == ' ') std::abort();
    if (after.find('\n', at) == std::string::npos) break;
  }
  if (DeviceLists_ReadDevices(path, devices) != built.devices && after.size() <= kCapBytes) std::abort();
  return 0;
}
