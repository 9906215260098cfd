#pragma once

#include <cstring>

#include "foundation/DateTime.h"
#include "foundation/Guid.h"

// Plain records that carry a device or channel from a plug-in to the main program. Fixed-size
// with inline text, so arrays of them cross the boundary as they are; read by the receiver
// during the call only.

namespace orla_records_detail {
// A null or empty text clears all 256 characters; otherwise the text is copied, cut at 255
// characters, and zero-terminated.
inline void SetFixedText(char16_t (&field)[256], const char16_t* text) {
  std::memset(field, 0, sizeof(field));
  if (text == nullptr) return;
  for (int i = 0; i < 255 && text[i] != 0; ++i) field[i] = text[i];
}
}  // namespace orla_records_detail

// One dragged item.
struct CDragItemData {
  int deviceId = -1;  // stored device id (-1 for the tree's device and channel nodes)
  GUID device{};
  char16_t address[256]{};
  int port = 0;
  int channel = -1;  // -1 = the whole device

  void Reset() { *this = CDragItemData{}; }
  void SetAddress(const char16_t* text) { orla_records_detail::SetFixedText(address, text); }
};

// The request to open one channel, or a whole device, in a viewer pane.
struct CStreamRequestData {
  GUID device{};  // may be zero: the host then resolves the device by name and port
  char16_t name[256]{};  // the device address
  int port = 0;
  int channel = -1;      // -1 = every channel of the device
  int streamIndex = -1;  // -1 = automatic
  COleDateTime begin{0.0};  // recorded range; zero for live views
  COleDateTime end{0.0};

  void Reset() { *this = CStreamRequestData{}; }
  void SetName(const char16_t* text) { orla_records_detail::SetFixedText(name, text); }
};
