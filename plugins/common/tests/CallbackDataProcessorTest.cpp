/*
 * Exercises the two queues from the outside: posts go in, and records are taken or applied by kind
 * and compared with what was posted. The single-threaded tests cover field filling, order within a
 * kind, reuse of freed records and use of the pool under its own lock. The last test lets several
 * threads post while the main thread drains, with a plain deque standing in for the window's
 * message queue. No window is involved; the kind each Post operation answers serves as the notice.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugincommon/CallbackDataProcessor.h"

// The kinds travel as message parameters, so their numbers are pinned at compile time. The message
// number is 0x0400 + 100, that is 1024 + 100 = 1124 = 0x464.
static_assert(CBDATA_DEVICE == 0x20001 && CBDATA_CHANNEL == 0x20002 && CBDATA_CONNECTION == 0x20004);
static_assert(CBDATA_DATA_ERROR == 0x200001 && CBDATA_DATA_STATUS == 0x200002);
static_assert(CBDATA_LABEL == 0x2000001 && CBDATA_LABEL_CHANNEL == 0x2000002);
static_assert(WM_CALLBACKDATA_NOTIFY == 0x464);

namespace {

// Data1 carries `n`, which the thread test reads back to find the posting thread. The fixed last
// byte keeps the result different from GUID_NULL even when `n` is 0.
GUID MakeGuid(uint32_t n) {
  GUID g;
  g.Data1 = n;
  g.Data4[7] = 0x5A;
  return g;
}

// Reset assigns a default-constructed record, so these are also the values a freed record returns
// to and the ones a post leaves in fields it does not set.
TEST(CallbackData, FreeValues) {
  CDeviceCallbackData device;
  EXPECT_EQ(device.Used, 0);
  EXPECT_EQ(device.Kind, 0);
  EXPECT_EQ(device.Device, GUID_NULL);
  EXPECT_EQ(device.Identity.m_id, -1);
  EXPECT_EQ(device.Identity.m_port, 0);
  EXPECT_TRUE(device.Identity.m_address.empty());
  EXPECT_EQ(device.Channel.m_index, -1);
  EXPECT_EQ(device.Op, 0);
  EXPECT_EQ(device.State, 0);
  EXPECT_EQ(device.DataStatus, -1);
  EXPECT_TRUE(device.Text.empty());

  CLabelCallbackData label;
  EXPECT_EQ(label.Used, 0);
  EXPECT_EQ(label.LabelId, -1);
  EXPECT_EQ(label.LabelChannel.m_channelIndex, -1);
  EXPECT_EQ(label.LabelChannel.m_position, -1);
  EXPECT_EQ(label.LabelChannel.m_identity.m_id, -1);
  EXPECT_EQ(label.LabelChannel.m_deviceGuid, GUID_NULL);
  EXPECT_EQ(label.Flag, 0);
  EXPECT_EQ(label.OtherPosition, -1);
  EXPECT_EQ(label.Presentation, 0);
}

TEST(CallbackDataProcessor, EachPostFillsItsFieldsAndAnswersItsKind) {
  CDeviceCallbackDataProcessor queue;
  const GUID dev = MakeGuid(7);
  EXPECT_EQ(queue.PostDeviceData(0x10001, &dev, u"10.0.0.5", 6000, u"Front"), CBDATA_DEVICE);
  EXPECT_EQ(queue.PostChannelData(0x20001, &dev, u"10.0.0.5", 6000, u"Front", 3, u"Gate"), CBDATA_CHANNEL);
  EXPECT_EQ(queue.PostConnectionData(0x10002, &dev, u"10.0.0.5", 6000, nullptr), CBDATA_CONNECTION);
  // The text holds one character outside ASCII, so the conversion itself is tested: U+00E9 must
  // arrive as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(queue.PostDataError(&dev, u"10.0.0.5", 6000, u"Front", u"refused \u00e9"), CBDATA_DATA_ERROR);
  // Null GUID, address and alias together must still queue a record.
  EXPECT_EQ(queue.PostDataStatus(nullptr, nullptr, 0, nullptr, 3), CBDATA_DATA_STATUS);

  // The same `r` receives all five records. Its fields must be overwritten completely each time,
  // or values of the previous record would show up in the next checks.
  CDeviceCallbackData r;
  ASSERT_TRUE(queue.TakeData(CBDATA_DEVICE, r));
  EXPECT_EQ(r.Used, 1);
  EXPECT_EQ(r.Kind, CBDATA_DEVICE);
  EXPECT_EQ(r.Op, 0x10001);
  EXPECT_EQ(r.Device, dev);
  EXPECT_EQ(r.Identity.m_address, "10.0.0.5");
  EXPECT_EQ(r.Identity.m_port, 6000);
  EXPECT_EQ(r.Identity.m_alias, "Front");
  EXPECT_EQ(r.Channel.m_index, -1);

  ASSERT_TRUE(queue.TakeData(CBDATA_CHANNEL, r));
  EXPECT_EQ(r.Channel.m_index, 3);
  EXPECT_EQ(r.Channel.m_name, "Gate");
  EXPECT_EQ(r.Op, 0x20001);

  ASSERT_TRUE(queue.TakeData(CBDATA_CONNECTION, r));
  EXPECT_EQ(r.State, 0x10002);
  // The channel record taken just before had Op 0x20001, so 0 here shows that nothing was carried
  // over.
  EXPECT_EQ(r.Op, 0);
  EXPECT_TRUE(r.Identity.m_alias.empty());  // a null text is stored empty

  ASSERT_TRUE(queue.TakeData(CBDATA_DATA_ERROR, r));
  EXPECT_EQ(r.Text, "refused \xc3\xa9");

  ASSERT_TRUE(queue.TakeData(CBDATA_DATA_STATUS, r));
  EXPECT_EQ(r.DataStatus, 3);
  EXPECT_EQ(r.Device, GUID_NULL);
  EXPECT_EQ(queue.GetWaitingCount(), 0);
}

// Position 5, device id 9, channel 2 and other position 7 all differ, so a mix-up among these int
// arguments would fail a check.
TEST(CallbackDataProcessor, LabelPostsFillTheirFields) {
  CLabelCallbackDataProcessor queue;
  const GUID label = MakeGuid(1), dev = MakeGuid(2);
  EXPECT_EQ(queue.PostLabelData(0x10001, &label, 4, u"Yard", 2), CBDATA_LABEL);
  EXPECT_EQ(queue.PostLabelChannelData(0x20002, &label, 4, &dev, 5, 9, u"10.0.0.9", 7000, u"Back", 2, u"Cam",
                                       u"Old text", 7, 2, 0x60001),
            CBDATA_LABEL_CHANNEL);

  CLabelCallbackData r;
  ASSERT_TRUE(queue.TakeData(CBDATA_LABEL, r));
  EXPECT_EQ(r.Label, label);
  EXPECT_EQ(r.LabelId, 4);
  EXPECT_EQ(r.LabelName, "Yard");
  EXPECT_EQ(r.Op, 0x10001);
  EXPECT_EQ(r.Flag, 2);

  ASSERT_TRUE(queue.TakeData(CBDATA_LABEL_CHANNEL, r));
  // `r` held "Yard" from the label record, so an empty name shows the whole record was replaced.
  EXPECT_TRUE(r.LabelName.empty());
  const CLabelChannel& c = r.LabelChannel;
  EXPECT_EQ(c.m_deviceGuid, dev);
  EXPECT_EQ(c.m_position, 5);
  EXPECT_EQ(c.m_identity.m_id, 9);
  EXPECT_EQ(c.m_identity.m_address, "10.0.0.9");
  EXPECT_EQ(c.m_identity.m_port, 7000);
  EXPECT_EQ(c.m_identity.m_alias, "Back");
  EXPECT_EQ(c.m_channelIndex, 2);
  EXPECT_EQ(c.m_channelName, "Cam");
  EXPECT_EQ(c.m_previousAlias, "Old text");
  EXPECT_EQ(r.OtherPosition, 7);
  EXPECT_EQ(r.Flag, 2);
  EXPECT_EQ(r.Presentation, 0x60001);
}

// Notices are handled in the order they were posted; each drains the oldest record of its kind.
TEST(CallbackDataProcessor, NoticesApplyRecordsInQueueOrder) {
  CDeviceCallbackDataProcessor queue;
  const GUID dev = MakeGuid(3);
  std::vector<int> notices;
  notices.push_back(queue.PostChannelData(0x20001, &dev, u"a", 1, u"", 0, u"first"));
  notices.push_back(queue.PostConnectionData(0x10001, &dev, u"a", 1, u""));
  notices.push_back(queue.PostChannelData(0x20001, &dev, u"a", 1, u"", 1, u"second"));

  std::vector<std::string> applied;
  // The notices are channel, connection, channel. The first channel notice takes "first", and
  // since that record is then free, the last one finds "second".
  for (int kind : notices) {
    CDeviceCallbackData r;
    ASSERT_TRUE(queue.TakeData(kind, r));
    applied.push_back(r.Kind == CBDATA_CHANNEL ? r.Channel.m_name : "connected");
  }
  EXPECT_EQ(applied, (std::vector<std::string>{"first", "connected", "second"}));

  // A late notice finds nothing and changes nothing.
  CDeviceCallbackData untouched;
  // A marker value: a failed TakeData must leave it alone.
  untouched.Op = 77;
  EXPECT_FALSE(queue.TakeData(CBDATA_CHANNEL, untouched));
  // 0 is what a Post operation answers when it gets no record; draining with it must find nothing.
  EXPECT_FALSE(queue.TakeData(0, untouched));
  EXPECT_EQ(untouched.Op, 77);
}

// Ten posts without a take need ten records. After the drain all ten are free, so ten more posts
// fit, and only the eleventh waiting report adds a record.
TEST(CallbackDataProcessor, PoolIsReusedOnceLargeEnough) {
  CDeviceCallbackDataProcessor queue;
  const GUID dev = MakeGuid(4);
  for (int i = 0; i < 10; ++i) queue.PostChannelData(0x20001, &dev, u"a", 1, u"", i, u"c");
  EXPECT_EQ(queue.GetDataCount(), 10);
  for (int i = 0; i < 10; ++i) {
    CDeviceCallbackData r;
    ASSERT_TRUE(queue.TakeData(CBDATA_CHANNEL, r));
    // The channel index doubles as a sequence number, proving that records leave in posting order.
    EXPECT_EQ(r.Channel.m_index, i);
  }
  EXPECT_EQ(queue.GetDataCount(), 10);
  EXPECT_EQ(queue.GetWaitingCount(), 0);
  for (int i = 0; i < 10; ++i) queue.PostDeviceData(0x10001, &dev, u"a", 1, u"");
  EXPECT_EQ(queue.GetDataCount(), 10);  // no record created
  EXPECT_EQ(queue.GetWaitingCount(), 10);
  queue.PostDeviceData(0x10001, &dev, u"a", 1, u"");
  EXPECT_EQ(queue.GetDataCount(), 11);  // a burst grows the pool by one per waiting record
}

// A freed record that is refilled moves behind the records still waiting, so it cannot be
// applied before an older report of its kind.
TEST(CallbackDataProcessor, RefilledRecordMovesToTheEnd) {
  CDeviceCallbackDataProcessor queue;
  const GUID dev = MakeGuid(5);
  queue.PostChannelData(0x20001, &dev, u"a", 1, u"", 0, u"A");
  queue.PostChannelData(0x20001, &dev, u"a", 1, u"", 1, u"B");
  CDeviceCallbackData r;
  ASSERT_TRUE(queue.TakeData(CBDATA_CHANNEL, r));
  EXPECT_EQ(r.Channel.m_name, "A");
  // The array goes from [A free, B] to [B, C]. Without the move to the end it would be [C, B], and
  // C would be taken before B.
  queue.PostChannelData(0x20001, &dev, u"a", 1, u"", 2, u"C");  // reuses A's record
  EXPECT_EQ(queue.GetDataCount(), 2);
  ASSERT_TRUE(queue.TakeData(CBDATA_CHANNEL, r));
  EXPECT_EQ(r.Channel.m_name, "B");
  ASSERT_TRUE(queue.TakeData(CBDATA_CHANNEL, r));
  EXPECT_EQ(r.Channel.m_name, "C");
}

// Taking the only record frees it, so the second post is certain to refill it. Had TakeData handed
// out the pooled record instead of a copy, the checks would read "after".
TEST(CallbackDataProcessor, TakenCopyIsNotChangedByReuse) {
  CLabelCallbackDataProcessor queue;
  const GUID label = MakeGuid(6);
  queue.PostLabelData(0x10002, &label, 1, u"before", 2);
  CLabelCallbackData copy;
  ASSERT_TRUE(queue.TakeData(CBDATA_LABEL, copy));
  queue.PostLabelData(0x10004, &label, 1, u"after", 0);  // refills the same pooled record
  EXPECT_EQ(queue.GetDataCount(), 1);
  EXPECT_EQ(copy.LabelName, "before");
  EXPECT_EQ(copy.Op, 0x10002);
  EXPECT_EQ(copy.Flag, 2);
}

TEST(CallbackDataProcessor, ApplyDataAppliesInPlaceAndFrees) {
  CDeviceCallbackDataProcessor queue;
  const GUID dev = MakeGuid(8);
  queue.PostDeviceData(0x10001, &dev, u"10.1.1.1", 80, u"One");
  queue.PostDeviceData(0x10004, &dev, u"10.1.1.1", 80, u"One");
  std::vector<int> ops;
  // The reference points at the pooled record itself and is good only during the call, because
  // ApplyData resets the record afterwards. That is also why Used is still 1 here.
  auto apply = [&](const CDeviceCallbackData& r) {
    // The pool lock is held: a poster on this thread may re-enter it, others wait.
    EXPECT_EQ(r.Used, 1);
    ops.push_back(r.Op);
  };
  EXPECT_TRUE(queue.ApplyData(CBDATA_DEVICE, apply));
  EXPECT_TRUE(queue.ApplyData(CBDATA_DEVICE, apply));
  // Both records were freed after their callbacks, so a third call finds none and does not run
  // `apply`.
  EXPECT_FALSE(queue.ApplyData(CBDATA_DEVICE, apply));
  EXPECT_EQ(ops, (std::vector<int>{0x10001, 0x10004}));
  EXPECT_EQ(queue.GetWaitingCount(), 0);
}

// Uses the two pool operations that expect the caller to hold the lock, doing by hand what Queue
// otherwise does.
TEST(CallbackDataProcessor, LockedFindAndAllocate) {
  CDeviceCallbackDataProcessor queue;
  std::lock_guard lock(queue.DataLock());
  EXPECT_EQ(queue.FindData(CBDATA_DEVICE), nullptr);
  CDeviceCallbackData* first = queue.AllocateData();
  ASSERT_NE(first, nullptr);
  // AllocateData does not mark the record. Without this line FindData would not see it, and the
  // next AllocateData would return the same record again.
  first->Used = 1;
  first->Kind = CBDATA_DEVICE;
  EXPECT_EQ(queue.FindData(CBDATA_DEVICE), first);
  EXPECT_EQ(queue.FindData(CBDATA_CHANNEL), nullptr);
  CDeviceCallbackData* second = queue.AllocateData();  // the first is waiting: a new one
  EXPECT_NE(second, first);
  // GetDataCount takes the pool lock while this test already holds it, so the lock has to be
  // re-entrant for the same thread.
  EXPECT_EQ(queue.GetDataCount(), 2);
}

// Several reporting threads; every post is followed by its notice in one shared message queue,
// as the window's message queue would hold them. Draining notice by notice applies each
// thread's reports in the order that thread made them.
TEST(CallbackDataProcessor, ReportsFromSeveralThreadsKeepTheirOrder) {
  CDeviceCallbackDataProcessor queue;
  std::mutex noticeMutex;
  std::deque<int> notices;
  constexpr int kThreads = 4, kReports = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop variable changes while the threads run; everything
    // else is shared by reference.
    threads.emplace_back([&, t] {
      const GUID dev = MakeGuid(100 + static_cast<uint32_t>(t));
      for (int i = 0; i < kReports; ++i) {
        // Lock across post and notice so the notice order matches the queue order.
        std::lock_guard lock(noticeMutex);
        // The port carries the report number `i`, so the drain can check order whatever the kind.
        // Reports 0, 3, 6 and so on are connections, the others channels; mixing them makes
        // FindData skip records of the other kind.
        int kind = (i % 3 == 0) ? queue.PostConnectionData(0x10001, &dev, u"a", i, u"")
                                : queue.PostChannelData(0x20001, &dev, u"a", i, u"", t, u"c");
        notices.push_back(kind);
      }
    });
  }
  // Drain concurrently with the posters, as the UI thread would.
  std::vector<int> lastSeen(kThreads, -1);
  int drained = 0;
  while (drained < kThreads * kReports) {
    // Stays 0 when no notice is waiting, which cannot be mistaken for a real kind.
    int kind = 0;
    {
      // The mutex is released before TakeData runs, so draining a record does not hold up the
      // posters' notices.
      std::lock_guard lock(noticeMutex);
      if (!notices.empty()) {
        kind = notices.front();
        notices.pop_front();
      }
    }
    if (kind == 0) {
      std::this_thread::yield();
      continue;
    }
    CDeviceCallbackData r;
    // Must succeed: a notice is pushed only after its record is queued, and this thread alone
    // takes records.
    ASSERT_TRUE(queue.TakeData(kind, r));
    const int t = static_cast<int>(r.Device.Data1) - 100;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // lastSeen starts at -1, so report 0 passes. A report overtaken by a later one of the same
    // thread would fail here.
    EXPECT_GT(r.Identity.m_port, lastSeen[static_cast<size_t>(t)]);
    lastSeen[static_cast<size_t>(t)] = r.Identity.m_port;
    ++drained;
  }
  for (auto& thread : threads) thread.join();
  // Each thread's last report is number 199, so none was lost at the end.
  for (int seen : lastSeen) EXPECT_EQ(seen, kReports - 1);
  EXPECT_EQ(queue.GetWaitingCount(), 0);
  // Only an upper bound of 4 * 200 = 800 can be checked, because how many records wait at once
  // depends on thread timing.
  EXPECT_LE(queue.GetDataCount(), kThreads * kReports);
}

}  // namespace
