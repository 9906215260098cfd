#include <thread>

#include "PaneFixture.h"

namespace {

using PaneQueue = PaneTest;


// Reports from several worker threads wait in the queue until the UI thread runs, then apply in
// the order they were queued.
TEST_F(PaneQueue, WorkerReportsApplyInQueueOrderOnTheUiThread) {
  const GUID g = MakeGuid(1);
  const std::u16string address = Address(1);
  op->OnDeviceOperate(OPERATE_ADD, &g, address.c_str(), Port(1), u"Front");
  // Each thread reports its channels in turn; a gate makes the threads alternate so their
  // reports interleave in a known order.
  std::mutex gate;
  std::vector<int> order;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::lock_guard lock(gate);
        const int channel = t * 5 + i;
        const std::u16string name = u"ch" + QString::number(channel).toStdU16String();
        EXPECT_EQ(op->OnDeviceChannelOperate(OPERATE_CHANNEL_ADD, &g, address.c_str(), Port(1), u"Front", channel,
                                             name.c_str()),
                  1);
        order.push_back(channel);
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(tree->FindDeviceNode(g, NODETYPE_DEVICE), nullptr);  // nothing shown before the UI thread runs
  Pump();
  QTreeWidgetItem* device = tree->FindDeviceNode(g, NODETYPE_DEVICE);
  ASSERT_NE(device, nullptr);
  std::vector<QString> expected;
  for (int channel : order) expected.push_back(QStringLiteral("ch%1").arg(channel));
  EXPECT_EQ(ChildTexts(device), expected);
}

TEST_F(PaneQueue, PoolIsReusedAfterItsRecordsWereApplied) {
  const GUID g = MakeGuid(2);
  const std::u16string address = Address(2);
  op->OnDeviceOperate(OPERATE_ADD, &g, address.c_str(), Port(2), u"Back");
  Pump();
  const int base = static_cast<CDeviceCallbackDataProcessor*>(pane)->GetDataCount();
  for (int i = 0; i < 10; ++i)
    op->OnDeviceChannelOperate(OPERATE_CHANNEL_ADD, &g, address.c_str(), Port(2), u"Back", i, u"c");
  EXPECT_EQ(static_cast<CDeviceCallbackDataProcessor*>(pane)->GetWaitingCount(), 10);
  Pump();  // ten notifications
  const int grown = static_cast<CDeviceCallbackDataProcessor*>(pane)->GetDataCount();
  EXPECT_EQ(grown, std::max(base, 10));
  EXPECT_EQ(static_cast<CDeviceCallbackDataProcessor*>(pane)->GetWaitingCount(), 0);
  for (int i = 0; i < 10; ++i)
    op->OnDeviceChannelOperate(OPERATE_CHANNEL_MODIFY, &g, address.c_str(), Port(2), u"Back", i, u"c");
  EXPECT_EQ(static_cast<CDeviceCallbackDataProcessor*>(pane)->GetDataCount(), grown);  // no record created
  Pump();
  EXPECT_EQ(tree->FindDeviceNode(g, NODETYPE_DEVICE)->childCount(), 0);
}

TEST_F(PaneQueue, ReportWithoutWindowIsLost) {
  CDevicePane bare;  // no window yet
  host().Register(&bare);
  const GUID g = MakeGuid(3);
  EXPECT_EQ(bare.OnDeviceOperate(OPERATE_ADD, &g, u"10.0.0.3", 6003, u"Lost"), 0);
  EXPECT_EQ(bare.OnLabelOperate(OPERATE_ADD, &g, 1, u"Lost", 0), 0);
  EXPECT_EQ(static_cast<CDeviceCallbackDataProcessor&>(bare).GetDataCount(), 0);
  EXPECT_EQ(static_cast<CLabelCallbackDataProcessor&>(bare).GetDataCount(), 0);
  ASSERT_TRUE(bare.CreatePane(nullptr));
  Pump();
  EXPECT_EQ(bare.Tree()->FindDeviceNode(g), nullptr);
  EXPECT_EQ(bare.Tree()->DeviceRoot()->childCount(), 0);
  // A window made later shows later reports.
  EXPECT_EQ(bare.OnDeviceOperate(OPERATE_ADD, &g, u"10.0.0.3", 6003, u"Kept"), 1);
  Pump();
  ASSERT_NE(bare.Tree()->FindDeviceNode(g), nullptr);
  // Callbacks registered before the window reach the tree too.
  host().calls.clear();
  bare.Tree()->RequestLabelOperation(GUID_NULL, -1, GUID_NULL, -1, 0);
  EXPECT_EQ(host().Count("Label_Request"), 1u);
}

TEST_F(PaneQueue, NoticeOfAnotherQueueOrKindOnlyRepaints) {
  const GUID g = MakeGuid(4);
  op->OnDeviceOperate(OPERATE_ADD, &g, u"10.0.0.4", 6004, u"Side");
  pane->OnCallbackData(CBDATA_DEVICE, 7);  // no such queue
  pane->OnCallbackData(CBDATA_LABEL, CALLBACKDATA_QUEUE_DEVICE);
  pane->OnCallbackData(0, CALLBACKDATA_QUEUE_DEVICE);
  EXPECT_EQ(tree->FindDeviceNode(g), nullptr);
  EXPECT_EQ(static_cast<CDeviceCallbackDataProcessor*>(pane)->GetWaitingCount(), 1);
  Pump();
  EXPECT_NE(tree->FindDeviceNode(g), nullptr);
}

}  // namespace
