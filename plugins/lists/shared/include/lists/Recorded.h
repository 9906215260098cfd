#pragma once

#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/DeviceRecords.h"
#include "lists/ListDateTime.h"
#include "lists/RecordArray.h"

// One piece (at most one clock hour) of a recorded range.
class CRecorded {
 public:
  CRecorded() = default;
  CRecorded(int id, COleDateTime begin, COleDateTime end) : m_id(id), m_begin(begin), m_end(end) {}
  void Reset() { *this = CRecorded(); }
  // Begin and end both valid and not zero.
  bool IsPlayable() const;

  CDeviceIdentity m_identity;  // empty for received rows; play fills the address of its copy
  int m_channel = -1;          // always the whole device
  std::string m_channelAlias;
  int m_id = -1;
  COleDateTime m_begin{0.0, COleDateTime::invalid};
  COleDateTime m_end{0.0, COleDateTime::invalid};
  int m_timeFlag = 0;  // 0 = both times in square brackets (always)
};

enum EM_RecordedColumn : int {
  RECORDED_COLUMN_ID = 0,
  RECORDED_COLUMN_TIME_BEGIN,
  RECORDED_COLUMN_TIME_END,
  RECORDED_COLUMN_COUNT,
};

struct CRecordedPiece {
  COleDateTime begin;
  COleDateTime end;
};

// A range cut at every full hour: the piece up to the first full hour after the begin, one
// piece per whole hour, then the rest. A range whose end is not later than its begin is one
// piece. Nothing for an invalid or zero begin or end. Of a longer range only the last
// `maxPieces` pieces are made (the ones a list of that many rows keeps), so a range of decades
// costs no more than a full list.
std::vector<CRecordedPiece> Recorded_CutIntoHours(const COleDateTime& begin, const COleDateTime& end,
                                                  int maxPieces);

// The recorded list's data: the pieces of the requested recorder's ranges, at most 50000, the
// 500 oldest dropped past that. AddRecorded runs on the reporting thread, the rest on the UI
// thread (as CDeviceLogsStore).
class CRecordedStore {
 public:
  static constexpr int kMaxRows = 50000;
  static constexpr int kDropCount = 500;

  CListRecordArray<CRecorded>::AppendResult AddRecorded(const GUID* device, const COleDateTime& begin,
                                                        const COleDateTime& end);
  bool Clear(const GUID* device) { return m_records.Clear(device); }
  std::string CellText(int64_t seq, int column) const;

  CListRecordArray<CRecorded>& Records() { return m_records; }
  const CListRecordArray<CRecorded>& Records() const { return m_records; }

  CListDateTimeFormat m_dateTime;

 private:
  CListRecordArray<CRecorded> m_records{kMaxRows, kDropCount, true};
};

std::string Recorded_CellText(const CRecorded& row, int column, const CListDateTimeFormat& format);
