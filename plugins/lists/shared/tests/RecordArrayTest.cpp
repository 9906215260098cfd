/*
 * Checks the row storage behind the lists: rows appended with running ids, trimming in blocks, the
 * single pending update, and the filter by requested device. A window is a half-open range of
 * sequence numbers, so next - 1 is the newest row and first the oldest one kept. The planner tests
 * compare two such windows, and the store tests read cells through them, at the end with a second
 * thread appending. A per-device store takes rows after Clear has named the device, so those tests
 * call Clear first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "lists/DeviceLogs.h"
#include "lists/RecordArray.h"

namespace {

struct Row {
  int id = 0;
};

GUID Device(uint32_t n) {
  GUID g;
  g.Data1 = n;
  return g;
}

// The eleventh append exceeds the maximum of 10 and drops the oldest 3, leaving 11 - 3 = 8 rows
// with sequence numbers 3 to 10. Ids start at 1 and sequence numbers at 0, so sequence 10 carries
// id 11.
TEST(ListRecordArray, TrimsPastTheMaximumAndCountsIds) {
  CListRecordArray<Row> rows(10, 3, false);
  for (int i = 0; i < 11; ++i) rows.Append(nullptr, [](int id) { return std::make_unique<Row>(Row{id}); });
  EXPECT_EQ(rows.GetCount(), 8);
  const CListRowWindow w = rows.GetWindow();
  EXPECT_EQ(w.first, 3);
  EXPECT_EQ(w.next, 11);
  Row newest;
  ASSERT_TRUE(rows.CopyRecord(w.next - 1, newest));
  EXPECT_EQ(newest.id, 11);
  EXPECT_FALSE(rows.CopyRecord(2, newest));  // dropped
  rows.Clear();
  EXPECT_EQ(rows.GetIdCounter(), 0);
  EXPECT_EQ(rows.GetCount(), 0);
  rows.Append(nullptr, [](int id) { return std::make_unique<Row>(Row{id}); });
  // The position is taken from the window again because Clear restarts the ids, which says nothing
  // about where the sequence numbers go on.
  ASSERT_TRUE(rows.CopyRecord(rows.GetWindow().next - 1, newest));
  EXPECT_EQ(newest.id, 1);
}

// APPEND_POST asks for a notification and APPEND_ADDED means one is already outstanding, so a
// burst of 51 rows posts once. TakeUpdate ends the pending state, and the next append posts again.
TEST(ListRecordArray, OneUpdateIsPendingUntilTaken) {
  CListRecordArray<Row> rows(100, 10, false);
  auto make = [](int id) { return std::make_unique<Row>(Row{id}); };
  EXPECT_EQ(rows.Append(nullptr, make), (CListRecordArray<Row>::APPEND_POST));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(rows.Append(nullptr, make), (CListRecordArray<Row>::APPEND_ADDED));
  const CListRowWindow w = rows.TakeUpdate();
  EXPECT_EQ(w.Count(), 51);  // the update carries the latest count
  EXPECT_EQ(rows.Append(nullptr, make), (CListRecordArray<Row>::APPEND_POST));
  EXPECT_FALSE(rows.Clear());  // still pending
}

// Clear with a device both empties the array and selects whose rows are accepted. Dropped rows use
// up no id, so after the switch to b the count and the id counter are both 1.
TEST(ListRecordArray, PerSourceArrayTakesOnlyTheRequestedDevice) {
  CListRecordArray<Row> rows(100, 10, true);
  auto make = [](int id) { return std::make_unique<Row>(Row{id}); };
  const GUID a = Device(1), b = Device(2);
  EXPECT_EQ(rows.Append(&a, make), (CListRecordArray<Row>::APPEND_DROPPED));  // nothing requested yet
  rows.Clear(&a);
  EXPECT_NE(rows.Append(&a, make), (CListRecordArray<Row>::APPEND_DROPPED));
  EXPECT_EQ(rows.Append(&b, make), (CListRecordArray<Row>::APPEND_DROPPED));
  EXPECT_EQ(rows.Append(nullptr, make), (CListRecordArray<Row>::APPEND_DROPPED));
  rows.Clear(&b);
  EXPECT_EQ(rows.Append(&a, make), (CListRecordArray<Row>::APPEND_DROPPED));  // a late row of a
  EXPECT_NE(rows.Append(&b, make), (CListRecordArray<Row>::APPEND_DROPPED));
  EXPECT_EQ(rows.GetCount(), 1);
  EXPECT_EQ(rows.GetIdCounter(), 1);
}

// Inserted is the growth of next and removed the growth of first: from {0, 50000} to {500, 50001}
// gives 1 and 500. When no shown row survives and new ones exist, a reset replaces both counts.
TEST(ListRows, PlanAnnouncesRowsOnTopAndDropsAtTheBottom) {
  struct Case {
    CListRowWindow shown, now;
    bool reset;
    int64_t inserted, removed;
  };
  const Case cases[] = {
      {{0, 0}, {0, 5}, false, 5, 0},
      {{0, 5}, {0, 8}, false, 3, 0},
      {{0, 50000}, {500, 50001}, false, 1, 500},
      {{0, 5}, {5, 5}, false, 0, 5},    // cleared, nothing new
      {{0, 5}, {5, 9}, true, 0, 0},     // cleared, then new rows
      {{0, 5}, {0, 5}, false, 0, 0},
      {{0, 0}, {3, 3}, false, 0, 0},
  };
  for (const auto& c : cases) {
    const CListRowChange change = ListRows_PlanChange(c.shown, c.now);
    EXPECT_EQ(change.reset, c.reset) << c.shown.next << " " << c.now.first << " " << c.now.next;
    EXPECT_EQ(change.inserted, c.inserted) << c.now.next;
    EXPECT_EQ(change.removed, c.removed) << c.now.first;
  }
}

// One row past 50000 drops the oldest 500, so 50001 - 500 = 49501 stay and the bottom row has id
// 501.
TEST(DeviceLogsStore, FiftyThousandAndOneEntriesLeave49501NewestOnTop) {
  CDeviceLogsStore store;
  const GUID a = Device(7);
  store.Clear(&a);
  const COleDateTime t(2026, 1, 2, 3, 4, 5);
  for (int i = 0; i < 50001; ++i) store.AddLog(&a, t, i % 5, -1, true);
  EXPECT_EQ(store.Records().GetCount(), 49501);
  const CListRowWindow w = store.Records().GetWindow();
  EXPECT_EQ(store.CellText(w.next - 1, LOGS_COLUMN_ID), "50001");  // row 0
  EXPECT_EQ(store.CellText(w.first, LOGS_COLUMN_ID), "501");       // the bottom row
}

TEST(DeviceLogsStore, ChannelNameComesFromTheChannelCopy) {
  CDeviceLogsStore store;
  CDeviceChannelDataList channels;
  channels.push_back(new CDeviceChannelData(0, "Gate"));
  channels.push_back(new CDeviceChannelData(2, "Yard"));
  channels.push_back(new CDeviceChannelData(2, "Yard 2"));
  store.SetChannels(channels);
  // Deleted before the lookups, so the names below must come from the store's own copy.
  DeviceChannelData_DeleteList(channels);
  EXPECT_EQ(store.GetChannelName(0), "Gate");
  EXPECT_EQ(store.GetChannelName(2), "Yard 2");  // the last of that index
  EXPECT_EQ(store.GetChannelName(1), "");
  EXPECT_EQ(store.GetChannelName(-1), "");
  const GUID a = Device(1);
  store.Clear(&a);
  // The base shifts the displayed number but not the name lookup: channel 2 shows as 3 and still
  // finds the alias of index 2. Channel -1 shows an empty cell.
  store.m_channelBase = 1;
  store.AddLog(&a, COleDateTime(2026, 1, 2, 3, 4, 5), 0, 2, false);
  store.AddLog(&a, COleDateTime(2026, 1, 2, 3, 4, 6), 0, -1, true);
  const CListRowWindow w = store.Records().GetWindow();
  EXPECT_EQ(store.CellText(w.first, LOGS_COLUMN_CHANNEL_ID), "3");
  EXPECT_EQ(store.CellText(w.first, LOGS_COLUMN_CHANNEL_ALIAS), "Yard 2");
  EXPECT_EQ(store.CellText(w.first + 1, LOGS_COLUMN_CHANNEL_ID), "");
  EXPECT_EQ(store.CellText(w.first + 1, LOGS_COLUMN_TIME), "[2026-01-02 03:04:06]");
}

// Rows arrive on a reporting thread while this thread reads cells and clears the list; run
// under ThreadSanitizer too.
TEST(DeviceLogsStore, ReportingThreadAddsWhileTheUiThreadReadsAndClears) {
  CDeviceLogsStore store;
  const GUID a = Device(3);
  store.Clear(&a);
  std::atomic<bool> stop{false};
  std::atomic<int> added{0};
  std::thread reporter([&] {
    const COleDateTime t(2026, 5, 6, 7, 8, 9);
    int i = 0;
    while (!stop.load()) {
      store.AddLog(&a, t, i % 7, i % 4 - 1, i % 2 == 0);
      added = ++i;
    }
  });
  // The reads begin once rows flow and go on while many more arrive.
  while (added.load() < 100) std::this_thread::yield();
  CDeviceChannelDataList channels;
  channels.push_back(new CDeviceChannelData(1, "One"));
  int reads = 0;
  // Both conditions must be met before the loop ends, so a slow reporter still gets 20000 rows in.
  for (int round = 0; round < 200 || added.load() < 20000; ++round) {
    const CListRowWindow w = store.Records().TakeUpdate();
    // Reads at most the 19 newest rows of a window that may already be out of date, as the
    // reporter keeps appending.
    for (int64_t seq = w.next - 1; seq >= w.first && seq > w.next - 20; --seq) {
      for (int column = 0; column < LOGS_COLUMN_COUNT; ++column) reads += !store.CellText(seq, column).empty();
    }
    CDeviceLogs copy;
    store.Records().CopyRecord(w.next - 1, copy);
    if (round % 20 == 0) {
      store.Clear(&a);
      store.SetChannels(channels);
    }
  }
  // The reporter uses the store and the locals by reference, so it is joined before they go away
  // and before the final window is read.
  stop = true;
  reporter.join();
  DeviceChannelData_DeleteList(channels);
  EXPECT_GT(reads, 0);
  // Ids restart after every clearing and stay consecutive: the newest id is the count of rows
  // added since the last clearing.
  const CListRowWindow w = store.Records().GetWindow();
  // The last round may have cleared the list with no row added since; next - 1 would then name no
  // row.
  if (w.Count() > 0) {
    EXPECT_EQ(store.CellText(w.next - 1, LOGS_COLUMN_ID), std::to_string(store.Records().GetIdCounter()));
  }
}

}  // namespace
