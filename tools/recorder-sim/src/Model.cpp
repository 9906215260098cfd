/*
 * A seed drives the layout of recorded time ranges and a matching log that end at the given time,
 * and a cursor plays back a window of those ranges. The constructor adds the ranges in time order
 * without overlap, and the lookups and the cursor rely on that order. The log can grow later, so
 * reading and appending share a mutex. The cursor keeps its own clipped pieces, so gaps between
 * recordings take no playback time.
 */
#include "recordersim/Model.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace recordersim {

RecordingModel::RecordingModel(int channels, int days, int64_t now, uint32_t seed)
    : m_channels(std::clamp(channels, 1, 64)), m_now(now) {
  days = std::clamp(days, 0, 60);
  std::mt19937 rng(seed);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  // Rounds down to a UTC midnight: now 200000 with one day gives 113600, then 86400.
  const int64_t start = (now - int64_t{days} * 86400) / 86400 * 86400;
  int64_t t = start;
  while (days > 0) {
    const int64_t begin = t + pick(300, 3600);
    if (begin >= now) break;
    const int64_t end = std::min<int64_t>(begin + pick(3600, 6 * 3600), now);
    m_ranges.push_back({begin, end});
    t = end;
    if (end >= now) break;
  }
  if (m_ranges.empty() || m_ranges.back().end < now) {
    // The recorder is recording now.
    const int64_t from = m_ranges.empty() ? now - 1800 : std::max(m_ranges.back().end + 60, now - 1800);
    m_ranges.push_back({std::min(from, now - 1), now});
  }

  m_logs.push_back({start, kLogSystemStart, false, 0, false});
  for (size_t i = 0; i < m_ranges.size(); ++i) {
    const TimeRange& r = m_ranges[i];
    m_logs.push_back({r.begin, kLogRecordStart, false, 0, true});
    const int motions = pick(1, 4);
    for (int m = 0; m < motions; ++m) {
      const int64_t at = r.begin + pick(0, static_cast<int>(std::max<int64_t>(1, r.end - r.begin - 200)));
      const int ch = pick(0, m_channels - 1);
      m_logs.push_back({at, kLogMotionStart, true, ch, true});
      m_logs.push_back({std::min(at + pick(10, 120), r.end - 1), kLogMotionStop, true, ch, true});
    }
    // The last range is still being recorded, so it gets no stop entry.
    if (i + 1 < m_ranges.size()) {
      m_logs.push_back({r.end, kLogRecordStop, false, 0, false});
      if (pick(0, 3) == 0) {
        const int ch = pick(0, m_channels - 1);
        m_logs.push_back({r.end + 1, kLogVideoLoss, true, ch, false});
        m_logs.push_back({m_ranges[i + 1].begin, kLogVideoRestored, true, ch, true});
      }
    }
  }
  // Stability keeps insertion order within one second, so a restored video precedes the record
  // start. Trimming must follow the sort to drop the oldest entries.
  std::stable_sort(m_logs.begin(), m_logs.end(), [](const LogEntry& a, const LogEntry& b) { return a.time < b.time; });
  if (m_logs.size() > kMaxLogEntries) m_logs.erase(m_logs.begin(), m_logs.end() - kMaxLogEntries);
}

// Steps back from the first range that begins after t. The end is exclusive: range 100 to 200 does
// not cover 200.
bool RecordingModel::IsRecorded(int64_t t) const {
  auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), t,
                             [](int64_t v, const TimeRange& r) { return v < r.begin; });
  if (it == m_ranges.begin()) return false;
  --it;
  return t < it->end;
}

int64_t RecordingModel::RecordedSeconds(int64_t from, int64_t to) const {
  int64_t sum = 0;
  for (const TimeRange& r : m_ranges) {
    const int64_t b = std::max(r.begin, from), e = std::min(r.end, to);
    if (e > b) sum += e - b;
  }
  return sum;
}

std::vector<LogEntry> RecordingModel::Logs() const {
  std::lock_guard lock(m_logMutex);
  return m_logs;
}

void RecordingModel::AppendLog(LogEntry entry) {
  std::lock_guard lock(m_logMutex);
  m_logs.push_back(entry);
  if (m_logs.size() > kMaxLogEntries) m_logs.erase(m_logs.begin());
}

// Without an end, playback runs to the last range, which exists because the model builds at least
// one.
PlaybackCursor::PlaybackCursor(const RecordingModel& model, int64_t begin, std::optional<int64_t> end) {
  const int64_t stop = end ? *end : model.Ranges().back().end;
  if (stop <= begin) {
    m_error = end ? "end is not after begin" : "no recording at or after that time";
    return;
  }
  for (const TimeRange& r : model.Ranges()) {
    const int64_t b = std::max(r.begin, begin), e = std::min(r.end, stop);
    if (e > b) {
      m_pieces.push_back({b, e});
      m_total += static_cast<double>(e - b);
    }
  }
  if (m_pieces.empty()) {
    m_error = "no recording in that time";
    return;
  }
  m_position = static_cast<double>(m_pieces.front().begin);
}

// Stays at 99 until m_done, so 100 means finished.
int PlaybackCursor::Percentage() const {
  if (m_done) return 100;
  if (m_total <= 0) return 0;
  return std::clamp(static_cast<int>(std::floor(m_played * 100.0 / m_total)), 0, 99);
}

// With pieces 0-10 and 50-60 and the position at 8, advancing 5 uses 2, jumps to 50 and stops at
// 53.
bool PlaybackCursor::Advance(double seconds) {
  if (!Valid() || m_done) return false;
  while (seconds > 0 && m_piece < m_pieces.size()) {
    const double left = static_cast<double>(m_pieces[m_piece].end) - m_position;
    if (seconds < left) {
      m_position += seconds;
      m_played += seconds;
      return true;
    }
    seconds -= left;
    m_played += left;
    ++m_piece;
    if (m_piece < m_pieces.size()) {
      m_position = static_cast<double>(m_pieces[m_piece].begin);
    } else {
      m_position = static_cast<double>(m_pieces.back().end);
    }
  }
  if (m_piece >= m_pieces.size()) m_done = true;
  return !m_done;
}

}  // namespace recordersim
