// Language-file reader and the checked substituter on arbitrary bytes: the input is read as a
// language file, and its bytes are also used as a text to fill.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "verbalo/VerbaloManager.h"

namespace {
size_t CountPlaceholders(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] == 'd' || text[i + 1] == 's') ++n;
    ++i;  // "%%" and the filled ones consume their second character
  }
  return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CVerbaloManager manager;
  manager.InitializeObject();
  if (manager.OpenXmlBuffer(data, size) != 0) {
    for (const char* key : {"APP_NAME", "K", "Device_Msg_SupportMaxPane_Device"}) {
      const std::string text = manager.ReadDataFromXml(key, 0, LANGUAGE_LOCALIZED_DEFAULT);
      const std::string filled =
          manager.ReadFormattedText(key, 0x8000, LANGUAGE_LOCALIZED_DEFAULT, "At most %d of %s.", {7, "x"});
      if (filled.empty()) std::abort();  // the built-in text always fills
      (void)text;
    }
  } else if (manager.GetTextCount() != 0) {
    std::abort();  // a refused file leaves no texts
  }
  manager.ReleaseObject();

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out;
  // Without arguments a text only succeeds when it has no placeholder, and then only shrinks
  // ("%%" -> "%").
  if (Verbalo_Substitute(text, {}, out)) {
    if (CountPlaceholders(text) != 0 || out.size() > text.size()) std::abort();
  }
  if (Verbalo_Substitute(text, {123, "value"}, out) && CountPlaceholders(text) != 2) std::abort();
  return 0;
}
