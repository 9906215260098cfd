/*
 * Stores log rows together with a private copy of the channel names, and renders the cells of a
 * row. AddLog looks the name up and stores it in the row, so a later SetChannels changes the names
 * of new rows but not of existing ones. The channel list has its own lock, which GetChannelName
 * releases before the record array is entered.
 */
#include "lists/DeviceLogs.h"

#include <mutex>

#include "lists/ListCells.h"

CDeviceLogs::CDeviceLogs(int id, COleDateTime time, int type, bool playable, int channel, std::string channelAlias)
    : m_channel(channel),
      m_channelAlias(std::move(channelAlias)),
      m_id(id),
      m_time(time),
      m_type(type),
      m_playable(playable ? 1 : 0) {}

CDeviceLogsStore::~CDeviceLogsStore() {
  std::lock_guard lock(m_channelLock);
  DeviceChannelData_DeleteList(m_channels);
}

CListRecordArray<CDeviceLogs>::AppendResult CDeviceLogsStore::AddLog(const GUID* device, COleDateTime time, int type,
                                                                     int channel, bool playable) {
  // The name lookup takes the channel lock alone, before the records lock.
  std::string name = GetChannelName(channel);
  return m_records.Append(device, [&](int id) {
    // The name is moved into the row, so this callback is good for a single call.
    return std::make_unique<CDeviceLogs>(id, time, type, playable, channel, std::move(name));
  });
}

void CDeviceLogsStore::SetChannels(const CDeviceChannelDataList& source) {
  std::lock_guard lock(m_channelLock);
  // Old entries are freed and new ones copied under one lock, so a lookup sees either the whole
  // old list or the whole new one.
  DeviceChannelData_DeleteList(m_channels);
  DeviceChannelData_CopyList(m_channels, source);
}

std::string CDeviceLogsStore::GetChannelName(int channel) const {
  if (channel < 0) return {};
  std::lock_guard lock(m_channelLock);
  // With duplicate indexes the entry added last wins. Null needs no check, because
  // DeviceChannelData_CopyList skips null entries when SetChannels fills the list.
  for (size_t i = m_channels.size(); i-- > 0;) {
    if (m_channels[i]->m_index == channel) return m_channels[i]->m_name;
  }
  return {};
}

std::string CDeviceLogsStore::CellText(int64_t seq, int column) const {
  std::string text;
  m_records.WithRecord(seq, [&](const CDeviceLogs& entry) {
    text = DeviceLogs_CellText(entry, column, m_typeTexts, m_channelBase, m_dateTime);
  });
  return text;
}

std::string DeviceLogs_CellText(const CDeviceLogs& entry, int column, const std::vector<std::string>& typeTexts,
                                int channelBase, const CListDateTimeFormat& format) {
  switch (column) {
    case LOGS_COLUMN_ID:
      return std::to_string(entry.m_id);
    case LOGS_COLUMN_TIME:
      return ListCell_TimeText(entry.m_time, entry.m_timeFlag, format);
    case LOGS_COLUMN_STATUS:
      return ListCell_TypeText(entry.m_type, typeTexts);
    case LOGS_COLUMN_CHANNEL_ID:
      return ListCell_ChannelText(entry.m_channel, channelBase);
    case LOGS_COLUMN_CHANNEL_ALIAS:
      return entry.m_channelAlias;
    default:
      return {};
  }
}
