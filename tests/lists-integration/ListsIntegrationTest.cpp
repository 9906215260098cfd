// The list panes against a simulated recorder: a small host forwards a real device manager's
// device reports and its data dispatcher's answers to the device-log and recorded-time panes,
// as the main window's bridges do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <chrono>
#include <functional>

#include "PaneHost.h"
#include "device/DeviceDataDispatcher.h"
#include "device/DeviceManager.h"
#include "foundation/Text.h"
#include "interfaces/Journex.h"
#include "interfaces/Retrova.h"
#include "journex/DeviceLogsPane.h"
#include "lists/Recorded.h"
#include "retrova/RecordedPane.h"
#include "support/StreamsTestSupport.h"

namespace {

using namespace std::chrono_literals;

// The result is a temporary in the calls below, so the text lives until the pane's method returns
// and no longer. Null turns into an empty text.
std::u16string W(const char* text) { return text != nullptr ? Text_Utf8ToUtf16(text) : std::u16string(); }

// The host's side: every report goes on, unchanged but for the text encoding, to both panes'
// interfaces (log entries only to the log pane, ranges only to the recorded pane).
class CListsHost : public IDeviceOperateCallback, public IDeviceDataStatusCallback, public IDeviceDataDataCallback {
 public:
  // Both pointers are filled by CreateViewer in SetUp and used without a null check, so the host
  // may be registered with the manager only after both panes exist.
  IJRX_LogsOperate* logs = nullptr;
  IRTV_RecordedOperate* recorded = nullptr;

  void OnDeviceOperate(int op, const GUID* device, const char* address, int port, const char* alias) override {
    logs->OnDeviceOperate(op, device, W(address).c_str(), port, W(alias).c_str());
    recorded->OnDeviceOperate(op, device, W(address).c_str(), port, W(alias).c_str());
  }
  void OnDeviceChannelOperate(int op, const GUID* device, const char* address, int port, const char* alias,
                              int channel, const char* name) override {
    logs->OnDeviceChannelOperate(op, device, W(address).c_str(), port, W(alias).c_str(), channel, W(name).c_str());
    recorded->OnDeviceChannelOperate(op, device, W(address).c_str(), port, W(alias).c_str(), channel,
                                     W(name).c_str());
  }
  void OnDeviceConnectionOperate(int state, const GUID* device, const char* address, int port,
                                 const char* alias) override {
    logs->OnDeviceConnectionOperate(state, device, W(address).c_str(), port, W(alias).c_str());
    recorded->OnDeviceConnectionOperate(state, device, W(address).c_str(), port, W(alias).c_str());
  }
  void OnDeviceDataError(const GUID* device, const char* address, int port, const char* alias,
                         const char* message) override {
    logs->OnDeviceDataError(device, W(address).c_str(), port, W(alias).c_str(), W(message).c_str());
    recorded->OnDeviceDataError(device, W(address).c_str(), port, W(alias).c_str(), W(message).c_str());
  }
  // A status does not say which list it belongs to, so both panes get it and each has to tell
  // whether it is waiting for an answer. The tests check this by expecting the other pane's list
  // to stay empty.
  void OnDeviceDataStatus(const GUID* device, const char* address, int port, const char* alias, int status) override {
    logs->OnDeviceDataStatus(device, W(address).c_str(), port, W(alias).c_str(), status);
    recorded->OnDeviceDataStatus(device, W(address).c_str(), port, W(alias).c_str(), status);
  }
  void OnDeviceLogData(const GUID* device, COleDateTime time, int type, int channel, bool playable) override {
    logs->OnDeviceLogData(device, time, type, channel, playable);
  }
  void OnDeviceRecordedData(const GUID* device, COleDateTime begin, COleDateTime end) override {
    recorded->OnDeviceRecordedData(device, begin, end);
  }
};

// Set only between SetUp and TearDown. RequestList is a plain function without a context argument,
// so it finds the manager here.
CDeviceManager* g_manager = nullptr;

// PFN_DataList_Request of the host.
int RequestList(int type, GUID device) {
  // Noted before the manager is looked at, so the tests can count what a selection asked for even
  // when the request is then refused.
  PaneHost::Get().dataRequests.emplace_back(type, device);
  if (g_manager == nullptr) return 0;
  // Both panes share this function and the type tells them apart: 1 asks for the log, 2 for the
  // recorded ranges, and any other value is answered with 0.
  if (type == 1) return g_manager->RequestLogList(&device) ? 1 : 0;
  if (type == 2) return g_manager->RequestRecordedList(&device) ? 1 : 0;
  return 0;
}

// Runs the UI thread's events until `done` holds or the bound passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents();
    if (done()) return true;
    QThread::msleep(5);
  }
  // A last pass for events that came in during the final sleep, so a condition met right at the
  // bound still counts.
  QApplication::processEvents();
  return done();
}

// Each test starts with new panes, a new simulator and a new manager, and its body runs only once
// the recorder is connected in both panes. GoogleTest calls TearDown even when an assertion in
// SetUp failed, hence the null checks there.
class ListsIT : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empties the noted requests, so that each test can expect exactly one after its selection.
    PaneHost::Reset();
    jrx::SetApplicationType(APP_TYPE_MAIN);
    rtv::SetApplicationType(APP_TYPE_MAIN);
    // CreateViewer returns the widget and also writes the interface pointer into the host, which
    // links the host to this pane.
    logsPane = static_cast<CDeviceLogsPane*>(jrx::CreateViewer(333, nullptr, JOURNEX_MODE_DEFAULT, host.logs, nullptr));
    recordedPane =
        static_cast<CRecordedPane*>(rtv::CreateViewer(333, nullptr, RETROVA_MODE_DEFAULT, host.recorded, nullptr));
    ASSERT_NE(logsPane, nullptr);
    ASSERT_NE(recordedPane, nullptr);
    for (CDataListPane* pane : {static_cast<CDataListPane*>(logsPane), static_cast<CDataListPane*>(recordedPane)}) {
      pane->SetPrompt(&PaneHost::Get());
      pane->resize(1000, 400);
      pane->show();
    }
    host.logs->SetDataListCallback(&RequestList);
    host.recorded->SetDataListCallback(&RequestList);

    // Three channels, the count that the wait at the end of SetUp looks for.
    sim = streamstest::StartSim(3);
    manager = std::make_unique<CDeviceManager>(nullptr, &runtime);
    g_manager = manager.get();
    // The data service and all listeners are attached before the recorder is added and the threads
    // start, so the host hears of it from the first report on.
    manager->SetDataService(&dispatcher);
    manager->AddDeviceOperateCallback(&host);
    dispatcher.m_statusListeners.Add(&host);
    dispatcher.m_dataListeners.Add(&host);
    device = streamstest::AddConnected(*manager, *sim);
    ASSERT_NE(device, GUID_NULL);
    manager->StartThreads();
    ASSERT_TRUE(PumpUntil(
        [&] {
          // The order matters: row 0 is read with GetItemData only after it is known to be
          // connected, so an empty list is never asked for its data. The channels are waited for
          // because the log rows show their names.
          return logsPane->GetDeviceList()->IsItemConnected(0) == 1 && recordedPane->GetDeviceList()->IsItemConnected(0) == 1 &&
                 logsPane->GetDeviceList()->GetItemData(0)->GetChannelCount() == 3;
        },
        20s));
  }
  void TearDown() override {
    // The threads stop and the manager goes before the panes are destroyed, because until then a
    // report could still be forwarded to them.
    if (manager) manager->StopThreads();
    g_manager = nullptr;
    manager.reset();
    if (logsPane != nullptr) jrx::DestroyViewer(logsPane);
    if (recordedPane != nullptr) rtv::DestroyViewer(recordedPane);
  }

  streamstest::CPinFolder pins;
  CListsHost host;
  // The manager holds the addresses of the dispatcher and the runtime, so both are declared before
  // it and are destroyed after it.
  CDeviceDataDispatcher dispatcher;
  CDeviceRuntime runtime;
  std::unique_ptr<recordersim::SimRecorder> sim;
  std::unique_ptr<CDeviceManager> manager;
  GUID device{};
  CDeviceLogsPane* logsPane = nullptr;
  CRecordedPane* recordedPane = nullptr;
};

TEST_F(ListsIT, SelectingTheRecorderFillsTheLogListWithItsEntries) {
  logsPane->GetDeviceList()->SelectRow(0);
  // The selection sends its request within the call, so it can be counted at once. This also gives
  // the next wait a meaning: a pane that had asked for nothing would not be busy and would end it
  // immediately.
  ASSERT_EQ(PaneHost::Get().dataRequests.size(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return !logsPane->IsBusy(); }, 30s)) << "the log download did not end";
  const auto logs = sim->Recording().Logs();
  ASSERT_FALSE(logs.empty());
  CDeviceLogsListCtrlB* list = logsPane->GetLogList();
  // The end of the download does not prove that the rows are in the list, so they get a short wait
  // of their own.
  ASSERT_TRUE(PumpUntil([&] { return list->GetRowCount() == static_cast<int>(logs.size()); }, 5s))
      << list->GetRowCount() << " rows of " << logs.size();
  // Newest first: row r is entry count-1-r, with id count-r.
  for (int row : {0, 1, static_cast<int>(logs.size()) - 1}) {
    // With 50 entries, row 0 is entry 49 with id 50, and row 49 is entry 0 with id 1. The first
    // two rows and the last one are enough to show the direction and both ends.
    const auto& entry = logs[logs.size() - 1 - static_cast<size_t>(row)];
    CDeviceLogs shown;
    ASSERT_TRUE(list->GetRowRecord(row, shown)) << row;
    EXPECT_EQ(shown.m_id, static_cast<int>(logs.size()) - row);
    EXPECT_EQ(shown.m_type, entry.type) << row;
    // An entry without a channel is shown as -1, since 0 is a real channel.
    EXPECT_EQ(shown.m_channel, entry.hasChannel ? entry.channel : -1) << row;
    EXPECT_EQ(shown.m_playable != 0, entry.playable) << row;
    EXPECT_DOUBLE_EQ(shown.m_time.m_dt, COleDateTime::FromUnixTime(entry.time).m_dt) << row;
    if (entry.hasChannel) {
      // Channels count from 0 and names from 1, so channel 2 appears as "Camera 3".
      EXPECT_EQ(shown.m_channelAlias, "Camera " + std::to_string(entry.channel + 1)) << row;
    }
  }
  EXPECT_TRUE(logsPane->GetDeviceList()->isEnabled());
  // The recorded pane saw the same bracket of statuses and took nothing from it.
  EXPECT_EQ(recordedPane->GetRecordedList()->GetRowCount(), 0);
}

TEST_F(ListsIT, RecordedRangesArriveCutIntoHours) {
  recordedPane->GetDeviceList()->SelectRow(0);
  ASSERT_EQ(PaneHost::Get().dataRequests.size(), 1u);
  EXPECT_EQ(PaneHost::Get().dataRequests[0].first, 2);
  ASSERT_TRUE(PumpUntil([&] { return !recordedPane->IsBusy(); }, 30s)) << "the recorded download did not end";
  std::vector<CRecordedPiece> expected;
  // The expected rows come from the simulator's own ranges. By the rule given in the loop below, a
  // range from 10:20 to 12:10 gives three pieces: 10:20 to 11:00, 11:00 to 12:00 and 12:00 to
  // 12:10.
  for (const auto& range : sim->Recording().Ranges()) {
    const auto pieces = Recorded_CutIntoHours(COleDateTime::FromUnixTime(range.begin),
                                              COleDateTime::FromUnixTime(range.end), CRecordedStore::kMaxRows);
    expected.insert(expected.end(), pieces.begin(), pieces.end());
  }
  ASSERT_GT(expected.size(), sim->Recording().Ranges().size());  // ranges longer than an hour were cut
  CRecordedListCtrlC* list = recordedPane->GetRecordedList();
  ASSERT_TRUE(PumpUntil([&] { return list->GetRowCount() == static_cast<int>(expected.size()); }, 5s))
      << list->GetRowCount() << " rows of " << expected.size();
  for (int row = 0; row < list->GetRowCount(); ++row) {
    // The list shows the newest piece first while expected runs forward: with 5 pieces, row 0 is
    // index 4 and row 4 is index 0.
    const CRecordedPiece& piece = expected[expected.size() - 1 - static_cast<size_t>(row)];
    CRecorded shown;
    ASSERT_TRUE(list->GetRowRecord(row, shown));
    // Times are compared as text because COleDateTime holds fractions of a day, where two equal
    // seconds may differ in the last bits.
    ASSERT_EQ(shown.m_begin.Format(), piece.begin.Format()) << row;
    ASSERT_EQ(shown.m_end.Format(), piece.end.Format()) << row;
    // No piece is longer than an hour, and each ends at a full hour unless its range ends there.
    ASSERT_LE((shown.m_end - shown.m_begin).GetTotalSeconds(), 3600.5) << row;
  }
  EXPECT_EQ(logsPane->GetLogList()->GetRowCount(), 0);
}

}  // namespace
