#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/DeviceRecords.h"
#include "foundation/Guid.h"
#include "lists/ListDateTime.h"
#include "lists/RecordArray.h"

// One device event row.
class CDeviceEvent {
 public:
  CDeviceEvent() = default;
  CDeviceEvent(int id, COleDateTime::DATE time, COleDateTime::DateTimeStatus timeStatus, bool timeFlag, int type,
               const std::string& memo, bool playable);
  CDeviceEvent(int id, COleDateTime::DATE time, COleDateTime::DateTimeStatus timeStatus, bool timeFlag, int type,
               const std::string& memo, bool playable, const GUID* device, const std::string& address, int port,
               const std::string& alias);
  CDeviceEvent(int id, COleDateTime::DATE time, COleDateTime::DateTimeStatus timeStatus, bool timeFlag, int type,
               const std::string& memo, bool playable, const GUID* device, const std::string& address, int port,
               const std::string& alias, int channel, const std::string& channelAlias);

  CDeviceIdentity m_identity;  // alias = address when empty
  int m_channel = -1;          // -1 = device-wide
  std::string m_channelAlias;
  GUID m_device{};
  int m_id = -1;  // the host's row number
  COleDateTime m_time{0.0, COleDateTime::invalid};
  int m_timeFlag = 0;  // 0 = time shown in square brackets
  int m_type = -1;     // index into the event-type texts
  std::string m_memo;
  int m_playable = 0;
};

enum EM_DeviceEventColumn : int {
  EVENT_COLUMN_ID = 0,
  EVENT_COLUMN_TIME,
  EVENT_COLUMN_STATUS,
  EVENT_COLUMN_CHANNEL_ID,
  EVENT_COLUMN_CHANNEL_ALIAS,
  EVENT_COLUMN_DEVICE,
  EVENT_COLUMN_MEMO,
  EVENT_COLUMN_COUNT,
};

inline constexpr int kDeviceEventTypeCount = 15;

// The event list's data: at most 5000 rows, the 500 oldest dropped past that. UI thread only
// (the records lock still guards the array, as for the other lists).
class CDeviceEventStore {
 public:
  static constexpr int kMaxRows = 5000;
  static constexpr int kDropCount = 500;

  // Ownership passes; null does nothing.
  CListRecordArray<CDeviceEvent>::AppendResult AddEvent(std::unique_ptr<CDeviceEvent> event);
  std::string CellText(int64_t seq, int column) const;

  CListRecordArray<CDeviceEvent>& Records() { return m_records; }
  const CListRecordArray<CDeviceEvent>& Records() const { return m_records; }

  std::vector<std::string> m_typeTexts;
  int m_channelBase = 0;
  CListDateTimeFormat m_dateTime;

 private:
  CListRecordArray<CDeviceEvent> m_records{kMaxRows, kDropCount, false};
};

std::string DeviceEvent_CellText(const CDeviceEvent& row, int column, const std::vector<std::string>& typeTexts,
                                 int channelBase, const CListDateTimeFormat& format);
