/*
 * Cuts a recorded time span at the full hours and stores each piece as a row of its own.
 * AddRecorded checks the device, lets Recorded_CutIntoHours compute the pieces and appends them in
 * one call. The cutting is done in whole seconds since 1970, with helpers that convert dates to
 * seconds and back. The outer ends keep the caller's own values, so they don't pass through that
 * conversion.
 */
#include "lists/Recorded.h"

#include <cmath>

#include "lists/ListCells.h"

namespace {

constexpr int64_t kHour = 3600;

// Civil days since 1970-01-01 (proleptic Gregorian) and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years run from March here, which puts the leap day last. 2026-01-15 counts as year 2025 with
  // day of year (153 * 10 + 2) / 5 + 14 = 320.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0, so 9 is December and 10 is January, which the lines below map
  // back and give the next year's number.
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool ToSeconds(const COleDateTime& t, int64_t& out) {
  COleDateTime::Parts p;
  if (!t.GetParts(p)) return false;
  out = DaysFromCivil(p.year, p.month, p.day) * 86400 + p.hour * 3600 + p.minute * 60 + p.second;
  return true;
}

COleDateTime FromSeconds(int64_t s) {
  // Rounds down to the earlier day, so the rest stays within 0 to 86399: -1 second is day -1 with
  // rest 86399.
  const int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  const int64_t rest = s - days * 86400;
  int y = 0, m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  return COleDateTime(y, m, d, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60),
                      static_cast<int>(rest % 60));
}

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

bool CRecorded::IsPlayable() const {
  // A date value of 0 counts as not set, even when its status is valid.
  return m_begin.IsValid() && m_begin.m_dt != 0.0 && m_end.IsValid() && m_end.m_dt != 0.0;
}

std::vector<CRecordedPiece> Recorded_CutIntoHours(const COleDateTime& begin, const COleDateTime& end,
                                                  int maxPieces) {
  std::vector<CRecordedPiece> out;
  if (!begin.IsValid() || begin.m_dt == 0.0 || !end.IsValid() || end.m_dt == 0.0 || maxPieces <= 0) return out;
  int64_t b = 0, e = 0;
  if (!ToSeconds(begin, b) || !ToSeconds(end, e)) return out;
  // A span that doesn't run forward by at least a second is kept as one uncut piece.
  if (e <= b) {
    out.push_back({begin, end});
    return out;
  }
  // The next full hour strictly after b, so a begin at 10:00:00 gives 11:00:00 and the first piece
  // is never empty. From 10:20 to 12:30 it is 11:00, and the count is 1 + (5400 + 3599) / 3600 = 3
  // pieces: to 11:00, to 12:00 and to 12:30.
  const int64_t firstHour = (FloorDiv(b, kHour) + 1) * kHour;
  // Pieces: [b, firstHour], then one per hour from firstHour; the last one ends at e.
  const int64_t count = e <= firstHour ? 1 : 1 + (e - firstHour + kHour - 1) / kHour;
  // Over the limit the oldest pieces are left out: of 10 pieces with a limit of 4, the loop starts
  // at k = 6.
  const int64_t skip = count > maxPieces ? count - maxPieces : 0;
  out.reserve(static_cast<size_t>(count - skip));
  for (int64_t k = skip; k < count; ++k) {
    const int64_t pieceBegin = k == 0 ? b : firstHour + (k - 1) * kHour;
    const int64_t nextHour = k == 0 ? firstHour : pieceBegin + kHour;
    const bool last = k == count - 1;
    CRecordedPiece piece;
    piece.begin = k == 0 ? begin : FromSeconds(pieceBegin);
    piece.end = last || nextHour >= e ? end : FromSeconds(nextHour);
    out.push_back(piece);
  }
  return out;
}

CListRecordArray<CRecorded>::AppendResult CRecordedStore::AddRecorded(const GUID* device, const COleDateTime& begin,
                                                                      const COleDateTime& end) {
  if (device == nullptr || !(*device == m_records.GetSource())) {
    return CListRecordArray<CRecorded>::APPEND_DROPPED;  // cut nothing for rows that are dropped anyway
  }
  const std::vector<CRecordedPiece> pieces = Recorded_CutIntoHours(begin, end, kMaxRows);
  if (pieces.empty()) return CListRecordArray<CRecorded>::APPEND_DROPPED;
  return m_records.AppendMany(device, static_cast<int64_t>(pieces.size()), [&](int64_t i, int id) {
    return std::make_unique<CRecorded>(id, pieces[static_cast<size_t>(i)].begin, pieces[static_cast<size_t>(i)].end);
  });
}

std::string CRecordedStore::CellText(int64_t seq, int column) const {
  std::string text;
  m_records.WithRecord(seq, [&](const CRecorded& row) { text = Recorded_CellText(row, column, m_dateTime); });
  return text;
}

std::string Recorded_CellText(const CRecorded& row, int column, const CListDateTimeFormat& format) {
  switch (column) {
    case RECORDED_COLUMN_ID:
      return std::to_string(row.m_id);
    case RECORDED_COLUMN_TIME_BEGIN:
      return ListCell_TimeText(row.m_begin, row.m_timeFlag, format);
    case RECORDED_COLUMN_TIME_END:
      return ListCell_TimeText(row.m_end, row.m_timeFlag, format);
    default:
      return {};
  }
}
