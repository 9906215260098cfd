#pragma once

#include <string>
#include <vector>

#include "foundation/DeviceRecords.h"
#include "foundation/Guid.h"
#include "foundation/Locks.h"

// One channel of a recorder as the list plug-ins keep it.
class CDeviceChannelData {
 public:
  CDeviceChannelData() = default;
  CDeviceChannelData(int index, std::string name) : m_index(index), m_name(std::move(name)) {}
  CDeviceChannelData(const CDeviceChannelData&) = default;
  CDeviceChannelData& operator=(const CDeviceChannelData&) = default;

  int m_index = -1;
  std::string m_name;
};

// Owned lists of channel records.
using CDeviceChannelDataList = std::vector<CDeviceChannelData*>;
// Appends a copy of every non-null source element, in order, without emptying `dest`; returns
// the new size of `dest`.
int DeviceChannelData_CopyList(CDeviceChannelDataList& dest, const CDeviceChannelDataList& source);
// Deletes every element from the last to the first and empties the list.
void DeviceChannelData_DeleteList(CDeviceChannelDataList& list);

// What a recorder row of the device list carries. The channel list has its own lock.
class CDeviceListItemData {
 public:
  // The alias is the address when null or empty.
  CDeviceListItemData(const GUID* device, const std::string& address, int port, const std::string& alias);
  ~CDeviceListItemData();
  CDeviceListItemData(const CDeviceListItemData&) = delete;
  CDeviceListItemData& operator=(const CDeviceListItemData&) = delete;

  // Ownership passes; null is ignored.
  void AddChannel(CDeviceChannelData* channel);
  // -1: every channel; 0 or more: the last-added record of that index; other values nothing.
  void RemoveChannel(int index);
  // Replaces dest's elements with copies of the row's channels; answers 1.
  int CopyChannels(CDeviceChannelDataList& dest) const;
  int GetChannelCount() const;

  CDeviceIdentity m_identity;
  GUID ConnectionGUID{};
  int m_connected = 0;

 private:
  mutable CCriticalSection m_channelLock;
  CDeviceChannelDataList m_channels;
};
