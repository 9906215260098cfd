// The device report records, their pool and the event rows they become (Qt-free).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/DeviceCallbackData.h"

namespace {

// Feeds one record of each known type to EventRow_FromRecord and compares the row field by field.
// Codes pass through as the row's type for 0x10002 and 0x10004, while the other record types have
// a fixed one, such as 12 for 0x40001.
TEST(EventRows, EachRecordTypeGivesItsSlotTypeAndMemo) {
  struct Case {
    int recordType;
    int code, percentage, completion;
    const char* text;
    int slot, type;
    const char* memo;  // null: no memo
    bool playable;
  } cases[] = {
      {0x10001, -1, -1, 0, "login refused", 4, 0, "login refused", false},
      {0x10002, 5, -1, 0, "", 4, 5, nullptr, false},
      {0x10004, 7, -1, 0, "", 3, 7, nullptr, true},
      {0x40001, -1, -1, 0, "stream lost", 4, 12, "stream lost", false},
      {0x40002, -1, 45, 0, "", 4, 13, "45 %", false},
      {0x40004, -1, -1, 1, "", 4, 14, "1", false},
      {0x40004, -1, -1, 0x100, "", 4, 14, "0", false},  // the low byte only
  };
  int counter = 0;
  const COleDateTime now(2024, 3, 4, 5, 6, 7);
  for (const Case& c : cases) {
    CDeviceCallbackData record;
    record.m_type = c.recordType;
    record.m_code = c.code;
    record.m_percentage = c.percentage;
    record.m_completion = c.completion;
    record.m_text = c.text;
    record.m_channel = 2;
    record.m_channelName = "Door";
    record.m_identity.m_address = "10.0.0.5";
    record.m_identity.m_port = 8000;
    const std::optional<CEventRow> row = EventRow_FromRecord(record, counter, now);
    // The assertion ends the test here when no row came back, since the lines below dereference
    // the optional.
    ASSERT_TRUE(row) << c.recordType;
    EXPECT_EQ(row->slot, c.slot) << c.recordType;
    EXPECT_EQ(row->type, c.type) << c.recordType;
    EXPECT_EQ(row->playable, c.playable) << c.recordType;
    EXPECT_EQ(row->memo.has_value(), c.memo != nullptr) << c.recordType;
    if (c.memo != nullptr && row->memo) {
      EXPECT_EQ(*row->memo, c.memo);
    }
    // Every record carries channel 2, but only the row of slot 3 keeps it; a row of slot 4 must
    // show -1.
    EXPECT_EQ(row->channel, c.slot == 3 ? 2 : -1);
    EXPECT_EQ(row->address, "10.0.0.5");
    EXPECT_EQ(row->time, now);
  }
  // The counter is shared by all calls and moves by one per row made, so seven cases leave it at
  // 7.
  EXPECT_EQ(counter, 7);
  CDeviceCallbackData unknown;
  unknown.m_type = 0x12345;
  EXPECT_FALSE(EventRow_FromRecord(unknown, counter, now));
  EXPECT_EQ(counter, 7);  // no row, no number
}

// Walks the pool through push, take and reuse on one thread. A push answers the type of the record
// it stored, which is the value TakeData is then asked for.
TEST(EventRows, ThePoolHandsOutTheOldestRecordOfATypeAndReusesHandledOnes) {
  CDeviceCallbackDataProcessor pool;
  const GUID a = Guid_NewRandom();
  EXPECT_EQ(pool.PushDeviceStatus(&a, "x", 1, "A", 1), 0x10002);
  EXPECT_EQ(pool.PushDeviceStatus(&a, "x", 1, "A", 5), 0x10002);
  EXPECT_EQ(pool.PushDeviceError(&a, "x", 1, "A", "boom"), 0x10001);
  EXPECT_EQ(pool.GetPoolSize(), 3);
  CDeviceCallbackData out;
  // Two 0x10002 records wait with codes 1 and 5; they must come out in that order, and the 0x10001
  // record between the calls must not be handed out for this type.
  ASSERT_TRUE(pool.TakeData(0x10002, out));
  EXPECT_EQ(out.m_code, 1);
  ASSERT_TRUE(pool.TakeData(0x10002, out));
  EXPECT_EQ(out.m_code, 5);
  EXPECT_FALSE(pool.TakeData(0x10002, out));
  EXPECT_EQ(pool.PushStreamProgress(&a, "x", 1, "A", 10), 0x40002);
  EXPECT_EQ(pool.GetPoolSize(), 3);  // a free record was reused
  // The two still waiting are the untouched error and the new progress record; the third pooled
  // record is free.
  EXPECT_EQ(pool.GetWaitingCount(), 2);
}

TEST(EventRows, ReportersOnSeveralThreadsAndOneReaderLoseNothing) {
  CDeviceCallbackDataProcessor pool;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::atomic<bool> done{false};
  std::vector<std::thread> reporters;
  for (int t = 0; t < kThreads; ++t) {
    reporters.emplace_back([&pool, t] {
      const GUID device = Guid_NewRandom();
      for (int i = 0; i < kEach; ++i) pool.PushStreamProgress(&device, "10.0.0.1", 8000 + t, "R", i);
    });
  }
  int taken = 0;
  std::vector<int> last(kThreads, -1);
  bool ordered = true;
  std::thread reader([&] {
    CDeviceCallbackData out;
    // The flag is set only after every reporter has been joined, and it is read before the count.
    // Once it reads true no push can follow, so a count of zero then means the pool is drained.
    while (!done.load() || pool.GetWaitingCount() > 0) {
      while (pool.TakeData(0x40002, out)) {
        ++taken;
        const int t = out.m_identity.m_port - 8000;
        // One reader takes everything, so order can be checked per reporter: the port gives its
        // index (8002 is reporter 2) and its percentages must rise. Starting from -1 lets the
        // first value, 0, pass.
        if (out.m_percentage <= last[t]) ordered = false;  // each reporter's records in order
        last[t] = out.m_percentage;
      }
      std::this_thread::yield();
    }
  });
  for (std::thread& r : reporters) r.join();
  done = true;
  reader.join();
  EXPECT_EQ(taken, kThreads * kEach);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(pool.GetWaitingCount(), 0);
}

}  // namespace
