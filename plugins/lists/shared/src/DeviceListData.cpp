/*
 * Keeps a device's channels as owning raw pointers behind m_channelLock. AddChannel takes over the
 * object it is given, RemoveChannel deletes, and CopyChannels hands out deep copies that the
 * receiver frees with DeviceChannelData_DeleteList. The two free list functions take no lock, so
 * the methods here lock before calling them.
 */
#include "lists/DeviceListData.h"

#include <mutex>

// Appends without clearing dest and skips null entries; the result is the full size of dest,
// including what it held before.
int DeviceChannelData_CopyList(CDeviceChannelDataList& dest, const CDeviceChannelDataList& source) {
  for (const CDeviceChannelData* item : source) {
    if (item != nullptr) dest.push_back(new CDeviceChannelData(*item));
  }
  return static_cast<int>(dest.size());
}

void DeviceChannelData_DeleteList(CDeviceChannelDataList& list) {
  for (size_t i = list.size(); i-- > 0;) delete list[i];
  list.clear();
}

CDeviceListItemData::CDeviceListItemData(const GUID* device, const std::string& address, int port,
                                         const std::string& alias)
    : m_identity(address, port, alias, -1), ConnectionGUID(device != nullptr ? *device : GUID_NULL) {}

CDeviceListItemData::~CDeviceListItemData() { RemoveChannel(-1); }

void CDeviceListItemData::AddChannel(CDeviceChannelData* channel) {
  if (channel == nullptr) return;
  std::lock_guard lock(m_channelLock);
  m_channels.push_back(channel);
}

void CDeviceListItemData::RemoveChannel(int index) {
  std::lock_guard lock(m_channelLock);
  if (index == -1) {
    DeviceChannelData_DeleteList(m_channels);
    return;
  }
  if (index < 0) return;
  // The search runs from the back, so of two channels with the same index only the one added last
  // goes.
  for (size_t i = m_channels.size(); i-- > 0;) {
    if (m_channels[i] != nullptr && m_channels[i]->m_index == index) {
      delete m_channels[i];
      m_channels.erase(m_channels.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

int CDeviceListItemData::CopyChannels(CDeviceChannelDataList& dest) const {
  std::lock_guard lock(m_channelLock);
  // Frees what dest still owns, so dest must be empty or hold heap objects that nobody else
  // deletes.
  DeviceChannelData_DeleteList(dest);
  DeviceChannelData_CopyList(dest, m_channels);
  return 1;
}

int CDeviceListItemData::GetChannelCount() const {
  std::lock_guard lock(m_channelLock);
  return static_cast<int>(m_channels.size());
}
