/*
 * Checks how a recorded time range becomes list rows. Recorded_CutIntoHours splits it at full
 * hours and keeps a limited number of pieces, and CRecordedStore appends the pieces as rows with
 * consecutive ids for the recorder named in Clear. The cutting tests compare formatted times, the
 * store test the bracketed cell texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lists/Recorded.h"

namespace {

// Format leaves out the time at midnight, which is why the piece boundary at midnight is expected
// as the bare date.
std::string Text(const COleDateTime& t) { return t.Format(); }

// A boundary on a full hour adds no empty piece, so 10:00-11:00 stays whole while one more second
// starts a second piece. Equal or reversed times pass through as one uncut piece; an invalid or
// zero time gives none.
TEST(RecordedCut, RangesAreCutAtEveryFullHour) {
  const COleDateTime invalid(0.0, COleDateTime::invalid);
  struct Case {
    const char* name;
    COleDateTime begin, end;
    std::vector<std::pair<std::string, std::string>> pieces;
  };
  const Case cases[] = {
      {"09:15-11:40",
       COleDateTime(2026, 3, 4, 9, 15, 0),
       COleDateTime(2026, 3, 4, 11, 40, 0),
       {{"2026-03-04 09:15:00", "2026-03-04 10:00:00"},
        {"2026-03-04 10:00:00", "2026-03-04 11:00:00"},
        {"2026-03-04 11:00:00", "2026-03-04 11:40:00"}}},
      {"10:00-11:00", COleDateTime(2026, 3, 4, 10, 0, 0), COleDateTime(2026, 3, 4, 11, 0, 0),
       {{"2026-03-04 10:00:00", "2026-03-04 11:00:00"}}},
      {"10:00-11:00:01", COleDateTime(2026, 3, 4, 10, 0, 0), COleDateTime(2026, 3, 4, 11, 0, 1),
       {{"2026-03-04 10:00:00", "2026-03-04 11:00:00"}, {"2026-03-04 11:00:00", "2026-03-04 11:00:01"}}},
      {"across midnight", COleDateTime(2026, 3, 4, 23, 30, 0), COleDateTime(2026, 3, 5, 0, 10, 0),
       {{"2026-03-04 23:30:00", "2026-03-05"}, {"2026-03-05", "2026-03-05 00:10:00"}}},
      {"equal begin and end", COleDateTime(2026, 3, 4, 10, 20, 30), COleDateTime(2026, 3, 4, 10, 20, 30),
       {{"2026-03-04 10:20:30", "2026-03-04 10:20:30"}}},
      {"end before begin", COleDateTime(2026, 3, 4, 12, 0, 0), COleDateTime(2026, 3, 4, 10, 0, 0),
       {{"2026-03-04 12:00:00", "2026-03-04 10:00:00"}}},
      {"invalid end", COleDateTime(2026, 3, 4, 10, 0, 0), invalid, {}},
      {"zero end", COleDateTime(2026, 3, 4, 10, 0, 0), COleDateTime(0.0), {}},
      {"zero begin", COleDateTime(0.0), COleDateTime(2026, 3, 4, 10, 0, 0), {}},
  };
  for (const auto& c : cases) {
    const auto pieces = Recorded_CutIntoHours(c.begin, c.end, 50000);
    // The sizes must match before the loop, which indexes both lists with the same i.
    ASSERT_EQ(pieces.size(), c.pieces.size()) << c.name;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(Text(pieces[i].begin), c.pieces[i].first) << c.name << " piece " << i;
      EXPECT_EQ(Text(pieces[i].end), c.pieces[i].second) << c.name << " piece " << i;
    }
  }
}

// From midnight to midnight there are 24 whole hours. Starting at 00:30 gives a half hour, 23
// whole hours and another half hour, 25 in all.
TEST(RecordedCut, ADayOfRecordingGives24Or25Pieces) {
  EXPECT_EQ(Recorded_CutIntoHours(COleDateTime(2026, 3, 4, 0, 0, 0), COleDateTime(2026, 3, 5, 0, 0, 0), 50000).size(),
            24u);
  EXPECT_EQ(
      Recorded_CutIntoHours(COleDateTime(2026, 3, 4, 0, 30, 0), COleDateTime(2026, 3, 5, 0, 30, 0), 50000).size(),
      25u);
}

// When the limit is reached the earliest pieces are given up, not the latest. The last piece
// begins at 12:00 on 2026-06-01, and the first kept one lies 49999 hours before it: 2083 days and
// 7 hours, which is 05:00 on 2020-09-17.
TEST(RecordedCut, ARangeOfDecadesKeepsTheLastPiecesEndingAtTheRangeEnd) {
  const COleDateTime begin(1990, 1, 1, 0, 20, 0);
  const COleDateTime end(2026, 6, 1, 12, 34, 56);
  const auto pieces = Recorded_CutIntoHours(begin, end, 50000);
  ASSERT_EQ(pieces.size(), 50000u);
  EXPECT_EQ(Text(pieces.back().end), "2026-06-01 12:34:56");
  EXPECT_EQ(Text(pieces.back().begin), "2026-06-01 12:00:00");
  EXPECT_EQ(Text(pieces[49998].begin), "2026-06-01 11:00:00");
  // Consecutive whole hours down to the first piece kept.
  for (size_t i = 1; i < pieces.size(); ++i) ASSERT_EQ(Text(pieces[i - 1].end), Text(pieces[i].begin)) << i;
  EXPECT_EQ(Text(pieces.front().begin), "2020-09-17 05:00:00");
}

// The range from 09:15 to 11:40 gives three rows, and the same range from b adds nothing because
// Clear named a.
TEST(RecordedStore, PiecesGetConsecutiveIdsOnlyForTheRequestedRecorder) {
  CRecordedStore store;
  GUID a;
  a.Data1 = 1;
  GUID b;
  b.Data1 = 2;
  store.Clear(&a);
  store.AddRecorded(&a, COleDateTime(2026, 3, 4, 9, 15, 0), COleDateTime(2026, 3, 4, 11, 40, 0));
  store.AddRecorded(&b, COleDateTime(2026, 3, 4, 9, 15, 0), COleDateTime(2026, 3, 4, 11, 40, 0));
  ASSERT_EQ(store.Records().GetCount(), 3);
  const CListRowWindow w = store.Records().GetWindow();
  EXPECT_EQ(store.CellText(w.first, RECORDED_COLUMN_ID), "1");
  EXPECT_EQ(store.CellText(w.next - 1, RECORDED_COLUMN_ID), "3");
  EXPECT_EQ(store.CellText(w.next - 1, RECORDED_COLUMN_TIME_BEGIN), "[2026-03-04 11:00:00]");
  EXPECT_EQ(store.CellText(w.next - 1, RECORDED_COLUMN_TIME_END), "[2026-03-04 11:40:00]");
  // A range of decades fills the list with its last pieces only.
  store.AddRecorded(&a, COleDateTime(1950, 1, 1, 0, 0, 0), COleDateTime(2026, 1, 1, 0, 0, 0));
  // An upper bound rather than an exact count, since trimming may leave fewer rows than the
  // maximum.
  EXPECT_LE(store.Records().GetCount(), CRecordedStore::kMaxRows);
  EXPECT_EQ(store.CellText(store.Records().GetWindow().next - 1, RECORDED_COLUMN_TIME_END), "[2026-01-01 00:00:00]");  // midnight keeps its time
}

}  // namespace
