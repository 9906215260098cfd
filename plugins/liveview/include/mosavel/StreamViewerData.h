#pragma once

#include <cstdint>
#include <string>

#include "foundation/DateTime.h"
#include "foundation/DeviceRecords.h"
#include "foundation/Guid.h"

// One cell of a viewer pane: which device channel it shows and, for playback, the range.
class CStreamViewerData {
 public:
  CStreamViewerData();
  CStreamViewerData(const CStreamViewerData&) = default;
  CStreamViewerData& operator=(const CStreamViewerData&) = default;
  // A taken cell showing `channel` of the device; the identity is built from address and port
  // (alias = the address, ID 0).
  CStreamViewerData(const GUID& device, const std::string& address, int port, int channel,
                    COleDateTime::DATE begin, int beginStatus, COleDateTime::DATE end,
                    int endStatus, int option, uint8_t playback);

  // Empties the record; `used` says whether the cell stays taken. A taken empty cell has
  // invalid times so nothing mistakes it for a playback range.
  void Reset(int used);

  // The cell is taken and shows exactly this (non-null) device.
  bool MatchesDevice(const GUID* device) const;
  // The cell shows `channel` of the device: by GUID when the cell has one, else by the exact
  // address and port (both must be given).
  bool MatchesChannel(const GUID* device, const char* address, int port, int channel) const;

  CDeviceIdentity m_identity;
  int m_channel = -1;
  std::string m_channelName;
  int m_used = 0;
  GUID m_device{};
  COleDateTime m_begin;
  COleDateTime m_end;
  int m_option = -1;
  uint8_t m_playback = 0;
};
