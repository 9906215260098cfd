// The exports and the pane slots of the operation object against a recording host.
#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "MosavelFixture.h"
#include "PTZPane.h"
#include "mosavel/AdvStatic.h"

using paneHost::Calls;
using paneHost::Guid;
using paneHost::Host;

// Without an application type CreateOperation returns null and writes the reason to the result, if
// the caller passed a place for it. The result starts as OK, so the error value can only come from
// the call.
TEST(MosavelExports, CreationNeedsTheApplicationType) {
  mos::SetApplicationType(APP_TYPE_UNSET);
  EM_Mosavel_Result result = MOSAVEL_RESULT_OK;
  EXPECT_EQ(mos::CreateOperation(333, nullptr, MOSAVEL_MODE_DEFAULT, &result), nullptr);
  EXPECT_EQ(result, MOSAVEL_RESULT_APP_TYPE_UNSET);
  EXPECT_EQ(mos::CreateOperation(333, nullptr, MOSAVEL_MODE_DEFAULT, nullptr), nullptr);
  mos::SetApplicationType(APP_TYPE_MAIN);
  // The result still holds the error of the first call, so OK here shows that a successful
  // creation writes it too.
  IMOS_StreamOperate* op = mos::CreateOperation(333, nullptr, MOSAVEL_MODE_DEFAULT, &result);
  EXPECT_NE(op, nullptr);
  EXPECT_EQ(result, MOSAVEL_RESULT_OK);
  // A second operation may exist beside the first, and each needs its own DestroyOperation.
  IMOS_StreamOperate* second = mos::CreateOperation(0, nullptr, MOSAVEL_MODE_DEFAULT, nullptr);
  EXPECT_NE(second, nullptr);
  mos::DestroyOperation(op);
  mos::DestroyOperation(second);
  mos::DestroyOperation(nullptr);
  EXPECT_EQ(mos::GetViewerSupportMaximum(), 32);
}

// Only kinds 1 and 2 have runtime classes, one for the document and one for the view. Kinds 0 and
// 3 lie just outside that range and must give null.
TEST(MosavelExports, RuntimeClassesByKind) {
  struct Case {
    int kind;
    bool document;
    const char* className;  // null: no class
    // Tells whether createView is set, which in this table holds for the view of kind 1 alone.
    bool factory;
  };
  const Case cases[] = {{1, true, "CFixedStreamDoc", false},     {1, false, "CFixedStreamView", true},
                        {2, true, "CFloatingStreamDoc", false},  {2, false, "CFloatingStreamView", false},
                        {0, false, nullptr, false},              {3, true, nullptr, false}};
  for (const Case& c : cases) {
    const MOS_RuntimeClass* rc = mos::GetRuntimeClass(static_cast<EM_LayoutOP_PaneKind>(c.kind), c.document);
    if (c.className == nullptr) {
      EXPECT_EQ(rc, nullptr) << c.kind;
      // A row without a class has nothing more to check, and going on would dereference the null
      // pointer.
      continue;
    }
    ASSERT_NE(rc, nullptr) << c.kind;
    EXPECT_STREQ(rc->metaObject->className(), c.className);
    EXPECT_EQ(rc->createView != nullptr, c.factory) << c.className;
  }
}

// The three panes differ in time status: 0 is a valid time, 2 a null time and 1 an invalid one.
// Two valid times match when they lie less than half a second apart, two null times match whatever
// their numbers are, and an invalid time does not even match itself.
TEST_F(MosavelTest, PaneTimeRuleTable) {
  const double t = 46000.5;
  QWidget* valid = Open(PANE_KIND_FIXED, PANE_TYPE_RECORDED, 7, {{1, 0}}, -1, -1, -1, 0, true, t, 0);
  QWidget* null = Open(PANE_KIND_FIXED, PANE_TYPE_RECORDED, 8, {{1, 0}}, -1, -1, -1, 0, true, 0, 2);
  QWidget* invalid = Open(PANE_KIND_FIXED, PANE_TYPE_RECORDED, 9, {{1, 0}}, -1, -1, -1, 0, true, 0, 1);
  ASSERT_TRUE(valid && null && invalid);
  // Times count days, so a second is 1/86400 of one. The rows at 0.4 and 0.5 of it close in on the
  // limit: 0.4 s still matches on either side, 0.5 s no longer does.
  const double second = 1.0 / 86400.0;
  struct Case {
    const char* name;
    QWidget* pane;
    double time;
    int status;
    bool matches;
  };
  const Case cases[] = {
      {"same time", valid, t, 0, true},
      {"0.4 s away", valid, t + 0.4 * second, 0, true},
      {"0.4 s before", valid, t - 0.4 * second, 0, true},
      {"0.5 s away", valid, t + 0.5 * second, 0, false},
      {"valid against null", valid, t, 2, false},
      {"two null times", null, 123.0, 2, true},
      {"null against valid", null, 0, 0, false},
      {"two invalid times", invalid, 0, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(op->IsPaneTime(PANE_KIND_FIXED, c.pane, c.time, c.status), c.matches) << c.name;
    // Searching with the pane's own identity and type leaves the time as the only thing that can
    // differ, so FindPane must agree with IsPaneTime in each row.
    const GUID identity = op->GetPaneGuid(PANE_KIND_FIXED, c.pane);
    EXPECT_EQ(op->FindPane(PANE_KIND_FIXED, c.pane, PANE_TYPE_RECORDED, &identity, c.time, c.status) == c.pane,
              c.matches)
        << c.name;
  }
  // Each search below changes one argument of a call that would find the pane: the type, the
  // identity or the kind. The time stays exact, so the null result comes from that one change.
  const GUID seven = Guid(7);
  const GUID other = Guid(70);
  EXPECT_EQ(op->FindPane(PANE_KIND_FIXED, valid, static_cast<EM_LayoutOP_PaneType>(0), &seven, t, 0), nullptr);
  EXPECT_EQ(op->FindPane(PANE_KIND_FIXED, valid, static_cast<EM_LayoutOP_PaneType>(6), &seven, t, 0), nullptr);
  EXPECT_EQ(op->FindPane(PANE_KIND_FIXED, valid, PANE_TYPE_DEVICE, &seven, t, 0), nullptr);
  EXPECT_EQ(op->FindPane(PANE_KIND_FIXED, valid, PANE_TYPE_RECORDED, &other, t, 0), nullptr);
  EXPECT_EQ(op->FindPane(PANE_KIND_FLOATING, valid, PANE_TYPE_RECORDED, &seven, t, 0), nullptr);  // wrong kind
  // Both variables start with values the pane does not have, so the checks show that GetPaneTime
  // wrote them.
  double time = 0;
  int status = -5;
  EXPECT_TRUE(op->GetPaneTime(PANE_KIND_FIXED, valid, &time, &status));
  EXPECT_DOUBLE_EQ(time, t);
  EXPECT_EQ(status, 0);
  // Both output pointers are optional; the answer alone tells whether the window is such a pane.
  EXPECT_TRUE(op->GetPaneTime(PANE_KIND_FIXED, valid, nullptr, nullptr));
}

TEST_F(MosavelTest, FindFreeCellsTable) {
  // A label pane whose cells 0 and 2 are used and cell 5 has a viewer.
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 50, {{1, 0}, {0, -1}, {1, 2}}, 8);
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  GiveViewer(view, 5);
  // The search runs over 32 cells, not just the 8 slots the pane was opened with, and a negative
  // start counts as 0. From -5 it skips the used cells 0 and 2 and gives 1, 3 and 4; from 30 only
  // 30 and 31 are left, so five wanted cells yield 2.
  struct Case {
    const char* name;
    int wanted;
    // Limits what is written to the array, not what is counted: with room for one entry the result
    // is still 3 and only cell 1 is stored.
    int capacity;
    int start;
    bool includeUsed;
    int result;
    std::vector<int> cells;
  };
  const Case cases[] = {
      {"three from -5", 3, 8, -5, false, 3, {1, 3, 4}},
      {"with used ones", 3, 8, -5, true, 3, {0, 1, 2}},
      {"a viewer keeps a cell", 3, 8, 4, false, 3, {4, 6, 7}},
      {"capacity cuts the copy", 3, 1, 0, false, 3, {1}},
      {"near the end", 5, 8, 30, false, 2, {30, 31}},
      {"nothing wanted", 0, 8, 0, false, -1, {}},
  };
  for (const Case& c : cases) {
    int cells[8];
    // No cell has the number -9, so an entry the call failed to write cannot pass for an expected
    // one.
    std::fill(std::begin(cells), std::end(cells), -9);
    EXPECT_EQ(op->FindFreeCells(PANE_KIND_FIXED, w, c.wanted, cells, c.capacity, c.start, c.includeUsed), c.result)
        << c.name;
    for (size_t i = 0; i < c.cells.size(); ++i) EXPECT_EQ(cells[i], c.cells[i]) << c.name << " " << i;
  }
  // With a null array and no capacity the call just counts, up to the number wanted.
  EXPECT_EQ(op->FindFreeCells(PANE_KIND_FIXED, w, 2, nullptr, 0, 0, false), 2);
}

// Each call must look its window up among the known panes before using it, and answer with its own
// failure value: 0, -1, false, null or the null GUID. Callers rely on this because a window they
// remember may have been closed meanwhile.
TEST_F(MosavelTest, StaleForeignAndWrongKindWindowsGetTheFailureValues) {
  QWidget* fixed = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 4));
  ASSERT_NE(fixed, nullptr);
  QWidget foreign;
  QWidget* gone = new QWidget;
  delete gone;  // the pointer is never touched
  // This is the identity and device of the real pane, so the calls below fail because of the
  // window and not because of the GUID.
  const GUID d = Guid(1);
  // The cast gives the list a single element type; a bare nullptr beside QWidget pointers would
  // not compile.
  for (QWidget* w : {static_cast<QWidget*>(nullptr), &foreign, gone}) {
    EXPECT_EQ(op->GetPaneKind(w), 0);
    EXPECT_EQ(op->GetPaneType(PANE_KIND_FIXED, w), 0);
    EXPECT_EQ(op->GetPaneGuid(PANE_KIND_FIXED, w), GUID_NULL);
    EXPECT_FALSE(op->GetPaneTime(PANE_KIND_FIXED, w, nullptr, nullptr));
    EXPECT_EQ(op->FindFreeCells(PANE_KIND_FIXED, w, 1, nullptr, 0, 0, false), -1);
    EXPECT_FALSE(op->IsPaneType(PANE_KIND_FIXED, w, PANE_TYPE_DEVICE));
    EXPECT_FALSE(op->IsPaneGuid(PANE_KIND_FIXED, w, &d));
    EXPECT_FALSE(op->IsValidPane(PANE_KIND_FIXED, w));
    EXPECT_FALSE(op->IsPaneClosing(PANE_KIND_FIXED, w));
    EXPECT_EQ(op->ResyncStreams(PANE_KIND_FIXED, w, 0, 3), 0);
    EXPECT_FALSE(op->SetCell(PANE_KIND_FIXED, w, 0, &d, u"a", 1, 0, -1));
    EXPECT_FALSE(op->CloseAllCells(PANE_KIND_FIXED, w));
    EXPECT_FALSE(op->CloseCell(PANE_KIND_FIXED, w, 0, &d, nullptr, 0, 0));
    EXPECT_FALSE(op->SwapCells(PANE_KIND_FIXED, w, 0, 1));
    EXPECT_FALSE(op->SetTitlePart(PANE_KIND_FIXED, w, 0, u"x"));
    EXPECT_FALSE(op->ReplaceTitlePart(PANE_KIND_FIXED, w, 0, u"x", u"Pane"));
    EXPECT_EQ(op->ReleaseCellViewers(PANE_KIND_FIXED, w, &d, 0), -1);
    EXPECT_EQ(op->FindPane(PANE_KIND_FIXED, w, PANE_TYPE_DEVICE, &d, 0, 0), nullptr);
  }
  // The right window asked as the other kind.
  EXPECT_FALSE(op->IsValidPane(PANE_KIND_FLOATING, fixed));
  // A live pane asked as the other kind is treated like an unknown window, while the same window
  // passes under its own kind in the next lines.
  EXPECT_EQ(op->GetPaneType(PANE_KIND_FLOATING, fixed), 0);
  EXPECT_TRUE(op->IsValidPane(PANE_KIND_FIXED, fixed));
  EXPECT_EQ(op->GetPaneKind(fixed), PANE_KIND_FIXED);
  EXPECT_TRUE(op->IsPaneType(PANE_KIND_FIXED, fixed, PANE_TYPE_DEVICE));
  EXPECT_TRUE(op->IsPaneGuid(PANE_KIND_FIXED, fixed, &d));
}

// GetWndClassType sorts a window into view, toolbar, cell, other or unknown, with separate values
// for fixed and floating panes. Given a pane and a point, it answers for the cell under that
// point. Cells 0 and 2 show channels, cell 1 stays empty and cell 3 gets a viewer but no channel.
TEST_F(MosavelTest, WndClassTypeTable) {
  QWidget* label = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 60, {{1, 0}, {0, -1}, {1, 1}, {0, -1}});
  ASSERT_NE(label, nullptr);
  CPaneView_Operate* view = View(label);
  // Pending layout events must run first, because the points below are taken from the cells'
  // positions.
  QApplication::processEvents();
  CAdvStatic* cell1 = view->GetCellWindow(1);
  CAdvStatic* cell0 = view->GetCellWindow(0);
  // The centre comes from geometry(), which is relative to the parent widget; rect() would give a
  // point near the origin for each cell.
  const QPoint inCell1 = cell1->geometry().center();
  const QPoint inCell0 = cell0->geometry().center();
  GiveViewer(view, 3);
  const QPoint inCell3 = view->GetCellWindow(3)->geometry().center();
  auto ask = [&](QWidget* w, const QPoint* p, EM_LayoutOP_PaneType* type, int* cell, bool* drop) {
    MOS_POINT mp{p ? p->x() : 0, p ? p->y() : 0};
    return mos::GetWndClassType(w, p ? &mp : nullptr, type, cell, drop);
  };
  EM_LayoutOP_PaneType type{};
  int cell = 0;
  bool drop = true;
  EXPECT_EQ(ask(label, &inCell1, &type, &cell, &drop), MOSAVEL_WND_FIXED_CELL);
  EXPECT_EQ(type, PANE_TYPE_LABEL);
  EXPECT_EQ(cell, 1);
  EXPECT_TRUE(drop);  // an empty cell of a label pane
  EXPECT_EQ(ask(label, &inCell0, &type, &cell, &drop), MOSAVEL_WND_FIXED_CELL);
  EXPECT_EQ(cell, 0);
  EXPECT_FALSE(drop);  // shows a channel
  EXPECT_EQ(ask(label, &inCell3, &type, &cell, &drop), MOSAVEL_WND_FIXED_CELL);
  EXPECT_FALSE(drop);  // has a viewer
  // The cell window itself: a cell, but pane type, cell and drop flag stay unset.
  EXPECT_EQ(ask(cell1, nullptr, &type, &cell, &drop), MOSAVEL_WND_FIXED_CELL);
  // The variables still held the label type and a cell number from the call before, so 0 and -1
  // show that outputs are reset even when there is nothing to report.
  EXPECT_EQ(type, 0);
  EXPECT_EQ(cell, -1);
  EXPECT_FALSE(drop);
  // Without a point the pane window counts as the view itself, and each of the outputs may be
  // null.
  EXPECT_EQ(ask(label, nullptr, nullptr, nullptr, nullptr), MOSAVEL_WND_FIXED_VIEW);
  EXPECT_EQ(ask(view->GetToolBar(), nullptr, nullptr, nullptr, nullptr), MOSAVEL_WND_FIXED_TOOLBAR);
  // A live widget that belongs to no pane is OTHER, whereas a null or deleted one is UNKNOWN.
  QWidget other;
  EXPECT_EQ(ask(&other, nullptr, &type, &cell, &drop), MOSAVEL_WND_OTHER);
  EXPECT_EQ(ask(nullptr, nullptr, &type, &cell, &drop), MOSAVEL_WND_UNKNOWN);
  QWidget* gone = new QWidget;
  delete gone;
  EXPECT_EQ(ask(gone, nullptr, nullptr, nullptr, nullptr), MOSAVEL_WND_UNKNOWN);
  CAdvStatic loose;  // a cell window of no pane
  EXPECT_EQ(ask(&loose, nullptr, nullptr, nullptr, nullptr), MOSAVEL_WND_OTHER);

  QWidget* floatingPane = Open(PANE_KIND_FLOATING, PANE_TYPE_DEVICE, 2, DeviceChannels(2, 4));
  ASSERT_NE(floatingPane, nullptr);
  CPaneView_Operate* fv = View(floatingPane);
  EXPECT_EQ(ask(floatingPane, nullptr, &type, nullptr, nullptr), MOSAVEL_WND_FLOATING_VIEW);
  // The pane type is filled in for a view even when no point is given.
  EXPECT_EQ(type, PANE_TYPE_DEVICE);
  EXPECT_EQ(ask(fv->GetToolBar(), nullptr, nullptr, nullptr, nullptr), MOSAVEL_WND_FLOATING_TOOLBAR);
  EXPECT_EQ(ask(fv->GetCellWindow(0), nullptr, nullptr, nullptr, nullptr), MOSAVEL_WND_FLOATING_CELL);
}

// The answer tells whether the cell number was usable, not whether the stream started. A good
// start also subscribes the device and puts the connection message into the cell.
TEST_F(MosavelTest, SetCellAnswersWhetherTheCellWasSet) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 70, {{1, 0}, {0, -1}});
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  // Opening the pane already logged the calls for device 1, which would otherwise show up in the
  // lists compared below.
  Host().log.clear();
  const GUID d = Guid(3);
  EXPECT_TRUE(op->SetCell(PANE_KIND_FIXED, w, 1, &d, u"10.0.0.3", 9000, 5, 1));
  // The entry carries device 3, channel 5 and the last argument of SetCell as the option.
  EXPECT_EQ(Calls("start"), (std::vector<std::string>{"start 3:5 option 1 keep"}));
  EXPECT_EQ(Calls("add"), (std::vector<std::string>{"add 3"}));
  EXPECT_EQ(view->Model().GetCellChannel(1), 5);
  EXPECT_EQ(view->GetCellWindow(1)->GetShownMessage(), CAdvStatic::MessageConnection);
  EXPECT_EQ(view->Model().GetHeldReference(1).media, STREAM_MEDIA_VIDEO);
  // A failed start sets the cell but subscribes nothing.
  Host().liveStartResult = false;
  Host().log.clear();
  // Cell 2 lies beyond the two slots the pane was opened with, yet it can be set.
  EXPECT_TRUE(op->SetCell(PANE_KIND_FIXED, w, 2, &d, u"10.0.0.3", 9000, 6, 1));
  EXPECT_TRUE(Calls("add").empty());
  // The null device shows the available message.
  EXPECT_TRUE(op->SetCell(PANE_KIND_FIXED, w, 3, &GUID_NULL, u"", 0, 0, -1));
  EXPECT_EQ(view->GetCellWindow(3)->GetShownMessage(), CAdvStatic::MessageAvailable);
  // Valid cells run from 0 to 31, so 32 and -1 are the nearest values outside.
  EXPECT_FALSE(op->SetCell(PANE_KIND_FIXED, w, 32, &d, u"a", 1, 0, -1));
  EXPECT_FALSE(op->SetCell(PANE_KIND_FIXED, w, -1, &d, u"a", 1, 0, -1));
}

// CloseCell checks the cell number before it changes anything. It then stops the stream the cell
// itself refers to, releases the viewer and empties the cell. The device is unsubscribed only when
// no other cell of the pane shows it.
TEST_F(MosavelTest, CloseCellChecksFirstThenReleasesWhatTheCellHolds) {
  // Cells 0 and 1 show channels 4 and 4 of device 1, cell 2 channel 6 of device 1.
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 80, {{1, 4}, {1, 4}, {1, 6}});
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  // References are counted per cell, so two cells on the same channel hold two.
  EXPECT_EQ(paneHost::Video(1, 4), 2);
  CFakeGlimper* viewer = GiveViewer(view, 0);
  bool released = false;
  // The flag is set from the viewer's own release callback, so the test need not touch the viewer
  // after the cell was closed.
  viewer->onRelease = [&](CFakeGlimper*) { released = true; };
  Host().log.clear();
  const GUID d = Guid(1);
  // A bad cell gives up nothing.
  EXPECT_FALSE(op->CloseCell(PANE_KIND_FIXED, w, 40, &d, nullptr, 0, 4));
  EXPECT_FALSE(op->CloseCell(PANE_KIND_FIXED, w, -1, &d, nullptr, 0, 4));
  EXPECT_TRUE(Host().log.empty());
  EXPECT_EQ(paneHost::Video(1, 4), 2);
  // The caller's channel does not matter: the cell's own reference goes.
  EXPECT_TRUE(op->CloseCell(PANE_KIND_FIXED, w, 0, &d, nullptr, 0, 6));
  EXPECT_EQ(Calls("stop"), (std::vector<std::string>{"stop 1:4"}));
  EXPECT_TRUE(Calls("remove").empty());  // cell 1 still shows the device
  // Cell 0 held channel 4 while the caller named channel 6: the count of 4 drops from 2 to 1 and
  // that of 6 stays at 1. Trusting the argument would have stopped the stream of cell 2.
  EXPECT_EQ(paneHost::Video(1, 4), 1);
  EXPECT_EQ(paneHost::Video(1, 6), 1);
  EXPECT_TRUE(released);
  EXPECT_EQ(view->GetCellViewer(0), nullptr);
  EXPECT_TRUE(view->Model().IsCellDeviceEmpty(0));
  EXPECT_EQ(view->GetCellWindow(0)->GetShownMessage(), CAdvStatic::MessageAvailable);
  // Closing it again gives up nothing more.
  Host().log.clear();
  // A cell that is already empty still answers true; only a bad cell number or a bad window gives
  // false.
  EXPECT_TRUE(op->CloseCell(PANE_KIND_FIXED, w, 0, &d, nullptr, 0, 4));
  EXPECT_TRUE(Calls("stop").empty());
  EXPECT_TRUE(op->CloseCell(PANE_KIND_FIXED, w, 1, &d, nullptr, 0, 4));
  EXPECT_TRUE(Calls("remove").empty());  // cell 2 still shows device 1
  // Cell 2 is the last one with device 1, so this close is the one that unsubscribes it.
  EXPECT_TRUE(op->CloseCell(PANE_KIND_FIXED, w, 2, &d, nullptr, 0, 6));
  EXPECT_EQ(Calls("remove"), (std::vector<std::string>{"remove 1"}));
  EXPECT_EQ(paneHost::Video(1, 4), 0);
  EXPECT_EQ(paneHost::Video(1, 6), 0);
  // After that every cell is free and accepts a drop.
  EXPECT_EQ(op->FindFreeCells(PANE_KIND_FIXED, w, 32, nullptr, 0, 0, false), 32);
}

// Closing everything must leave no stream reference, no viewer and no used cell behind. Unlike
// CloseCell, the call answers false when there was nothing to close.
TEST_F(MosavelTest, CloseAllCellsReleasesEveryCellAndFreesThem) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 81, {{1, 0}, {2, 3}, {1, 1}});
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  GiveViewer(view, 1);
  Host().log.clear();
  EXPECT_TRUE(op->CloseAllCells(PANE_KIND_FIXED, w));
  // Device 1 is in cells 0 and 2 but is removed once: the removal goes by device, not by cell.
  EXPECT_EQ(Calls("remove"), (std::vector<std::string>{"remove 1", "remove 2"}));
  EXPECT_EQ(paneHost::Video(1, 0) + paneHost::Video(1, 1) + paneHost::Video(2, 3), 0);
  EXPECT_EQ(view->GetCellViewer(1), nullptr);
  EXPECT_EQ(op->FindFreeCells(PANE_KIND_FIXED, w, 32, nullptr, 0, 0, false), 32);
  // Nothing left: false and no calls.
  Host().log.clear();
  EXPECT_FALSE(op->CloseAllCells(PANE_KIND_FIXED, w));
  EXPECT_TRUE(Host().log.empty());
  bool drop = false;
  // The point lies in cell 0, which showed a channel before. A drop is accepted there now because
  // the cell of this label pane is empty again.
  MOS_POINT p{view->GetCellWindow(0)->geometry().center().x(), view->GetCellWindow(0)->geometry().center().y()};
  EXPECT_EQ(mos::GetWndClassType(w, &p, nullptr, nullptr, &drop), MOSAVEL_WND_FIXED_CELL);
  EXPECT_TRUE(drop);
}

// Each channel number equals its cell number at the start, so the channel read back later tells
// which cell's content has moved where.
TEST_F(MosavelTest, SwapCellsAnswersWhetherTheCellsWereSwapped) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 82, {{1, 0}, {1, 1}, {2, 2}, {2, 3}});
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  CFakeGlimper* v0 = GiveViewer(view, 0);
  CFakeGlimper* v3 = GiveViewer(view, 3);
  // The place and the window must be noted before the swap, since afterwards cell 3 has another
  // window.
  const CellRect r3 = view->GetCellWindow(3)->GetStoredRect();
  CAdvStatic* window0 = view->GetCellWindow(0);
  EXPECT_TRUE(op->SwapCells(PANE_KIND_FIXED, w, 0, 3));
  EXPECT_EQ(view->GetCellViewer(0), v3);
  EXPECT_EQ(view->GetCellViewer(3), v0);
  EXPECT_EQ(view->Model().GetCellChannel(0), 3);
  EXPECT_EQ(view->Model().GetCellChannel(3), 0);
  // Cell 0's window, viewer and picture now are cell 3's, in cell 3's place.
  EXPECT_EQ(view->GetCellWindow(3), window0);
  EXPECT_EQ(view->GetCellWindow(3)->GetStoredRect(), r3);
  // Swapping a cell with itself succeeds and leaves its content as it was.
  EXPECT_TRUE(op->SwapCells(PANE_KIND_FIXED, w, 3, 3));
  EXPECT_EQ(view->Model().GetCellChannel(3), 0);
  // One bad index is enough to refuse the swap, even if the other is valid; cell 0 keeps channel 3
  // from the first swap.
  EXPECT_FALSE(op->SwapCells(PANE_KIND_FIXED, w, 0, 40));
  EXPECT_FALSE(op->SwapCells(PANE_KIND_FIXED, w, -1, 2));
  EXPECT_EQ(view->Model().GetCellChannel(0), 3);
}

// A title has three parts, numbered 0 to 2: the first two are joined by a dash and the third
// stands in brackets, which are left out while it is empty. ReplaceTitlePart changes a part only
// if its present text equals the last argument, case included.
TEST_F(MosavelTest, TitlePartsAndReleaseCellViewers) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 4));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Pane - Sub"));
  EXPECT_TRUE(op->SetTitlePart(PANE_KIND_FIXED, w, 2, u"C"));
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Pane - Sub [C]"));
  // Part 3 does not exist, so the call fails and the title keeps its text.
  EXPECT_FALSE(op->SetTitlePart(PANE_KIND_FIXED, w, 3, u"X"));
  EXPECT_FALSE(op->ReplaceTitlePart(PANE_KIND_FIXED, w, 0, u"New", u"pane"));  // case differs
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Pane - Sub [C]"));
  EXPECT_TRUE(op->ReplaceTitlePart(PANE_KIND_FIXED, w, 0, u"New", u"Pane"));
  EXPECT_EQ(w->windowTitle(), QStringLiteral("New - Sub [C]"));
  CPaneView_Operate* view = View(w);
  GiveViewer(view, 1);
  GiveViewer(view, 2);
  const GUID d = Guid(1);
  // The result counts the viewers released for that device and channel. Channel 1 matches cell 1
  // alone, so the viewer in cell 2 stays.
  EXPECT_EQ(op->ReleaseCellViewers(PANE_KIND_FIXED, w, &d, 1), 1);
  EXPECT_EQ(view->GetCellViewer(1), nullptr);
  EXPECT_NE(view->GetCellViewer(2), nullptr);
  // Nothing matches channel 9, which gives 0; a window that is no pane gives -1 instead.
  EXPECT_EQ(op->ReleaseCellViewers(PANE_KIND_FIXED, w, &d, 9), 0);
  // Channel -1 stands for any channel of the device. The count is 1 because only cell 2 still has
  // a viewer.
  EXPECT_EQ(op->ReleaseCellViewers(PANE_KIND_FIXED, w, &d, -1), 1);
}

// The lookup goes from the window to its MDI area, then to the active child and at last to the
// widget inside it. A missing link at any step gives null.
TEST(MosavelMdi, ActiveViewNeedsWindowChildAndView) {
  EXPECT_EQ(Mdi_GetActiveView(nullptr), nullptr);
  QWidget plain;
  EXPECT_EQ(Mdi_GetActiveView(&plain), nullptr);  // no MDI area
  QMainWindow main;
  // The main window takes ownership of the area and the area of its child window with the view, so
  // none of them is deleted here.
  auto* area = new QMdiArea;
  main.setCentralWidget(area);
  main.show();
  EXPECT_EQ(Mdi_GetActiveView(&main), nullptr);  // no child
  auto* view = new QWidget;
  QMdiSubWindow* child = area->addSubWindow(view);
  child->show();
  area->setActiveSubWindow(child);
  // The result is the widget inside the child window, not the QMdiSubWindow that frames it.
  EXPECT_EQ(Mdi_GetActiveView(&main), view);
}
