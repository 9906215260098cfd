/*
 * Builds device event rows, keeps them in a store and renders their cells as text. The
 * constructors chain, the longer ones adding first the device part and then the channel part, so
 * an event without a device or channel keeps the defaults of those fields. The store's CellText
 * finds a row by sequence number and passes it to DeviceEvent_CellText with the store's type
 * texts, channel base and date format.
 */
#include "lists/DeviceEvent.h"

#include "lists/ListCells.h"

CDeviceEvent::CDeviceEvent(int id, COleDateTime::DATE time, COleDateTime::DateTimeStatus timeStatus, bool timeFlag,
                           int type, const std::string& memo, bool playable)
    : m_id(id),
      m_time(time, timeStatus),
      m_timeFlag(timeFlag ? 1 : 0),
      m_type(type),
      m_memo(memo),
      m_playable(playable ? 1 : 0) {}

CDeviceEvent::CDeviceEvent(int id, COleDateTime::DATE time, COleDateTime::DateTimeStatus timeStatus, bool timeFlag,
                           int type, const std::string& memo, bool playable, const GUID* device,
                           const std::string& address, int port, const std::string& alias)
    : CDeviceEvent(id, time, timeStatus, timeFlag, type, memo, playable) {
  m_identity = CDeviceIdentity(address, port, alias, -1);
  m_device = device != nullptr ? *device : GUID_NULL;
}

CDeviceEvent::CDeviceEvent(int id, COleDateTime::DATE time, COleDateTime::DateTimeStatus timeStatus, bool timeFlag,
                           int type, const std::string& memo, bool playable, const GUID* device,
                           const std::string& address, int port, const std::string& alias, int channel,
                           const std::string& channelAlias)
    : CDeviceEvent(id, time, timeStatus, timeFlag, type, memo, playable, device, address, port, alias) {
  m_channel = channel;
  m_channelAlias = channelAlias;
}

CListRecordArray<CDeviceEvent>::AppendResult CDeviceEventStore::AddEvent(std::unique_ptr<CDeviceEvent> event) {
  if (!event) return CListRecordArray<CDeviceEvent>::APPEND_DROPPED;
  // The id offered by Append is ignored, since the event already carries its own. Ownership moves
  // only when the callback runs; if it doesn't, the event is destroyed with the parameter.
  return m_records.Append(nullptr, [&](int) { return std::move(event); });
}

std::string CDeviceEventStore::CellText(int64_t seq, int column) const {
  std::string text;
  // The text is built inside the callback, while the row is at hand. If no row is passed in, the
  // text stays empty.
  m_records.WithRecord(seq, [&](const CDeviceEvent& row) {
    text = DeviceEvent_CellText(row, column, m_typeTexts, m_channelBase, m_dateTime);
  });
  return text;
}

std::string DeviceEvent_CellText(const CDeviceEvent& row, int column, const std::vector<std::string>& typeTexts,
                                 int channelBase, const CListDateTimeFormat& format) {
  switch (column) {
    case EVENT_COLUMN_ID:
      return std::to_string(row.m_id);
    case EVENT_COLUMN_TIME:
      return ListCell_TimeText(row.m_time, row.m_timeFlag, format);
    case EVENT_COLUMN_STATUS:
      return ListCell_TypeText(row.m_type, typeTexts);
    case EVENT_COLUMN_CHANNEL_ID:
      return ListCell_ChannelText(row.m_channel, channelBase);
    case EVENT_COLUMN_CHANNEL_ALIAS:
      return row.m_channelAlias;
    case EVENT_COLUMN_DEVICE:
      return row.m_identity.m_alias;
    case EVENT_COLUMN_MEMO:
      return row.m_memo;
    default:
      return {};
  }
}
