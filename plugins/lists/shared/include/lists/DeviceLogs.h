#pragma once

#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/DeviceRecords.h"
#include "lists/DeviceListData.h"
#include "lists/ListDateTime.h"
#include "lists/RecordArray.h"

// One device-log entry.
class CDeviceLogs {
 public:
  CDeviceLogs() = default;
  CDeviceLogs(int id, COleDateTime time, int type, bool playable, int channel, std::string channelAlias);
  void Reset() { *this = CDeviceLogs(); }

  CDeviceIdentity m_identity;  // empty for received entries; play fills the address of its copy
  int m_channel = -1;          // -1 = device-wide
  std::string m_channelAlias;
  int m_id = -1;  // row number, from 1 per request
  COleDateTime m_time{0.0, COleDateTime::invalid};
  int m_timeFlag = 0;  // 0 = time shown in square brackets (always for entries)
  int m_type = -1;     // index into the log-type texts
  int m_playable = 0;
};

enum EM_DeviceLogsColumn : int {
  LOGS_COLUMN_ID = 0,
  LOGS_COLUMN_TIME,
  LOGS_COLUMN_STATUS,
  LOGS_COLUMN_CHANNEL_ID,
  LOGS_COLUMN_CHANNEL_ALIAS,
  LOGS_COLUMN_COUNT,
};

// The log list's data: the entries of the requested recorder (at most 50000, the 500 oldest
// dropped past that), the channel copy for the name lookup, and what the cells show.
//
// Threads: AddLog on the reporting thread; everything else on the UI thread. The channel copy
// and the records each have their own lock, never held together. Type texts, channel base and
// the date-time format are set on the UI thread before rows arrive and read there only.
class CDeviceLogsStore {
 public:
  static constexpr int kMaxRows = 50000;
  static constexpr int kDropCount = 500;

  CDeviceLogsStore() = default;
  ~CDeviceLogsStore();
  CDeviceLogsStore(const CDeviceLogsStore&) = delete;
  CDeviceLogsStore& operator=(const CDeviceLogsStore&) = delete;

  // One entry of `device`; dropped unless it is the recorder the rows were cleared for.
  CListRecordArray<CDeviceLogs>::AppendResult AddLog(const GUID* device, COleDateTime time, int type, int channel,
                                                     bool playable);
  // Empties the rows for the recorder `device` (null or zero: no recorder; nothing is taken).
  bool Clear(const GUID* device) { return m_records.Clear(device); }

  void SetChannels(const CDeviceChannelDataList& source);
  // Empty for a negative channel; else the name of the last element of that index.
  std::string GetChannelName(int channel) const;

  std::string CellText(int64_t seq, int column) const;

  CListRecordArray<CDeviceLogs>& Records() { return m_records; }
  const CListRecordArray<CDeviceLogs>& Records() const { return m_records; }

  std::vector<std::string> m_typeTexts;
  int m_channelBase = 0;
  CListDateTimeFormat m_dateTime;

 private:
  CListRecordArray<CDeviceLogs> m_records{kMaxRows, kDropCount, true};
  mutable CCriticalSection m_channelLock;
  CDeviceChannelDataList m_channels;
};

// The cell text of one entry.
std::string DeviceLogs_CellText(const CDeviceLogs& entry, int column, const std::vector<std::string>& typeTexts,
                                int channelBase, const CListDateTimeFormat& format);
