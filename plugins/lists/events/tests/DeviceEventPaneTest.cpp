/*
 * Drives the event pane through its exported functions, its host interface and its public
 * handlers, and checks cells, selection, toolbar state, viewer requests and the stored layout.
 * EventsFixture creates a shown pane wired to PaneHost and ProfileHost, which record what the pane
 * asks and stores. Both hosts are shared by the tests, so the fixture resets them before making
 * its pane. Commands are given as numbers: 32831 restores the columns, 32832 plays, 32833 and
 * 32836 move to the first and last row, and 1224 is the row menu's play.
 */
#include <gtest/gtest.h>

#include <QHeaderView>

#include "PaneHost.h"
#include "ProfileHost.h"
#include "alertix/DeviceEventPane.h"
#include "interfaces/Alertix.h"

namespace {

const GUID kA = TestDevice(1);

// Holds one live pane for the length of a test. The destructor expects DestroyViewer to succeed,
// so a test using this fixture must not destroy the pane itself.
struct EventsFixture {
  IALX_EventOperate* operate = nullptr;
  CDeviceEventPane* pane = nullptr;

  EventsFixture() {
    PaneHost::Reset();
    ProfileHost::Reset();
    // Needed before CreateViewer, which returns null while the type is unset; another test in this
    // binary sets it to unset.
    alx::SetApplicationType(APP_TYPE_MAIN);
    QDockWidget* dock = alx::CreateViewer(333, nullptr, ALERTIX_MODE_DEFAULT, operate, nullptr);
    EXPECT_NE(dock, nullptr);
    pane = static_cast<CDeviceEventPane*>(dock);
    pane->SetPrompt(&PaneHost::Get());
    // The callbacks go in before Reload, which reads the stored layout through them.
    operate->SetProfileCallbacks(&ProfileHost::Read, &ProfileHost::Write);
    operate->SetViewerCallbacks(&PaneHost::CanOpen, &PaneHost::Open);
    operate->Reload();
    // A fixed size keeps the number of visible rows independent of the screen, which the scrolling
    // test relies on.
    pane->resize(1200, 500);
    pane->show();
    RunEvents();
  }
  ~EventsFixture() { EXPECT_TRUE(alx::DestroyViewer(pane)); }

  // Adds a channel event with a null memo and an empty device alias. The second is id % 60, so ids
  // 1 and 61 share a time and rows are told apart by id.
  void Channel(int id, int type, int channel, bool playable) {
    operate->AddEvent(id, COleDateTime(2026, 12, 2, 8, 0, id % 60), true, type, nullptr, playable, &kA, u"10.0.0.1",
                      8000, u"", channel, u"Gate");
  }
  int Rows() { return pane->GetEventList()->GetRowCount(); }
  QString Cell(int row, int column) { return pane->GetEventList()->model()->index(row, column).data().toString(); }
};

TEST(AlertixExports, CreationResultsAndWindowTypes) {
  IALX_EventOperate* operate = nullptr;
  EM_Alertix_Result result = ALERTIX_RESULT_OK;
  alx::SetApplicationType(APP_TYPE_UNSET);
  // Without an application type no pane is made, and the result gives the reason.
  EXPECT_EQ(alx::CreateViewer(0, nullptr, ALERTIX_MODE_DEFAULT, operate, &result), nullptr);
  EXPECT_EQ(result, ALERTIX_RESULT_APP_TYPE_UNSET);
  alx::SetApplicationType(APP_TYPE_MAIN);
  QDockWidget* dock = alx::CreateViewer(0, nullptr, ALERTIX_MODE_DEFAULT, operate, &result);
  ASSERT_NE(dock, nullptr);
  EXPECT_EQ(result, ALERTIX_RESULT_OK);
  auto* pane = static_cast<CDeviceEventPane*>(dock);
  EXPECT_EQ(alx::GetWndClassType(dock), ALERTIX_WND_PANE);
  EXPECT_EQ(alx::GetWndClassType(pane->GetToolbar()), ALERTIX_WND_TOOLBAR);
  EXPECT_EQ(alx::GetWndClassType(pane->GetEventList()), ALERTIX_WND_EVENT_LIST);
  // The body belongs to the pane but has no class of its own, so it is "other"; a widget from
  // outside the pane is "unknown".
  EXPECT_EQ(alx::GetWndClassType(pane->GetBody()), ALERTIX_WND_OTHER);
  QWidget stranger;
  EXPECT_EQ(alx::GetWndClassType(&stranger), ALERTIX_WND_UNKNOWN);
  EXPECT_TRUE(alx::DestroyViewer(dock));
  EXPECT_FALSE(alx::DestroyViewer(dock));  // no longer a live pane
}

TEST(DeviceEventPane, ColumnsTypesAndTheThreeAddForms) {
  EventsFixture f;
  EXPECT_EQ(f.pane->GetEventList()->model()->columnCount(), 7);
  // The default widths, widened only where a title or an event name would be cut.
  const int widths[] = {50, 300, 100, 100, 150, 200, 200};
  for (int i = 0; i < 7; ++i) EXPECT_GE(f.pane->GetEventList()->columnWidth(i), widths[i]);
  // Neither the title nor the fitting of event names widens the time column, so it keeps exactly
  // 300.
  EXPECT_EQ(f.pane->GetEventList()->columnWidth(1), 300);
  f.Channel(1, 9, 0, true);
  f.operate->AddEvent(2, COleDateTime(2026, 12, 2, 8, 1, 0), true, 4, u"", false, &kA, u"10.0.0.1", 8000, u"Yard");
  f.operate->AddEvent(3, COleDateTime(2026, 12, 2, 8, 2, 0), false, 20, u"45 %", false);
  ASSERT_EQ(f.Rows(), 3);
  // Newest on top: the slot-5 event of no device.
  EXPECT_EQ(f.Cell(0, 0), "3");
  // This event was added with timeFlag false, which puts its time in brackets; the channel event
  // below has the flag set and shows none.
  EXPECT_TRUE(f.Cell(0, 1).startsWith("[")) << f.Cell(0, 1).toStdString();
  EXPECT_EQ(f.Cell(0, 2), "20");  // no text for 20: the number
  EXPECT_EQ(f.Cell(0, 5), "");
  EXPECT_EQ(f.Cell(0, 6), "45 %");
  // Slot 4: a device event, type 4 with an empty text.
  EXPECT_EQ(f.Cell(1, 2), "");
  EXPECT_EQ(f.Cell(1, 3), "");
  EXPECT_EQ(f.Cell(1, 5), "Yard");
  // Slot 3: channel 0 shows 1; the empty alias shows the address.
  EXPECT_EQ(f.Cell(2, 2), "Motion start");
  EXPECT_EQ(f.Cell(2, 3), "1");
  EXPECT_EQ(f.Cell(2, 4), "Gate");
  EXPECT_EQ(f.Cell(2, 5), "10.0.0.1");
  EXPECT_FALSE(f.Cell(2, 1).startsWith("["));
  CDeviceEvent noDevice;
  ASSERT_TRUE(f.pane->GetEventList()->GetRowRecord(0, noDevice));
  EXPECT_EQ(noDevice.m_device, GUID_NULL);
  QString text;
  bool enabled = true;
  ASSERT_TRUE(f.pane->GetRowMenu(0, text, enabled));
  EXPECT_TRUE(text.startsWith("Play [[")) << text.toStdString();  // two pairs of brackets
  EXPECT_FALSE(enabled);
}

// The comparison is strict: a text exactly as wide as its column would fail.
TEST(DeviceEventPane, EveryTitleAndEventNameFitsItsDefaultColumn) {
  EventsFixture f;
  CDeviceEventListCtrl* list = f.pane->GetEventList();
  const QFontMetrics cells = list->fontMetrics();
  const QFontMetrics titles = list->horizontalHeader()->fontMetrics();
  for (int i = 0; i < 7; ++i) {
    const QString title = list->model()->headerData(i, Qt::Horizontal).toString();
    EXPECT_LT(titles.horizontalAdvance(title), list->columnWidth(i)) << title.toStdString();
  }
  int names = 0;
  for (const std::string& name : list->Store().m_typeTexts) {
    // Some types, such as 4, have an empty text that would fit any column, so they are neither
    // measured nor counted.
    if (name.empty()) continue;
    ++names;
    EXPECT_LT(cells.horizontalAdvance(QString::fromStdString(name)), list->columnWidth(2)) << name;
  }
  EXPECT_GT(names, 10);  // the language file's event names were read
}

TEST(DeviceEventPane, TheSelectedRecordStaysSelectedAsRowsArrive) {
  EventsFixture f;
  // Newest is on top, so rows 0 to 5 hold ids 6 to 1, and row 3 is id 3.
  for (int id = 1; id <= 6; ++id) f.Channel(id, 7, 1, true);
  f.pane->GetEventList()->SelectRow(3);  // id 3
  // Moves the focus off the list, so the later focus check proves that the new event brought it
  // back.
  f.pane->GetToolbar()->setFocus();
  f.Channel(7, 7, 1, true);
  // With seven rows, id 3 is at row 7 - 3 = 4.
  EXPECT_EQ(f.pane->GetEventList()->GetLastSelectedItem(), 4);
  EXPECT_EQ(f.Cell(4, 0), "3");
  EXPECT_EQ(f.pane->focusWidget(), f.pane->GetEventList());  // the list takes the focus
  EXPECT_TRUE(f.pane->IsCommandEnabled(32833));  // toolbar follows the moved row
  f.pane->GetEventList()->SelectRow(-1);
  f.Channel(8, 7, 1, true);
  EXPECT_EQ(f.pane->GetEventList()->GetLastSelectedItem(), -1);
  // Event 8 is playable, but adding it selects nothing, so play stays disabled.
  EXPECT_FALSE(f.pane->IsCommandEnabled(32832));
}

// New events push the selected one down; the list scrolls with it, so it stays in sight.
TEST(DeviceEventPane, TheSelectedRowStaysInSightAsEventsArrive) {
  EventsFixture f;
  for (int id = 1; id <= 5; ++id) f.Channel(id, 7, 1, true);
  CDeviceEventListCtrl* list = f.pane->GetEventList();
  list->SelectRow(1);  // id 4
  // True when the selected row's first cell lies completely inside the viewport; a partly visible
  // row doesn't count.
  auto inSight = [&] {
    const QRect row = list->visualRect(list->model()->index(list->GetLastSelectedItem(), 0));
    return list->viewport()->rect().contains(row);
  };
  // Makes sure the row is visible to begin with, so the final check is about the scrolling.
  ASSERT_TRUE(inSight());
  for (int id = 6; id <= 105; ++id) f.Channel(id, 7, 1, true);
  RunEvents();
  // A hundred events arrived above row 1, which moves id 4 to row 101.
  ASSERT_EQ(list->GetLastSelectedItem(), 101);
  EXPECT_EQ(f.Cell(101, 0), "4");
  EXPECT_TRUE(inSight());
}

// One event beyond the limit of 5000 drops the oldest 500 together: 5001 - 500 = 4501 rows. Ids 1
// to 500 are gone, so the bottom row, 4500, is id 501.
TEST(DeviceEventPane, The5001stEventLeaves4501Rows) {
  EventsFixture f;
  for (int id = 1; id <= 5001; ++id) f.operate->AddEvent(id, COleDateTime(2026, 12, 2, 8, 0, 0), true, 1, u"", false);
  EXPECT_EQ(f.Rows(), 4501);
  EXPECT_EQ(f.Cell(0, 0), "5001");
  EXPECT_EQ(f.Cell(4500, 0), "501");
}

TEST(DeviceEventPane, PlayPassesTheRowsDeviceChannelAndTime) {
  EventsFixture f;
  f.Channel(1, 9, 2, true);
  // This event ends up in row 0, above the playable one, and is itself not playable.
  f.Channel(2, 1, -1, false);
  f.pane->GetEventList()->SelectRow(0);
  EXPECT_FALSE(f.pane->IsCommandEnabled(32832));
  // Sends the command although its button is disabled; Play checks the record itself, so the host
  // is not even asked whether it can open.
  f.pane->OnToolbarCommand(32832);
  EXPECT_TRUE(PaneHost::Get().canOpens.empty());
  f.pane->GetEventList()->SelectRow(1);
  EXPECT_TRUE(f.pane->IsCommandEnabled(32832));
  EXPECT_TRUE(f.pane->IsCommandEnabled(32833));
  // Row 1 is the last of two, so there is nothing to move down to.
  EXPECT_FALSE(f.pane->IsCommandEnabled(32836));
  PaneHost::Get().openAnswer = 6;  // not 1 to 5: no message
  // The row menu's id takes the same path as the toolbar's play button.
  f.pane->OnToolbarCommand(1224);
  // Id 1 gives second 1, so this is the time of the selected event and not of the newer one at
  // second 2.
  const COleDateTime time(2026, 12, 2, 8, 0, 1);
  ASSERT_EQ(PaneHost::Get().canOpens.size(), 1u);
  EXPECT_EQ(PaneHost::Get().canOpens[0].type, PANE_TYPE_DEVICE_EVENT);
  EXPECT_EQ(PaneHost::Get().canOpens[0].identity, kA);
  EXPECT_EQ(PaneHost::Get().canOpens[0].time, time.m_dt);
  ASSERT_EQ(PaneHost::Get().opens.size(), 1u);
  const auto& open = PaneHost::Get().opens[0];
  EXPECT_EQ(open.type, PANE_TYPE_DEVICE_EVENT);
  EXPECT_EQ(open.identity, kA);
  EXPECT_EQ(open.kind, PANE_KIND_FIXED);
  EXPECT_EQ(open.title, u"Device Events");
  ASSERT_EQ(open.requests.size(), 1u);
  // The GUID is passed beside the request; inside it the device stays null and is named by address
  // and port.
  EXPECT_EQ(open.requests[0].device, GUID_NULL);
  EXPECT_EQ(std::u16string(open.requests[0].name), u"10.0.0.1");
  EXPECT_EQ(open.requests[0].port, 8000);
  EXPECT_EQ(open.requests[0].channel, 2);
  EXPECT_EQ(open.requests[0].streamIndex, -1);
  EXPECT_EQ(open.requests[0].begin.m_dt, time.m_dt);
  EXPECT_EQ(open.requests[0].end.m_dt, 0.0);
  EXPECT_TRUE(PaneHost::Get().messages.empty());
}

// Covers both directions: restoring writes order and widths to the profile, and Reload applies an
// order found there.
TEST(DeviceEventPane, LayoutIsStoredUnderItsOwnKeys) {
  EventsFixture f;
  f.pane->OnToolbarCommand(32831);
  EXPECT_EQ(ProfileHost::Value("DeviceEvent", "ListCtrl_Device_ColumnOrder"), "0-1-2-3-4-5-6");
  // The defaults, the event column widened to its longest event name.
  const std::vector<int>& defaults = f.pane->GetEventList()->GetDefaultWidths();
  ASSERT_EQ(defaults.size(), 7u);
  // Shows that the language file's longest event name really needs more than the base width, so
  // the fitted value is what gets stored.
  EXPECT_GT(defaults[2], 100);
  std::string widths;
  // Builds the stored form, widths joined by dashes. The first seven characters, "50-300-", are
  // the two leading columns at their base widths.
  for (int w : defaults) widths += (widths.empty() ? "" : "-") + std::to_string(w);
  EXPECT_EQ(widths.substr(0, 7), "50-300-");
  EXPECT_EQ(ProfileHost::Value("DeviceEvent", "ListCtrl_Device_ColumnWidth"), QString::fromStdString(widths));
  // Changes the stored order behind the pane's back, so the reversed columns can only come from
  // Reload reading the profile again.
  ProfileHost::Set("DeviceEvent", "ListCtrl_Device_ColumnOrder", "6-5-4-3-2-1-0");
  f.operate->Reload();
  EXPECT_EQ(f.pane->GetEventList()->GetColumnOrder(), (std::vector<int>{6, 5, 4, 3, 2, 1, 0}));
}

}  // namespace
