#include <gtest/gtest.h>

#include <QHeaderView>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "PaneHost.h"
#include "ProfileHost.h"
#include "interfaces/DeviceOperate.h"
#include "interfaces/Journex.h"
#include "journex/DeviceLogsPane.h"
#include "lists/qt/ListMessages.h"

namespace {

using namespace std::chrono_literals;

const GUID kA = TestDevice(1);
const GUID kB = TestDevice(2);

// A log pane made through the exports, with the recording host's callbacks, two connected
// recorders A (channels 0..3) and B, and a clock the test moves.
struct LogsFixture {
  IJRX_LogsOperate* operate = nullptr;
  CDeviceLogsPane* pane = nullptr;
  uint64_t now = 1000;

  LogsFixture() {
    jrx::SetApplicationType(APP_TYPE_MAIN);
    // Starts as a failure, so the check proves that CreateViewer wrote the result.
    EM_Journex_Result result = JOURNEX_RESULT_CREATE_FAILED;
    pane = static_cast<CDeviceLogsPane*>(jrx::CreateViewer(333, nullptr, JOURNEX_MODE_DEFAULT, operate, &result));
    EXPECT_EQ(result, JOURNEX_RESULT_OK);
    // Hands over the address of the test's clock, so time limits can be passed without waiting.
    AttachPaneHost(pane, operate, &now, 1200, 500);
    for (const GUID* device : {&kA, &kB}) {
      const char16_t* address = device == &kA ? u"10.0.0.1" : u"10.0.0.2";
      // B has no alias, which lets a test see its address shown in place of a name.
      operate->OnDeviceOperate(OPERATE_ADD, device, address, 8000, device == &kA ? u"Gate" : u"");
      operate->OnDeviceConnectionOperate(CONNECT_STATE_CONNECTED, device, address, 8000, u"");
    }
    for (int c = 0; c < 4; ++c) {
      // Channel numbers start at 0 and the names at 1: channel 2 is "Cam 3".
      const std::u16string name = u"Cam " + std::u16string(1, static_cast<char16_t>(u'1' + c));
      operate->OnDeviceChannelOperate(OPERATE_CHANNEL_ADD, &kA, u"10.0.0.1", 8000, u"Gate", c, name.c_str());
    }
    // Lets everything the reports have posted arrive before the test begins.
    RunEvents();
  }
  ~LogsFixture() { EXPECT_TRUE(jrx::DestroyViewer(pane)); }

  void Select(int row) { pane->GetDeviceList()->SelectRow(row); }
  void Status(const GUID& device, int status) {
    // The address is A's even when B is meant; the GUID tells the two apart.
    operate->OnDeviceDataStatus(&device, u"10.0.0.1", 8000, u"", status);
    RunEvents();
  }
  // Doesn't run the events. The row is in the store, but the list counts it only after a later
  // RunEvents or Status.
  void Log(const GUID& device, int type, int channel, bool playable, int minute = 0) {
    operate->OnDeviceLogData(&device, COleDateTime(2026, 12, 1, 10, minute, 0), type, channel, playable);
  }
  int Rows() { return pane->GetLogList()->GetRowCount(); }
  QString Cell(int row, int column) { return pane->GetLogList()->model()->index(row, column).data().toString(); }
  bool DeviceListEnabled() { return pane->GetDeviceList()->isEnabled(); }
};

TEST(JournexExports, CreationResultsAndWindowTypes) {
  IJRX_LogsOperate* operate = nullptr;
  EM_Journex_Result result = JOURNEX_RESULT_OK;
  jrx::SetApplicationType(APP_TYPE_UNSET);
  EXPECT_EQ(jrx::CreateViewer(0, nullptr, JOURNEX_MODE_DEFAULT, operate, &result), nullptr);
  EXPECT_EQ(result, JOURNEX_RESULT_APP_TYPE_UNSET);
  // A failed creation leaves the caller with no interface to use.
  EXPECT_EQ(operate, nullptr);
  jrx::SetApplicationType(APP_TYPE_MAIN);
  QDockWidget* dock = jrx::CreateViewer(0, nullptr, JOURNEX_MODE_DEFAULT, operate, nullptr);
  ASSERT_NE(dock, nullptr);
  ASSERT_NE(operate, nullptr);
  auto* pane = static_cast<CDeviceLogsPane*>(dock);
  EXPECT_EQ(jrx::GetWndClassType(dock), JOURNEX_WND_PANE);
  EXPECT_EQ(jrx::GetWndClassType(pane->GetToolbar()), JOURNEX_WND_TOOLBAR);
  EXPECT_EQ(jrx::GetWndClassType(pane->GetDeviceList()), JOURNEX_WND_DEVICE_LIST);
  EXPECT_EQ(jrx::GetWndClassType(pane->GetLogList()), JOURNEX_WND_LOG_LIST);
  EXPECT_EQ(jrx::GetWndClassType(pane->GetLogList()->viewport()), JOURNEX_WND_OTHER);
  QWidget stranger;
  EXPECT_EQ(jrx::GetWndClassType(&stranger), JOURNEX_WND_UNKNOWN);
  EXPECT_EQ(jrx::GetWndClassType(nullptr), JOURNEX_WND_UNKNOWN);
  // A dock widget the exports didn't create is turned down, just like null.
  QDockWidget otherDock;
  EXPECT_FALSE(jrx::DestroyViewer(&otherDock));
  EXPECT_FALSE(jrx::DestroyViewer(nullptr));
  // Kept to check below that destroying the pane also removes the entries of its inner windows.
  QWidget* list = pane->GetLogList();
  EXPECT_TRUE(jrx::DestroyViewer(dock));
  EXPECT_EQ(jrx::GetWndClassType(list), JOURNEX_WND_UNKNOWN);  // gone with its pane
}

TEST(DeviceLogsPane, LayoutStripToolbarAndDefaults) {
  LogsFixture f;
  QWidget* body = f.pane->GetBody();
  const int w = body->width();
  // The recorder strip takes a quarter of the width but at least 200. A body 1200 wide gives 300:
  // the recorder list is 299 wide and the log list starts at 301. Below 800 the minimum applies.
  const int strip = std::max(200, w / 4);
  EXPECT_EQ(f.pane->GetDeviceList()->geometry().width(), strip - 1);
  EXPECT_EQ(f.pane->GetLogList()->geometry().x(), strip + 1);
  EXPECT_EQ(f.pane->GetLogList()->model()->columnCount(), 5);
  const int widths[] = {50, 300, 100, 100, 150};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.pane->GetLogList()->columnWidth(i), widths[i]);
  EXPECT_TRUE(f.pane->IsCommandEnabled(32851));
  // No recorder and no row is selected yet, so nothing but restoring the layout is possible.
  for (int command = 32852; command <= 32858; ++command) EXPECT_FALSE(f.pane->IsCommandEnabled(command)) << command;
  EXPECT_EQ(f.pane->windowTitle(), "Device Logs");
  EXPECT_EQ(f.pane->GetDeviceList()->GetItemText(0), "Gate");
  EXPECT_EQ(f.pane->GetDeviceList()->GetItemText(1), "10.0.0.2");
}

TEST(DeviceLogsPane, ReloadRestoresTheStoredLayoutAndRestoreCommandStoresDefaults) {
  LogsFixture f;
  // The empty part between the two dashes is skipped: the text gives 60, 310 and 120 for columns 0
  // to 2.
  ProfileHost::Set("DeviceLogs", "ListCtrl_Logs_ColumnWidth", "60--310-120");
  ProfileHost::Set("DeviceLogs", "ListCtrl_Logs_ColumnOrder", "4-3-2-1-0");
  f.operate->Reload();
  EXPECT_EQ(f.pane->GetLogList()->columnWidth(0), 60);
  EXPECT_EQ(f.pane->GetLogList()->columnWidth(1), 310);
  EXPECT_EQ(f.pane->GetLogList()->columnWidth(2), 120);
  EXPECT_EQ(f.pane->GetLogList()->GetColumnOrder(), (std::vector<int>{4, 3, 2, 1, 0}));
  f.pane->resize(900, 400);  // a later layout keeps what was restored
  RunEvents();
  EXPECT_EQ(f.pane->GetLogList()->columnWidth(0), 60);
  // Neither Reload nor a resize may write to the profile; the restore command below does.
  EXPECT_EQ(ProfileHost::WriteCount(), 0u);
  f.pane->OnToolbarCommand(32851);
  EXPECT_EQ(ProfileHost::Value("DeviceLogs", "ListCtrl_Logs_ColumnOrder"), "0-1-2-3-4");
  EXPECT_EQ(ProfileHost::Value("DeviceLogs", "ListCtrl_Logs_ColumnWidth"), "50-300-100-100-150");
  // The device list never stores a layout.
  EXPECT_EQ(f.pane->GetDeviceList()->GetSection(), "");
}

TEST(DeviceLogsPane, SelectingARecorderRequestsItsLogAndBusyEndsWithTheEnd) {
  LogsFixture f;
  f.Select(0);
  ASSERT_EQ(PaneHost::Get().dataRequests.size(), 1u);
  EXPECT_EQ(PaneHost::Get().dataRequests[0].first, 1);
  EXPECT_EQ(PaneHost::Get().dataRequests[0].second, kA);
  // Busy starts with the request itself, before any status has come. The recorder list is disabled
  // meanwhile, so no second recorder can be chosen.
  EXPECT_TRUE(f.pane->IsBusy());
  EXPECT_FALSE(f.DeviceListEnabled());
  EXPECT_FALSE(f.pane->IsCommandEnabled(32857));
  f.Status(kA, DATA_STATUS_LOGS_BEGIN);
  EXPECT_EQ(f.pane->GetRequestState().GetState(), CListRequestState::STATE_RECEIVING);
  f.Log(kA, 4, 2, true, 1);
  f.Log(kB, 4, 2, true, 2);  // another recorder's row: dropped
  f.Log(kA, 3, -1, false, 3);
  f.Status(kA, DATA_STATUS_LOGS_END);
  EXPECT_FALSE(f.pane->IsBusy());
  EXPECT_TRUE(f.DeviceListEnabled());
  EXPECT_TRUE(f.pane->IsCommandEnabled(32857));
  // Two of the three entries were taken. Ids are given to accepted rows only, so B's entry leaves
  // no gap.
  ASSERT_EQ(f.Rows(), 2);
  EXPECT_EQ(f.Cell(0, 0), "2");
  EXPECT_EQ(f.Cell(0, 3), "");  // device-wide entry
  EXPECT_EQ(f.Cell(1, 0), "1");
  EXPECT_EQ(f.Cell(1, 2), "Video loss");
  // Channel 2 is shown counted from 1.
  EXPECT_EQ(f.Cell(1, 3), "3");
  EXPECT_EQ(f.Cell(1, 4), "Cam 3");  // from the channel copy
  EXPECT_TRUE(f.Cell(1, 1).startsWith("[")) << f.Cell(1, 1).toStdString();
  // Refresh fetches the same recorder again, from a cleared list with ids from 1.
  f.pane->OnToolbarCommand(32857);
  EXPECT_EQ(PaneHost::Get().dataRequests.size(), 2u);
  EXPECT_EQ(f.Rows(), 0);
  // Taken although no begin status has come: the entry's device decides, and it is still A.
  f.Log(kA, 1, 0, true);
  RunEvents();
  EXPECT_EQ(f.Cell(0, 0), "1");
}

TEST(DeviceLogsPane, BusyEndsOnDataErrorDisconnectionOrNoBegin) {
  struct Case {
    const char* name;
    std::function<void(LogsFixture&)> act;
  };
  const Case cases[] = {
      {"data error", [](LogsFixture& f) {
         f.operate->OnDeviceDataError(&kA, u"10.0.0.1", 8000, u"", u"refused");
         RunEvents();
       }},
      {"disconnection", [](LogsFixture& f) {
         f.operate->OnDeviceConnectionOperate(CONNECT_STATE_DISCONNECTED, &kA, u"10.0.0.1", 8000, u"");
         RunEvents();
       }},
      {"no begin in time", [](LogsFixture& f) {
         // Moves the clock exactly to the limit, which is already enough to end the wait.
         f.now += CListRequestState::kBeginBoundMs;
         f.pane->CheckRequestTimeout();
       }},
  };
  for (const auto& c : cases) {
    // A fresh pane for each case, since each case ends the busy state for good.
    LogsFixture f;
    f.Select(0);
    ASSERT_TRUE(f.pane->IsBusy()) << c.name;
    // Reports of the other recorder change nothing.
    f.operate->OnDeviceDataError(&kB, u"10.0.0.2", 8000, u"", u"refused");
    f.operate->OnDeviceConnectionOperate(CONNECT_STATE_DISCONNECTED, &kB, u"10.0.0.2", 8000, u"");
    f.Status(kB, DATA_STATUS_LOGS_END);
    // One millisecond before the limit the pane must still wait. The clock is then put back, so
    // each case starts from the moment of the selection.
    f.now += CListRequestState::kBeginBoundMs - 1;
    f.pane->CheckRequestTimeout();
    EXPECT_TRUE(f.pane->IsBusy()) << c.name;
    f.now -= CListRequestState::kBeginBoundMs - 1;
    c.act(f);
    EXPECT_FALSE(f.pane->IsBusy()) << c.name;
    EXPECT_TRUE(f.DeviceListEnabled()) << c.name;
    EXPECT_TRUE(f.pane->IsCommandEnabled(32857)) << c.name;
  }
}

// A recorder that answers after the pane gave up: its late answer is not listed, and when the
// operator refreshed meanwhile, the late answer and the refresh's answer list the rows once.
TEST(DeviceLogsPane, AnAnswerAfterTheGiveUpIsNotListedTwice) {
  auto answer = [](LogsFixture& f) {
    f.operate->OnDeviceDataStatus(&kA, u"10.0.0.1", 8000, u"", DATA_STATUS_LOGS_BEGIN);
    for (int minute = 0; minute < 3; ++minute) f.Log(kA, 1, 0, true, minute);
    f.operate->OnDeviceDataStatus(&kA, u"10.0.0.1", 8000, u"", DATA_STATUS_LOGS_END);
  };
  {
    LogsFixture f;
    f.Select(0);
    f.now += CListRequestState::kBeginBoundMs;
    f.pane->CheckRequestTimeout();
    ASSERT_FALSE(f.pane->IsBusy());
    answer(f);
    RunEvents();
    EXPECT_EQ(f.Rows(), 0);
    EXPECT_FALSE(f.pane->IsBusy());
  }
  {
    LogsFixture f;
    f.Select(0);
    f.now += CListRequestState::kBeginBoundMs;
    f.pane->CheckRequestTimeout();
    f.pane->OnToolbarCommand(32857);  // refresh: a second request for the same recorder
    ASSERT_EQ(PaneHost::Get().dataRequests.size(), 2u);
    answer(f);  // the first request's late answer
    answer(f);  // the refresh's
    RunEvents();
    ASSERT_EQ(f.Rows(), 3);
    EXPECT_EQ(f.Cell(0, 0), "3");
    EXPECT_EQ(f.Cell(2, 0), "1");
    EXPECT_FALSE(f.pane->IsBusy());
  }
}

TEST(DeviceLogsPane, DisconnectedRecorderOnlyClearsAndARefusedRequestEndsBusy) {
  LogsFixture f;
  f.operate->OnDeviceConnectionOperate(CONNECT_STATE_DISCONNECTED, &kB, u"10.0.0.2", 8000, u"");
  RunEvents();
  f.Select(1);
  // For a disconnected recorder the host isn't asked at all, so there is nothing to wait for.
  EXPECT_TRUE(PaneHost::Get().dataRequests.empty());
  EXPECT_FALSE(f.pane->IsBusy());
  EXPECT_TRUE(f.DeviceListEnabled());
  // With this answer the host refuses. The request is made and counted, but the pane must not stay
  // busy waiting for data.
  PaneHost::Get().dataRequestAnswer = 0;
  f.Select(0);
  EXPECT_EQ(PaneHost::Get().dataRequests.size(), 1u);
  EXPECT_FALSE(f.pane->IsBusy());
}

TEST(DeviceLogsPane, NoDataListCallbackShowsOperationFailure) {
  LogsFixture f;
  // Without the callback no request can be made. The user gets a message, and the recorder list
  // must not stay locked.
  f.operate->SetDataListCallback(nullptr);
  f.Select(0);
  ASSERT_EQ(PaneHost::Get().messages.size(), 1u);
  EXPECT_EQ(PaneHost::Get().messages[0].text, "The operation failed.");
  EXPECT_EQ(PaneHost::Get().messages[0].caption, "Device Logs");
  EXPECT_EQ(PaneHost::Get().messages[0].icon, IListPrompt::ICON_EXCLAMATION);
  EXPECT_FALSE(f.pane->IsBusy());
}

// The reporting thread holds a lock (the dispatcher's) while it reports the status; the UI
// thread waits for that lock. The slot must return without the UI thread.
TEST(DeviceLogsPane, StatusSlotReturnsWhileTheUiThreadWaitsForTheReportersLock) {
  LogsFixture f;
  f.Select(0);
  std::mutex dispatcher;  // not a timed mutex: ThreadSanitizer does not follow its timed lock
  std::atomic<bool> locked{false};
  std::atomic<bool> returned{false};
  std::thread reporter([&] {
    std::lock_guard lock(dispatcher);
    locked = true;
    f.operate->OnDeviceDataStatus(&kA, u"10.0.0.1", 8000, u"", DATA_STATUS_LOGS_BEGIN);
    f.operate->OnDeviceLogData(&kA, COleDateTime(2026, 1, 1, 1, 1, 1), 1, 0, true);
    f.operate->OnDeviceDataStatus(&kA, u"10.0.0.1", 8000, u"", DATA_STATUS_LOGS_END);
    returned = true;
  });
  while (!locked) std::this_thread::yield();
  // Bounded: a slot that waited for the UI thread would keep the lock past the deadline.
  bool got = false;
  for (const auto until = std::chrono::steady_clock::now() + 10s; !got && std::chrono::steady_clock::now() < until;) {
    got = dispatcher.try_lock();
    if (!got) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(got);
  EXPECT_TRUE(returned);
  if (got) dispatcher.unlock();
  reporter.join();
  RunEvents();
  EXPECT_FALSE(f.pane->IsBusy());
  EXPECT_EQ(f.Rows(), 1);
}

// Counts the count updates that reach a list.
class CountUpdates : public QObject {
 public:
  int updates = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    // From gives null for events of other kinds. The comparison adds 1 for a count update and 0
    // for other messages.
    if (const CMessageEvent* message = CMessageEvent::From(event)) updates += message->Message() == WM_LISTCTRL_UPDATE_COUNT;
    // Returning true would swallow the event, and the list would never get its count.
    return false;
  }
};

TEST(DeviceLogsPane, FiftyThousandAndOneRowsFromAReportingThreadLeave49501) {
  LogsFixture f;
  f.Select(0);
  // Updates caused by the selection are delivered now, before the filter is installed, and so
  // aren't counted.
  RunEvents();
  CountUpdates counter;
  f.pane->GetLogList()->installEventFilter(&counter);
  std::thread reporter([&] {
    f.operate->OnDeviceDataStatus(&kA, u"10.0.0.1", 8000, u"", DATA_STATUS_LOGS_BEGIN);
    for (int i = 0; i < 50001; ++i) f.operate->OnDeviceLogData(&kA, COleDateTime(2026, 1, 1, 1, 1, 1), i % 11, 0, true);
  });
  // The reporter finishes before the UI thread handles anything, so the number of updates doesn't
  // depend on timing.
  reporter.join();
  RunEvents();
  EXPECT_EQ(counter.updates, 1);  // one pending update carried the latest count
  // The entry over the limit makes the store drop the 500 oldest: 50001 - 500 = 49501 rows, with
  // ids 501 to 50001.
  EXPECT_EQ(f.Rows(), 49501);
  EXPECT_EQ(f.Cell(0, 0), "50001");
  EXPECT_EQ(f.Cell(49500, 0), "501");
}

TEST(DeviceLogsPane, PlayPassesTheRowsRequestAndTime) {
  LogsFixture f;
  f.Select(0);
  f.Status(kA, DATA_STATUS_LOGS_BEGIN);
  // The later entry goes on top, so this playable one is in row 1 and the one that can't be played
  // in row 0.
  f.Log(kA, 6, 2, true, 15);
  f.Log(kA, 2, -1, false, 16);
  f.Status(kA, DATA_STATUS_LOGS_END);
  f.pane->GetLogList()->SelectRow(0);  // not playable
  EXPECT_FALSE(f.pane->IsCommandEnabled(32852));
  // Playing is refused by the pane itself, before the host is asked.
  f.pane->OnToolbarCommand(32852);
  EXPECT_TRUE(PaneHost::Get().canOpens.empty());
  QString text;
  bool enabled = true;
  ASSERT_TRUE(f.pane->GetRowMenu(0, text, enabled));
  EXPECT_FALSE(enabled);
  f.pane->GetLogList()->SelectRow(1);
  EXPECT_TRUE(f.pane->IsCommandEnabled(32852));
  EXPECT_FALSE(f.pane->IsCommandEnabled(32855));  // last row
  EXPECT_TRUE(f.pane->IsCommandEnabled(32853));
  ASSERT_TRUE(f.pane->GetRowMenu(1, text, enabled));
  EXPECT_TRUE(enabled);
  // The time cell has brackets of its own, and the menu text adds a second pair.
  EXPECT_EQ(text, "Play [" + f.Cell(1, 1) + "]");
  EXPECT_TRUE(text.startsWith("Play [[")) << text.toStdString();
  // The viewer is asked to open, but with this answer the pane shows a failure message afterwards.
  PaneHost::Get().openAnswer = 3;
  f.pane->OnToolbarCommand(32852);
  const COleDateTime time(2026, 12, 1, 10, 15, 0);
  ASSERT_EQ(PaneHost::Get().canOpens.size(), 1u);
  const auto& can = PaneHost::Get().canOpens[0];
  EXPECT_EQ(can.type, PANE_TYPE_DEVICE_LOGS);
  EXPECT_EQ(can.identity, kA);
  EXPECT_EQ(can.time, time.m_dt);
  EXPECT_EQ(can.messageChars, 300);
  ASSERT_EQ(PaneHost::Get().opens.size(), 1u);
  const auto& open = PaneHost::Get().opens[0];
  EXPECT_EQ(open.type, PANE_TYPE_DEVICE_LOGS);
  EXPECT_EQ(open.identity, kA);
  EXPECT_EQ(open.time, time.m_dt);
  EXPECT_EQ(open.kind, PANE_KIND_FIXED);
  EXPECT_EQ(open.singleCell, -1);
  EXPECT_EQ(open.title, u"Device Logs");
  EXPECT_EQ(open.subtitle, u"");
  ASSERT_EQ(open.requests.size(), 1u);
  const CStreamRequestData& r = open.requests[0];
  // The request leaves the device empty and names the recorder by address and port.
  EXPECT_EQ(r.device, GUID_NULL);
  EXPECT_EQ(std::u16string(r.name), u"10.0.0.1");
  EXPECT_EQ(r.port, 8000);
  EXPECT_EQ(r.channel, 2);
  EXPECT_EQ(r.streamIndex, -1);
  EXPECT_EQ(r.begin.m_dt, time.m_dt);
  EXPECT_EQ(r.end.m_dt, 0.0);
  // The end is 0.0 but still a valid time, which the value alone wouldn't show.
  EXPECT_TRUE(r.end.IsValid());
  ASSERT_EQ(PaneHost::Get().messages.size(), 1u);  // result 3
  EXPECT_EQ(PaneHost::Get().messages[0].text, "The operation failed.");
  EXPECT_EQ(PaneHost::Get().messages[0].icon, IListPrompt::ICON_INFORMATION);
  // A refusal shows the host's message and opens nothing.
  PaneHost::Get().canOpenAnswer = false;
  f.pane->OnToolbarCommand(32852);
  // Still the one opening from before: after a refusal the open callback isn't called.
  EXPECT_EQ(PaneHost::Get().opens.size(), 1u);
  ASSERT_EQ(PaneHost::Get().messages.size(), 2u);
  EXPECT_EQ(PaneHost::Get().messages[1].text, "At most 1 pane");
}

TEST(DeviceLogsPane, LogTypesComeByKey) {
  LogsFixture f;
  const auto& types = f.pane->GetLogList()->Store().m_typeTexts;
  // Stops the test here if there are too few texts, because index 10 is read below.
  ASSERT_GE(types.size(), 11u);
  EXPECT_EQ(types[4], "Video loss");
  EXPECT_EQ(types[10], "PTZ");
}

}  // namespace

namespace {

TEST(DeviceLogsPane, WithNoRecorderSelectedRefreshOnlyFocusesAndPlayPassesNoDevice) {
  LogsFixture f;
  f.Select(0);
  f.Status(kA, DATA_STATUS_LOGS_BEGIN);
  f.Log(kA, 6, 1, true);
  f.Status(kA, DATA_STATUS_LOGS_END);
  // Removes the selection but not the rows: the log list still shows A's entry.
  f.pane->GetDeviceList()->SelectRow(-1);
  EXPECT_FALSE(f.pane->IsCommandEnabled(32857));
  f.pane->OnToolbarCommand(32857);
  EXPECT_EQ(PaneHost::Get().dataRequests.size(), 1u);  // nothing asked again
  // Refresh without a recorder puts the focus on the recorder list, where one can be chosen.
  EXPECT_EQ(f.pane->focusWidget(), f.pane->GetDeviceList());
  EXPECT_EQ(f.Rows(), 1);
  f.pane->GetLogList()->SelectRow(0);
  f.pane->OnToolbarCommand(32852);
  ASSERT_EQ(PaneHost::Get().opens.size(), 1u);
  // The recorder's data come from the selected item, and there is none, so the identity, the
  // address and the port are empty. The channel comes from the log row and is still 1.
  EXPECT_EQ(PaneHost::Get().opens[0].identity, GUID_NULL);
  ASSERT_EQ(PaneHost::Get().opens[0].requests.size(), 1u);
  EXPECT_EQ(std::u16string(PaneHost::Get().opens[0].requests[0].name), u"");
  EXPECT_EQ(PaneHost::Get().opens[0].requests[0].port, 0);
  EXPECT_EQ(PaneHost::Get().opens[0].requests[0].channel, 1);
}

}  // namespace
