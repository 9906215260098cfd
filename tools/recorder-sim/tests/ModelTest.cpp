/*
 * Checks the simulated recording history and the cursor that plays it back. The tests build a
 * RecordingModel from a channel count, a number of days, a fixed now and a seed, then examine its
 * ranges and logs or walk a PlaybackCursor across it. Ranges are half-open and in ascending order,
 * and the playback tests take their expected positions from the model's own ranges, not from
 * literal times.
 */
#include <gtest/gtest.h>

#include "recordersim/Model.h"

using namespace recordersim;

namespace {
constexpr int64_t kNow = 1765000000;  // a fixed "now" keeps the model predictable
}

TEST(RecordingModel, RangesAreSortedDisjointAndReachNow) {
  for (int days : {0, 1, 3, 30}) {
    SCOPED_TRACE(days);
    RecordingModel model(16, days, kNow, 7);
    const auto& ranges = model.Ranges();
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.back().end, kNow);
    // The history may reach one day further back than asked. With days at 0 there is still a
    // range, which may begin as early as kNow - 86400.
    EXPECT_GE(ranges.front().begin, kNow - int64_t{days + 1} * 86400);
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LT(ranges[i].begin, ranges[i].end);
      if (i) {
        EXPECT_LT(ranges[i - 1].end, ranges[i].begin);  // a real gap between pieces
      }
    }
    if (days >= 3) {
      EXPECT_GE(ranges.size(), 6u);
    }
  }
}

TEST(RecordingModel, SameSeedSameHistoryOtherSeedOther) {
  RecordingModel a(8, 3, kNow, 1), b(8, 3, kNow, 1), c(8, 3, kNow, 2);
  EXPECT_EQ(a.Ranges(), b.Ranges());
  EXPECT_EQ(a.Logs(), b.Logs());
  EXPECT_NE(a.Ranges(), c.Ranges());
}

TEST(RecordingModel, RecordedSecondsAndIsRecordedAgree) {
  RecordingModel model(4, 2, kNow, 3);
  const auto& r = model.Ranges();
  EXPECT_TRUE(model.IsRecorded(r[0].begin));
  EXPECT_FALSE(model.IsRecorded(r[0].end));  // half-open
  EXPECT_FALSE(model.IsRecorded(r[0].begin - 1));
  EXPECT_EQ(model.RecordedSeconds(r[0].begin, r[0].end), r[0].end - r[0].begin);
  EXPECT_EQ(model.RecordedSeconds(r[0].end, r[1].begin), 0);
  // Both ends cut into a range and the gap counts for nothing. With ranges 100 to 200 and 300 to
  // 400, asking for 110 to 305 gives 90 + 5 = 95, the same as 100 - 10 + 5.
  EXPECT_EQ(model.RecordedSeconds(r[0].begin + 10, r[1].begin + 5), r[0].end - r[0].begin - 10 + 5);
  int64_t total = 0;
  for (const auto& x : r) total += x.end - x.begin;
  // The window covers the whole history, since the last range ends at kNow.
  EXPECT_EQ(model.RecordedSeconds(0, kNow + 1), total);
}

TEST(RecordingModel, LogsAreOrderedChannelsValidAndPlayableMeansRecorded) {
  RecordingModel model(6, 3, kNow, 11);
  const auto logs = model.Logs();
  ASSERT_GT(logs.size(), 10u);
  bool motion = false;
  for (size_t i = 0; i < logs.size(); ++i) {
    const LogEntry& e = logs[i];
    if (i) {
      EXPECT_LE(logs[i - 1].time, e.time);
    }
    EXPECT_LE(e.time, kNow);
    if (e.hasChannel) {
      EXPECT_GE(e.channel, 0);
      EXPECT_LT(e.channel, 6);
    }
    if (e.playable) {
      EXPECT_TRUE(model.IsRecorded(e.time)) << i;
    }
    motion = motion || e.type == kLogMotionStart;
  }
  EXPECT_TRUE(motion);
}

TEST(RecordingModel, AppendedLogsAreKeptUpToTheCap) {
  RecordingModel model(2, 0, kNow, 1);
  const size_t before = model.Logs().size();
  model.AppendLog({kNow + 1, kLogLogin, false, 0, false});
  auto logs = model.Logs();
  ASSERT_EQ(logs.size(), before + 1);
  EXPECT_EQ(logs.back().type, kLogLogin);
  // Five more entries than the cap are appended on top of those already there, so the oldest must
  // go. The last i is kMaxLogEntries + 4, which gives the time expected below.
  for (size_t i = 0; i < RecordingModel::kMaxLogEntries + 5; ++i) {
    model.AppendLog({kNow + 2 + static_cast<int64_t>(i), kLogPtz, true, 1, true});
  }
  logs = model.Logs();
  EXPECT_EQ(logs.size(), RecordingModel::kMaxLogEntries);
  EXPECT_EQ(logs.back().time, kNow + 2 + static_cast<int64_t>(RecordingModel::kMaxLogEntries) + 4);
}

TEST(Playback, WalksRecordedTimeSkippingGapsToCompletion) {
  RecordingModel model(4, 2, kNow, 5);
  const auto& r = model.Ranges();
  ASSERT_GE(r.size(), 3u);
  // From inside the gap before the second range to ten seconds into the third.
  const int64_t begin = r[0].end + 1;
  const int64_t end = r[2].begin + 10;
  PlaybackCursor cursor(model, begin, end);
  ASSERT_TRUE(cursor.Valid()) << cursor.Error();
  EXPECT_EQ(cursor.Position(), static_cast<double>(r[1].begin));  // begins where recording does
  EXPECT_EQ(cursor.Percentage(), 0);
  // Time to play, not time spanned: the whole second range plus ten seconds of the third, without
  // the gap between them.
  const double total = static_cast<double>(r[1].end - r[1].begin + 10);
  int last = 0;
  int steps = 0;
  // Seven steps cover 7 / 7.5, about 93 percent. The eighth would pass the end, so it stops there
  // and returns false, which leaves steps at 7.
  while (cursor.Advance(total / 7.5)) {
    ++steps;
    EXPECT_GE(cursor.Percentage(), last);
    EXPECT_LT(cursor.Percentage(), 100);
    EXPECT_TRUE(model.IsRecorded(static_cast<int64_t>(cursor.Position())));
    last = cursor.Percentage();
  }
  EXPECT_EQ(steps, 7);
  EXPECT_TRUE(cursor.Done());
  EXPECT_EQ(cursor.Percentage(), 100);
  EXPECT_EQ(cursor.Position(), static_cast<double>(end));
  EXPECT_FALSE(cursor.Advance(1));
}

TEST(Playback, CrossesIntoTheNextRangeAtItsBegin) {
  RecordingModel model(4, 2, kNow, 5);
  const auto& r = model.Ranges();
  PlaybackCursor cursor(model, r[0].end - 2, std::nullopt);
  ASSERT_TRUE(cursor.Valid());
  ASSERT_TRUE(cursor.Advance(3));  // two seconds left in the first range, one into the next
  EXPECT_EQ(cursor.Position(), static_cast<double>(r[1].begin + 1));
}

TEST(Playback, RefusesTimesWithoutRecording) {
  RecordingModel model(4, 1, kNow, 5);
  const auto& r = model.Ranges();
  struct Case {
    int64_t begin;
    std::optional<int64_t> end;
  } cases[] = {
      {kNow, std::nullopt},                 // at the end of the recording
      {kNow + 100, std::nullopt},           // in the future
      {r[0].begin + 10, r[0].begin + 10},   // empty range
      {r[0].begin + 10, r[0].begin},        // end before begin
      {r[0].end, r[1].begin},               // only a gap
      {0, r[0].begin},                      // before any recording
  };
  // A refused cursor has to give a reason and must not advance, even if the caller skips the Valid
  // check.
  for (const Case& c : cases) {
    PlaybackCursor cursor(model, c.begin, c.end);
    EXPECT_FALSE(cursor.Valid()) << c.begin;
    EXPECT_FALSE(cursor.Error().empty());
    EXPECT_FALSE(cursor.Advance(1));
  }
}
