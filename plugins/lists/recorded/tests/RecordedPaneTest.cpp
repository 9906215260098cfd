/*
 * Drives the pane through its exported functions and the operate interface, as a host would, and
 * checks rows, commands and the requests captured by PaneHost. Each test builds a fixture with two
 * recorders, then usually selects row 0, sends a begin status, ranges and an end status, and looks
 * at the result. Posted work only takes effect once RunEvents has run, so the order of direct
 * calls and RunEvents matters.
 */
#include <gtest/gtest.h>

#include "PaneHost.h"
#include "ProfileHost.h"
#include "interfaces/DeviceOperate.h"
#include "interfaces/Retrova.h"
#include "retrova/RecordedPane.h"

namespace {

const GUID kA = TestDevice(1);
const GUID kB = TestDevice(2);

struct RecordedFixture {
  IRTV_RecordedOperate* operate = nullptr;
  CRecordedPane* pane = nullptr;
  uint64_t now = 5000;

  // The application type has to be set before CreateViewer, which also fills operate for the calls
  // that follow. Passing &now lets a test move the pane's clock by hand. Only kA is reported as
  // connected; kB is merely added.
  RecordedFixture() {
    rtv::SetApplicationType(APP_TYPE_MAIN);
    pane = static_cast<CRecordedPane*>(rtv::CreateViewer(333, nullptr, RETROVA_MODE_DEFAULT, operate, nullptr));
    EXPECT_NE(pane, nullptr);
    AttachPaneHost(pane, operate, &now, 1000, 400);
    operate->OnDeviceOperate(OPERATE_ADD, &kA, u"10.0.0.1", 9000, u"Gate");
    operate->OnDeviceConnectionOperate(CONNECT_STATE_CONNECTED, &kA, u"10.0.0.1", 9000, u"Gate");
    operate->OnDeviceOperate(OPERATE_ADD, &kB, u"10.0.0.2", 9000, u"Yard");
    RunEvents();
  }
  ~RecordedFixture() { EXPECT_TRUE(rtv::DestroyViewer(pane)); }

  void Status(const GUID& device, int status) {
    operate->OnDeviceDataStatus(&device, u"", 0, u"", status);
    // Handles the posted status before returning, so expectations can follow at once.
    RunEvents();
  }
  int Rows() { return pane->GetRecordedList()->GetRowCount(); }
  QString Cell(int row, int column) { return pane->GetRecordedList()->model()->index(row, column).data().toString(); }
};

TEST(RetrovaExports, WindowTypes) {
  RecordedFixture f;
  EXPECT_EQ(rtv::GetWndClassType(f.pane), RETROVA_WND_PANE);
  EXPECT_EQ(rtv::GetWndClassType(f.pane->GetToolbar()), RETROVA_WND_TOOLBAR);
  EXPECT_EQ(rtv::GetWndClassType(f.pane->GetDeviceList()), RETROVA_WND_DEVICE_LIST);
  EXPECT_EQ(rtv::GetWndClassType(f.pane->GetRecordedList()), RETROVA_WND_RECORDED_LIST);
  QWidget stranger;
  EXPECT_EQ(rtv::GetWndClassType(&stranger), RETROVA_WND_UNKNOWN);
  IRTV_RecordedOperate* operate = nullptr;
  // Starts as OK so that the check below proves CreateViewer wrote the failure code.
  EM_Retrova_Result result = RETROVA_RESULT_OK;
  rtv::SetApplicationType(APP_TYPE_UNSET);
  EXPECT_EQ(rtv::CreateViewer(0, nullptr, RETROVA_MODE_DEFAULT, operate, &result), nullptr);
  EXPECT_EQ(result, RETROVA_RESULT_APP_TYPE_UNSET);
  // The type is a process-wide global that outlives this test, so it is put back.
  rtv::SetApplicationType(APP_TYPE_MAIN);
}

TEST(RecordedPane, LayoutWithoutSideMarginsAndItsOwnButtons) {
  RecordedFixture f;
  // The device list takes a quarter of the body but at least 200: a body of 1000 gives 250, one of
  // 600 gives 200. The recorded list must fill the rest exactly, with no side margin.
  const int strip = std::max(200, f.pane->GetBody()->width() / 4);
  EXPECT_EQ(f.pane->GetRecordedList()->geometry().x(), strip);
  EXPECT_EQ(f.pane->GetRecordedList()->geometry().width(), f.pane->GetBody()->width() - strip);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.pane->GetRecordedList()->columnWidth(i), (i == 0 ? 50 : 200));
  EXPECT_TRUE(f.pane->IsCommandEnabled(32871));
  EXPECT_EQ(f.pane->GetToolbar()->CommandToIndex(32858), -1);  // no blank button
  EXPECT_EQ(f.pane->windowTitle(), "Recorded Time");
}

TEST(RecordedPane, RangesArriveCutIntoHoursOnlyForTheRequestedRecorder) {
  RecordedFixture f;
  f.pane->GetDeviceList()->SelectRow(0);
  // Selecting a recorder is enough to send one data request and make the pane busy.
  ASSERT_EQ(PaneHost::Get().dataRequests.size(), 1u);
  EXPECT_EQ(PaneHost::Get().dataRequests[0].first, 2);
  EXPECT_EQ(PaneHost::Get().dataRequests[0].second, kA);
  EXPECT_TRUE(f.pane->IsBusy());
  // Rows may come before the UI thread has seen the begin.
  f.operate->OnDeviceDataStatus(&kA, u"", 0, u"", DATA_STATUS_RECORDED_BEGIN);
  // Called with no RunEvents since the begin status, so the rows arrive first. The 2 h 25 min from
  // 9:15 to 11:40 become the three rows counted below.
  f.operate->OnDeviceRecordedData(&kA, COleDateTime(2026, 3, 4, 9, 15, 0), COleDateTime(2026, 3, 4, 11, 40, 0));
  // Dropped, because kA is the recorder shown.
  f.operate->OnDeviceRecordedData(&kB, COleDateTime(2026, 3, 4, 12, 0, 0), COleDateTime(2026, 3, 4, 13, 0, 0));
  f.operate->OnDeviceRecordedData(&kA, COleDateTime(2026, 3, 4, 12, 0, 0), COleDateTime(0.0));  // zero end
  f.Status(kB, DATA_STATUS_RECORDED_END);  // not the requested recorder
  EXPECT_TRUE(f.pane->IsBusy());
  f.Status(kA, DATA_STATUS_LOGS_END);  // not this pane's status
  EXPECT_TRUE(f.pane->IsBusy());
  f.Status(kA, DATA_STATUS_RECORDED_END);
  EXPECT_FALSE(f.pane->IsBusy());
  ASSERT_EQ(f.Rows(), 3);
  // IDs count up in order of arrival while the newest row is on top, so with three rows, row 0 has
  // ID 3 and row 2 has ID 1.
  EXPECT_EQ(f.Cell(0, 0), "3");
  EXPECT_EQ(f.Cell(2, 0), "1");
  const QString begin = f.Cell(0, 1);
  // Only the brackets are compared, since the date format between them follows the locale.
  EXPECT_TRUE(begin.startsWith("[") && begin.endsWith("]")) << begin.toStdString();
  EXPECT_TRUE(f.Cell(1, 2).startsWith("[")) << f.Cell(1, 2).toStdString();
}

TEST(RecordedPane, PlayOpensTheWholeDeviceFromBeginToEnd) {
  RecordedFixture f;
  f.pane->GetDeviceList()->SelectRow(0);
  f.Status(kA, DATA_STATUS_RECORDED_BEGIN);
  // Half an hour within one clock hour stays a single row, so the played range must equal the
  // reported one.
  const COleDateTime begin(2026, 3, 4, 10, 0, 0), end(2026, 3, 4, 10, 30, 0);
  f.operate->OnDeviceRecordedData(&kA, begin, end);
  f.Status(kA, DATA_STATUS_RECORDED_END);
  f.pane->GetRecordedList()->SelectRow(0);
  EXPECT_TRUE(f.pane->IsCommandEnabled(32872));
  QString text;
  bool enabled = false;
  ASSERT_TRUE(f.pane->GetRowMenu(0, text, enabled));
  EXPECT_TRUE(enabled);
  // The menu quotes the begin cell, so both texts have to come from the same formatting.
  EXPECT_EQ(text, "Play [" + f.Cell(0, 1) + "]");
  f.pane->OnToolbarCommand(32872);
  // Playing leaves one canOpen query and one open call, and both must carry the same type,
  // recorder and begin time.
  ASSERT_EQ(PaneHost::Get().canOpens.size(), 1u);
  EXPECT_EQ(PaneHost::Get().canOpens[0].type, PANE_TYPE_RECORDED);
  EXPECT_EQ(PaneHost::Get().canOpens[0].identity, kA);
  EXPECT_EQ(PaneHost::Get().canOpens[0].time, begin.m_dt);
  ASSERT_EQ(PaneHost::Get().opens.size(), 1u);
  const auto& open = PaneHost::Get().opens[0];
  EXPECT_EQ(open.type, PANE_TYPE_RECORDED);
  EXPECT_EQ(open.identity, kA);
  EXPECT_EQ(open.time, begin.m_dt);
  EXPECT_EQ(open.title, u"Recorded Time");
  ASSERT_EQ(open.requests.size(), 1u);
  const CStreamRequestData& r = open.requests[0];
  // The request's own device stays null: the recorder is found by address and port, while its GUID
  // travels beside the request as the identity.
  EXPECT_EQ(r.device, GUID_NULL);
  EXPECT_EQ(std::u16string(r.name), u"10.0.0.1");
  EXPECT_EQ(r.port, 9000);
  // A channel of -1 asks for the whole device.
  EXPECT_EQ(r.channel, -1);
  EXPECT_EQ(r.streamIndex, -1);
  EXPECT_EQ(r.begin.m_dt, begin.m_dt);
  EXPECT_EQ(r.end.m_dt, end.m_dt);
  EXPECT_TRUE(PaneHost::Get().messages.empty());
}

TEST(RecordedPane, BusyEndsWhenNoBeginArrivesAndOnDisconnection) {
  {
    RecordedFixture f;
    f.pane->GetDeviceList()->SelectRow(0);
    // No begin status was sent. The clock moves by exactly the bound, so reaching it must already
    // count as a timeout; the check is called directly instead of waiting for a timer.
    f.now += CListRequestState::kBeginBoundMs;
    f.pane->CheckRequestTimeout();
    EXPECT_FALSE(f.pane->IsBusy());
    EXPECT_TRUE(f.pane->GetDeviceList()->isEnabled());
  }
  {
    RecordedFixture f;
    f.pane->GetDeviceList()->SelectRow(0);
    // With begin received and the clock left alone, the disconnection is the only thing that can
    // end the busy state here.
    f.Status(kA, DATA_STATUS_RECORDED_BEGIN);
    f.operate->OnDeviceConnectionOperate(CONNECT_STATE_DISCONNECTED, &kA, u"10.0.0.1", 9000, u"Gate");
    RunEvents();
    EXPECT_FALSE(f.pane->IsBusy());
  }
}

TEST(RecordedPane, RestoreLayoutStoresUnderTheRecordedKeys) {
  RecordedFixture f;
  f.pane->OnToolbarCommand(32871);
  // Restoring writes the natural order and the default widths, joined by column index: 50, 200,
  // 200 becomes "50-200-200".
  EXPECT_EQ(ProfileHost::Value("Recorded", "ListCtrl_RecordedTime_ColumnOrder"), "0-1-2");
  EXPECT_EQ(ProfileHost::Value("Recorded", "ListCtrl_RecordedTime_ColumnWidth"), "50-200-200");
}

}  // namespace
