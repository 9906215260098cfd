// Device report rows, the viewer queues and the child frames' activation filter.
#include <QMdiArea>
#include <QMdiSubWindow>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "ShellTestSupport.h"
#include "shell/ChildFrame.h"

namespace {

class EventRowsFrameTest : public ShellFrameTest {};

TEST_F(EventRowsFrameTest, ReportsFromAnyThreadBecomeRowsInReportOrder) {
  MakeFrame(TestPlugins_Exports(false, true));
  FakeEventPane* pane = TestPlugins_EventPane();
  const GUID device = Guid_NewRandom();
  // The reports come from a plain thread while the UI thread blocks in join, so a report that
  // waited for the UI thread would hang here. Rows can be checked only once the event loop has
  // run.
  std::thread reporter([&] {
    m_frame->OnDeviceConnectionStatus(&device, "10.0.0.5", 8000, "Yard", DEVICE_STATUS_CONNECTED);
    m_frame->OnDeviceConnectionStatus(&device, "10.0.0.5", 8000, "Yard", DEVICE_STATUS_DISCONNECTED);
    m_frame->OnDeviceChannelEvent(&device, "10.0.0.5", 8000, "Yard", 3, "Door", DEVICE_STATUS_VIDEO_LOSS);
    m_frame->OnDeviceStreamProgress(&device, "10.0.0.5", 8000, "Yard", 45);
    m_frame->OnDeviceStreamCompleted(&device, "10.0.0.5", 8000, "Yard", true);
  });
  reporter.join();
  ASSERT_TRUE(PumpUntil([&] { return pane->rows.size() == 5; }));
  // Row types in the order of the five calls: connected gives 1, disconnected 5, video loss 7,
  // stream progress 13 and stream completed 14.
  const int types[] = {1, 5, 7, 13, 14};
  for (int i = 0; i < 5; ++i) {
    // Row ids start at 1 and follow report order, so the row at index 0 has id 1.
    EXPECT_EQ(pane->rows[i].id, i + 1);
    EXPECT_EQ(pane->rows[i].type, types[i]);
    EXPECT_EQ(pane->rows[i].device, device);
    EXPECT_EQ(pane->rows[i].alias, u"Yard");
    EXPECT_TRUE(pane->rows[i].timeFlag);
  }
  // The channel number 3 given to the channel event appears in both slot and channel.
  EXPECT_EQ(pane->rows[2].slot, 3);
  EXPECT_EQ(pane->rows[2].channel, 3);
  EXPECT_EQ(pane->rows[2].channelAlias, u"Door");
  EXPECT_TRUE(pane->rows[2].playable);
  EXPECT_FALSE(pane->rows[0].hasMemo);
  // The last argument of the two stream reports ends up as memo text: progress 45 becomes "45 %"
  // and the true of a completed stream becomes "1".
  EXPECT_EQ(pane->rows[3].memo, u"45 %");
  EXPECT_EQ(pane->rows[4].memo, u"1");
}

TEST_F(EventRowsFrameTest, ReportsBeforeTheEventPaneExistsAreDropped) {
  MakeFrame();  // no event pane
  const GUID device = Guid_NewRandom();
  m_frame->OnDeviceError(&device, "10.0.0.5", 8000, "Yard", "boom");
  m_frame->OnDeviceConnectionStatus(&device, "10.0.0.5", 8000, "Yard", DEVICE_STATUS_CONNECTED);
  // Gives queued reports time to be delivered, so that a count of 0 means they were dropped and
  // not merely still waiting.
  Pump(50);
  EXPECT_EQ(m_frame->EventRowCount(), 0);
}

TEST(ActivationFilter, RepeatsWithin100MsAreDropped) {
  CActivationFilter filter;
  // Only the addresses of a and b matter: they stand for two different frames. A change counts as
  // a repeat when both flag and frame match, so 1202 and 1203 pass although each comes 1 ms after
  // the change before it.
  int a = 0, b = 0;
  EXPECT_TRUE(filter.Accept(true, &a, 1000));
  EXPECT_FALSE(filter.Accept(true, &a, 1100));   // the same change at 100 ms
  EXPECT_TRUE(filter.Accept(true, &a, 1201));    // 101 ms after the last forwarded one
  EXPECT_TRUE(filter.Accept(false, &a, 1202));   // another flag
  EXPECT_TRUE(filter.Accept(false, &b, 1203));   // another frame
  // 1103 lies 100 ms before 1203, and the distance counts without its sign. A plain unsigned
  // subtraction would wrap to a huge number and let this repeat through.
  EXPECT_FALSE(filter.Accept(false, &b, 1103));  // earlier clock: the difference counts
}

class ChildFrameTest : public ShellFrameTest {};

TEST_F(ChildFrameTest, TabChangesResyncVideoThenAudioAndDropQuickRepeats) {
  MakeFrame(TestPlugins_Exports(true, false));
  FakeLiveView* live = TestPlugins_LiveView();
  m_frame->show();
  uint64_t now = 5000;
  // The frames read this clock instead of real time, so the test sets the gaps between activations
  // exactly.
  CChildFrame::SetTickSource([&] { return now; });
  QWidget* first = live->AddFixed(*m_frame, PANE_TYPE_DEVICE, Guid_NewRandom());
  QWidget* second = live->AddFixed(*m_frame, PANE_TYPE_DEVICE, Guid_NewRandom());
  QMdiSubWindow* firstFrame = nullptr;
  QMdiSubWindow* secondFrame = nullptr;
  // AddFixed returns the inner widget, while activation works on the MDI frame around it, so each
  // frame is looked up by the widget it holds.
  for (QMdiSubWindow* sub : m_frame->MdiArea()->subWindowList()) {
    if (sub->widget() == first) firstFrame = sub;
    if (sub->widget() == second) secondFrame = sub;
  }
  ASSERT_TRUE(firstFrame && secondFrame);
  m_frame->MdiArea()->setActiveSubWindow(firstFrame);
  // Moves past the 100 ms window of the setup activations. Clearing the calls then leaves only
  // those caused by the next switch.
  now += 1000;
  live->calls.clear();
  m_frame->MdiArea()->setActiveSubWindow(secondFrame);
  // One switch makes two calls for each frame, and the frame being left comes first: first video,
  // first audio, second video, second audio.
  ASSERT_EQ(live->calls.size(), 4u);
  EXPECT_EQ(live->calls[0].pane, first);
  EXPECT_EQ(live->calls[0].a, 1);  // hidden
  EXPECT_EQ(live->calls[0].b, STREAM_MEDIA_VIDEO);
  EXPECT_EQ(live->calls[1].b, STREAM_MEDIA_AUDIO);
  EXPECT_EQ(live->calls[2].pane, second);
  EXPECT_EQ(live->calls[2].a, 0);
  EXPECT_EQ(live->calls[2].b, STREAM_MEDIA_VIDEO);
  EXPECT_EQ(live->calls[3].b, STREAM_MEDIA_AUDIO);

  // The same change for the same frame within 100 ms goes nowhere; a closing view gets none.
  live->calls.clear();
  // The switch was forwarded at 6000, so this repeat at 6050 falls inside the window.
  now += 50;
  static_cast<CChildFrame*>(secondFrame)->OnMDIActivate(true);
  EXPECT_TRUE(live->calls.empty());
  // Now 6101: 101 ms after the forwarded change, but only 51 ms after the dropped one. Passing
  // here shows that a dropped repeat does not extend the window.
  now += 51;
  static_cast<CChildFrame*>(secondFrame)->OnMDIActivate(true);
  EXPECT_EQ(live->calls.size(), 2u);
  live->calls.clear();
  // The flag differs from the last one and 500 ms go by, so the filter would let the next change
  // through; only the closing mark can explain the silence.
  live->panes[1].closing = true;
  now += 500;
  static_cast<CChildFrame*>(secondFrame)->OnMDIActivate(false);
  EXPECT_TRUE(live->calls.empty());
  // The source refers to the local clock, which ends with this test, so it must not stay
  // installed.
  CChildFrame::SetTickSource(nullptr);
}

class ViewerQueuesTest : public ShellFrameTest {};

TEST_F(ViewerQueuesTest, ReleaseRequestsFromWorkersReachTheMatchingPanes) {
  MakeFrame(TestPlugins_Exports(true, false));
  FakeLiveView* live = TestPlugins_LiveView();
  const GUID device = Guid_NewRandom();
  const GUID label = Guid_NewRandom();
  QWidget* devicePane = live->AddFixed(*m_frame, PANE_TYPE_DEVICE, device);
  QWidget* labelPane = live->AddFixed(*m_frame, PANE_TYPE_LABEL, label);
  // A decoy with the same device id but another pane type: a release for the device type must not
  // reach it.
  live->AddFixed(*m_frame, PANE_TYPE_RECORDED, device, COleDateTime(2024, 1, 1, 0, 0, 0));
  std::thread worker([&] {
    m_frame->PostViewerStreamData(PANE_TYPE_DEVICE, nullptr, nullptr, &device, -1);
    // This request carries the device's id, not the label's, and is still expected at the label
    // pane, with its value 2.
    m_frame->PostViewerStreamData(PANE_TYPE_LABEL, nullptr, nullptr, &device, 2);
  });
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return live->Count("release") == 2; }));
  // Keeps the loop running after the second release so that an unwanted third one would show up in
  // the count.
  Pump(30);
  ASSERT_EQ(live->Count("release"), 2);
  EXPECT_EQ(live->calls[0].pane, devicePane);
  EXPECT_EQ(live->calls[0].a, -1);
  EXPECT_EQ(live->calls[1].pane, labelPane);
  EXPECT_EQ(live->calls[1].a, 2);
}

// 128 recorders dropping at once: each turn of the UI thread's loop routes one request, and a
// timer, never a sleep, brings the next; all of them arrive in their order.
TEST_F(ViewerQueuesTest, ManyReleaseRequestsAreRoutedOnePerTurnPacedByATimer) {
  MakeFrame(TestPlugins_Exports(true, false));
  FakeLiveView* live = TestPlugins_LiveView();
  std::vector<GUID> devices(128);
  for (GUID& device : devices) {
    device = Guid_NewRandom();
    live->AddFixed(*m_frame, PANE_TYPE_DEVICE, device);
  }
  std::thread worker([&] {
    for (const GUID& device : devices) m_frame->PostViewerStreamData(PANE_TYPE_DEVICE, &device, nullptr, &device, -1);
  });
  worker.join();
  // Every posted message handled at once: one request routed, the rest wait for the timer.
  QCoreApplication::sendPostedEvents(m_frame.get());
  EXPECT_EQ(live->Count("release"), 1);
  ASSERT_TRUE(PumpUntil([&] { return live->Count("release") == 128; }));
  // Panes were added in device order and requests posted in the same order, so the nth release
  // must name the nth pane. Other recorded calls are skipped without advancing i.
  int i = 0;
  for (const auto& call : live->calls) {
    if (call.name != "release") continue;
    EXPECT_EQ(call.pane, live->panes[static_cast<size_t>(i)].window) << i;
    ++i;
  }
}

TEST_F(ViewerQueuesTest, LimitKeysAndStreamResolution) {
  EXPECT_EQ(CMainFrame::GetViewerLimitTextKey(1), "Device_Msg_SupportMaxPane_Device");
  EXPECT_EQ(CMainFrame::GetViewerLimitTextKey(5), "Device_Msg_SupportMaxPane_Label");
  EXPECT_EQ(CMainFrame::GetViewerLimitTextKey(6), "");
  // Indexed by pane type: types 1 and 5 give 4, types 2 to 4 give 1, and both ends, 0 and 6, give
  // 0.
  const int limits[] = {0, 4, 1, 1, 1, 4, 0};
  for (int type = 0; type <= 6; ++type) EXPECT_EQ(CMainFrame::GetViewerLimit(type), limits[type]) << type;
}

TEST_F(ViewerQueuesTest, LoadingStopsAt128DevicesAndLabels) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROFILE NextDeviceID=\"130\" NextLabelID=\"130\">\n";
  for (int i = 0; i < 130; ++i) {
    xml += "<DEVICE ID=\"" + std::to_string(i) + "\" ADDRESS=\"127.0.0.1\" PORT=\"" + std::to_string(1000 + i) +
           "\" ALIAS=\"d\" ACCOUNT=\"a\" PASSWORD=\"p\"/>\n";
  }
  // 130 labels, each with a channel of the device of its number.
  for (int i = 0; i < 130; ++i) {
    xml += "<LABEL ID=\"" + std::to_string(i) + "\" ALIAS=\"L" + std::to_string(i) + "\"><CHANNEL ID=\"0\" DEVICE_ID=\"" +
           std::to_string(i) + "\" CAMERA_ID=\"0\" PREVIOUS_ALIAS=\"\"/></LABEL>\n";
  }
  xml += "</PROFILE>\n";
  // The list must be in place before MakeFrame, because the frame loads it while starting. The
  // temporary stream closes at the end of its statement, so the file is complete by then.
  std::filesystem::create_directories(m_dataFolder);
  std::ofstream(m_listsPath) << xml;
  MakeFrame();
  EXPECT_EQ(m_frame->DeviceManager()->GetDeviceCount(true), 128);
  CDevice out;
  // Ports are 1000 plus the device number, so 1128 belongs to device 128, the first one past the
  // limit.
  EXPECT_FALSE(m_frame->DeviceManager()->GetDeviceByAddress("127.0.0.1", 1128, &out));

  // The first 128 labels in file order, each with its channel; the last two are not loaded.
  CLabelRegistry* labels = m_frame->DeviceManager()->Labels();
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->GetLabelCount(), 128);
  std::vector<std::unique_ptr<CLabel>> loaded;
  ASSERT_EQ(labels->GetLabels(loaded), 128);
  // A set drops duplicates, so 128 names prove that 128 different labels were loaded.
  std::set<std::string> names;
  for (const auto& label : loaded) names.insert(label->m_alias);
  EXPECT_EQ(names.size(), 128u);
  EXPECT_TRUE(names.count("L0") == 1 && names.count("L127") == 1);
  EXPECT_EQ(names.count("L128"), 0u);
  EXPECT_EQ(names.count("L129"), 0u);
  // Loaded with their channels.
  for (int device : {0, 64, 127}) {
    std::vector<std::unique_ptr<CLabel>> holding;
    ASSERT_EQ(labels->GetLabelsOfDevice(device, holding), 1) << device;
    EXPECT_EQ(holding[0]->m_alias, "L" + std::to_string(device));
    EXPECT_EQ(holding[0]->GetChannelCount(), 1);
  }
  std::vector<std::unique_ptr<CLabel>> none;
  // Label 128 was the only one with a channel of device 128, and it was not loaded.
  EXPECT_EQ(labels->GetLabelsOfDevice(128, none), 0);
}

TEST_F(ViewerQueuesTest, TogglingDockedPanesFollowsTheirState) {
  MakeFrame(TestPlugins_Exports(false, true));
  m_frame->show();
  QDockWidget* events = m_frame->DockPane(ID_TOOLBAR_VIEW_DEVICE_EVENT);
  ASSERT_NE(events, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return events->isVisible(); }));
  EXPECT_EQ(m_frame->GetPaneToggleState(events), 1);
  // Refreshes the toolbar by hand, so the check does not depend on when the loop would do it. The
  // toggle is disabled while the pane is visible and enabled once it is hidden.
  m_frame->OnUpdateToolbar();
  EXPECT_FALSE(m_frame->ToolbarAction(ID_TOOLBAR_VIEW_DEVICE_EVENT)->isEnabled());
  events->close();  // its close button only hides it
  EXPECT_NE(m_frame->DockPane(ID_TOOLBAR_VIEW_DEVICE_EVENT), nullptr);
  EXPECT_EQ(m_frame->GetPaneToggleState(events), 0);
  m_frame->OnUpdateToolbar();
  EXPECT_TRUE(m_frame->ToolbarAction(ID_TOOLBAR_VIEW_DEVICE_EVENT)->isEnabled());
  // On a hidden pane the command shows it again, which brings the state back to 1.
  m_frame->OnToolbarCommand(ID_TOOLBAR_VIEW_DEVICE_EVENT);
  EXPECT_EQ(m_frame->GetPaneToggleState(events), 1);
  // The removed commands are not on the toolbar.
  EXPECT_FALSE(m_frame->ToolbarAction(ID_TOOLBAR_PRIVILEGE_SETTINGS)->isVisible());
  EXPECT_FALSE(m_frame->ToolbarAction(ID_TOOLBAR_STORAGE_SETTING)->isVisible());
}

}  // namespace
