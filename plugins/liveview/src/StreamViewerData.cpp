/*
 * Keeps a device, a channel and a time span, and tests them against a given device or channel.
 * After Reset neither test can succeed, whatever used is, because the device is null and the
 * channel is -1.
 */
#include "mosavel/StreamViewerData.h"

#include <cstring>

CStreamViewerData::CStreamViewerData() : m_begin(0.0, COleDateTime::valid), m_end(0.0, COleDateTime::valid) {}

CStreamViewerData::CStreamViewerData(const GUID& device, const std::string& address, int port,
                                     int channel, COleDateTime::DATE begin, int beginStatus,
                                     COleDateTime::DATE end, int endStatus, int option,
                                     uint8_t playback)
    : m_identity(address, port, address, 0),
      m_channel(channel),
      m_used(1),
      m_device(device),
      m_begin(begin, static_cast<COleDateTime::DateTimeStatus>(beginStatus)),
      m_end(end, static_cast<COleDateTime::DateTimeStatus>(endStatus)),
      m_option(option),
      m_playback(playback) {}

void CStreamViewerData::Reset(int used) {
  m_identity = CDeviceIdentity();
  m_channel = -1;
  m_channelName.clear();
  m_device = GUID_NULL;
  // A used record starts with invalid dates, an unused one with valid dates of 0.0, like a
  // default-constructed one.
  const auto status = used != 0 ? COleDateTime::invalid : COleDateTime::valid;
  m_begin = COleDateTime(0.0, status);
  m_end = COleDateTime(0.0, status);
  m_option = -1;
  m_playback = 0;
  m_used = used;
}

bool CStreamViewerData::MatchesDevice(const GUID* device) const {
  if (m_used == 0 || m_device == GUID_NULL || device == nullptr) return false;
  return m_device == *device;
}

// Once a device GUID is set it decides alone, together with the channel, and address and port are
// ignored. Without one, address and port must both be given and equal.
bool CStreamViewerData::MatchesChannel(const GUID* device, const char* address, int port,
                                       int channel) const {
  if (channel < 0 || m_used == 0) return false;
  if (m_device != GUID_NULL) {
    if (device == nullptr || *device != m_device) return false;
  } else {
    if (address == nullptr || address[0] == '\0' || port == 0) return false;
    if (m_identity.m_address != address || m_identity.m_port != port) return false;
  }
  return channel == m_channel;
}
