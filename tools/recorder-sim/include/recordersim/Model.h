#pragma once

// What a simulated recorder holds on its disk: recorded time ranges over the past days, its
// log list, and a playback cursor that walks the recorded time from a moment on.
//
// Times are seconds since 1970 (UTC). Ranges are half-open [begin, end). The content is made
// from a seed and a "now" fixed when the model is built, so a test can predict it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace recordersim {

struct TimeRange {
  int64_t begin = 0;
  int64_t end = 0;
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// Log entry types.
enum LogType : int {
  kLogSystemStart = 1,
  kLogLogin = 2,
  kLogLoginFailed = 3,
  kLogVideoLoss = 4,
  kLogVideoRestored = 5,
  kLogMotionStart = 6,
  kLogMotionStop = 7,
  kLogRecordStart = 8,
  kLogRecordStop = 9,
  kLogPtz = 10,
};

struct LogEntry {
  int64_t time = 0;
  int type = 0;
  bool hasChannel = false;
  int channel = 0;
  bool playable = false;  // recorded video exists at that time
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

class RecordingModel {
 public:
  // days: how far back the recording reaches (0..60); channels 1..64.
  RecordingModel(int channels, int days, int64_t now, uint32_t seed);

  int64_t Now() const { return m_now; }
  int Channels() const { return m_channels; }

  // Sorted, disjoint, non-empty ranges; the last one ends at Now().
  const std::vector<TimeRange>& Ranges() const { return m_ranges; }
  bool IsRecorded(int64_t t) const;
  // Seconds of recording inside [from, to).
  int64_t RecordedSeconds(int64_t from, int64_t to) const;

  // The generated history followed by what was appended at run time, oldest first, at most
  // kMaxLogEntries (the oldest dropped).
  std::vector<LogEntry> Logs() const;
  void AppendLog(LogEntry entry);
  static constexpr size_t kMaxLogEntries = 10000;

 private:
  int m_channels;
  int64_t m_now;
  std::vector<TimeRange> m_ranges;
  mutable std::mutex m_logMutex;
  std::vector<LogEntry> m_logs;
};

// Walks recorded time from a begin moment towards an end (or the end of the recording),
// skipping the gaps between ranges. Progress is the share of recorded seconds already played.
class PlaybackCursor {
 public:
  // Fails (Valid() false, Error() says why) when no recording lies at or after begin, or the
  // end is not after begin.
  PlaybackCursor(const RecordingModel& model, int64_t begin, std::optional<int64_t> end);

  bool Valid() const { return m_error.empty(); }
  const std::string& Error() const { return m_error; }

  // Current position in seconds since 1970 (fractional while playing).
  double Position() const { return m_position; }
  // 0..100, 100 only when done.
  int Percentage() const;
  bool Done() const { return m_done; }

  // Plays `seconds` of recorded time; answers false once done.
  bool Advance(double seconds);

 private:
  std::vector<TimeRange> m_pieces;  // the recorded ranges clipped to [begin, end)
  size_t m_piece = 0;
  double m_position = 0;
  double m_played = 0;
  double m_total = 0;
  bool m_done = false;
  std::string m_error;
};

}  // namespace recordersim
