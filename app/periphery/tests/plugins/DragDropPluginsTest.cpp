// Drag and drop between the real device tree (Arbolin) and live view (Mosavel), offscreen,
// driven by mouse events on the tree as a user's drag delivers them (the pressed widget keeps
// getting the moves and the button-up).
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QTest>

#include <memory>
#include <tuple>

#include "PaneFixture.h"
#include "RecordingPaneHost.h"
#include "interfaces/Mosavel.h"
#include "periphery/DragDropManager.h"
#include "periphery/DropRequest.h"

namespace {

// Joins the tree and the live view through a real CDragDropManager. A test presses on a tree item
// with StartDrag, moves with MoveTo and lets go with ReleaseAt; the drop handler then stores the
// request in pending, and QueueDrop works it off and records each channel it would add in queued.
class DragDropPluginsTest : public PaneTest {
 protected:
  void SetUp() override {
    PaneTest::SetUp();
    pane->window()->move(0, 0);
    op->SetDragCallback(Drag_Begin);
    // One connected device with 16 channels, one empty label and one label with all 32 positions
    // taken. The full label repeats the device's channels, so position 16 holds channel 0 again.
    device = AddDevice(1, u"Yard", 16, true);
    room = AddLabel(1, u"Lobby");
    full = AddLabel(2, u"Full");
    for (int p = 0; p < 32; ++p) AddLabelChannel(full, p, 1, p % 16, u"Yard", u"Cam");
    // Channel items need a visible rectangle, or ItemPoint would have nothing to aim at.
    tree->expandAll();
    Pump();

    paneHost::Reset();
    mos::SetApplicationType(APP_TYPE_MAIN);
    main = std::make_unique<paneHost::MainWindow>();
    // Apart from the floating panes: the offscreen platform does not know which window is on top.
    main->setGeometry(1400, 0, 300, 200);
    main->show();
    EM_Mosavel_Result result{};
    live = mos::CreateOperation(333, main.get(), MOSAVEL_MODE_DEFAULT, &result);
    ASSERT_NE(live, nullptr);
    paneHost::Install(live);
    // The label pane has 32 cells with only the first one taken; all four cells of the device pane
    // are taken.
    labelPane = OpenPane(PANE_TYPE_LABEL, 77, {650, 50, 1290, 530}, 32, {{1, 0}});
    devicePane = OpenPane(PANE_TYPE_DEVICE, 1, {650, 560, 970, 780}, 4, {{1, 0}, {1, 1}, {1, 2}, {1, 3}});
    ASSERT_NE(labelPane, nullptr);
    ASSERT_NE(devicePane, nullptr);
    Pump();

    manager = std::make_unique<CDragDropManager>();
    CDragDropTargets targets;
    // The manager deals in plain ints and the plug-in in its own enums, so the adapter reads into
    // typed locals and copies the result over.
    targets.liveViewClassType = [](QWidget* w, QPoint p, int* paneType, int* cell, bool* allowed) {
      MOS_POINT point{p.x(), p.y()};
      EM_LayoutOP_PaneType type{};
      int kind = mos::GetWndClassType(w, &point, &type, cell, allowed);
      *paneType = type;
      return int(kind);
    };
    targets.treeClassType = [](QWidget* w, QPoint p, bool* onLabel, GUID* label, int* position, int* freePosition) {
      return int(arb::GetWndClassType(w, &p, onLabel, label, position, freePosition));
    };
    targets.hitTestTree = [this](QWidget* w, int x, int y) { return op->HitTestTree(w, x, y); };
    targets.setDropHighlight = [this](QWidget* w, QTreeWidgetItem* item) { return op->SetDropHighlight(w, item); };
    targets.isMdiClient = [](QWidget*) { return false; };
    manager->SetTargets(targets);
    // Only notes the request, as the work follows separately in QueueDrop. A test can therefore
    // look at pending in between.
    manager->SetDropHandler([this](int kind, QWidget* target, int x, int y, QWidget* source, const CDragItemData* items,
                                   int count, int classType, int paneType, int cell, int flag, const GUID* label) {
      DropRequest_Fill(pending, kind, target, x, y, source, items, count, classType, paneType, cell, flag, label);
      return true;
    });
  }
  // The order matters. The manager goes first because its callbacks call into the tree and the
  // live view. Deleting the main window may take panes with it; their QPointers then turn null and
  // the delete does nothing. The live view follows once its widgets are gone, and the base class,
  // which supplies the tree, comes last.
  void TearDown() override {
    manager.reset();
    main.reset();
    for (QPointer<QWidget>& w : floating) delete w.data();
    mos::DestroyOperation(live);
    PaneTest::TearDown();
  }

  // Each pair in channels is a device number and a channel. The layout is opened, given its
  // channels and then closed, which creates the window; a null result is returned to the caller
  // and not kept for clean-up.
  QWidget* OpenPane(EM_LayoutOP_PaneType type, uint32_t identity, MOS_RECT rect, int slotCount,
                    std::vector<std::pair<uint32_t, int>> channels) {
    const GUID id = paneHost::Guid(identity);
    int layout = live->BeginLayout(PANE_KIND_FLOATING, type, &id, 0, 0, u"Pane", u"", u"", slotCount);
    for (auto [deviceNumber, channel] : channels) {
      const GUID d = paneHost::Guid(deviceNumber);
      live->AddLayoutChannel(layout, &d, u"10.0.0.1", 6001, channel, 0, 0, 0, 0, -1);
    }
    QWidget* w = live->EndLayout(layout, main.get(), -1, -1, 0, true, &rect);
    if (w) floating.push_back(w);
    return w;
  }

  // A screen point over cell k of a live-view pane, found by asking the live view itself.
  QPoint CellPoint(QWidget* view, int k) {
    // Probes a grid 4 pixels apart, which finds a cell at least 4 pixels wide and high without
    // knowing the layout.
    for (int y = 2; y < view->height(); y += 4)
      for (int x = 2; x < view->width(); x += 4) {
        MOS_POINT p{x, y};
        EM_LayoutOP_PaneType type{};
        int cell = -1;
        bool allowed = false;
        mos::GetWndClassType(view, &p, &type, &cell, &allowed);
        // The point must also lead the manager back to this view, which rules out places covered
        // by another window.
        if (cell == k && manager->TargetFromPoint(view->mapToGlobal(QPoint(x, y))) == view)
          return view->mapToGlobal(QPoint(x, y));
      }
    ADD_FAILURE() << "no point over cell " << k;
    return {};
  }
  QPoint ItemPoint(QTreeWidgetItem* item) {
    // Scrolling comes first, because an item outside the visible part would give a point outside
    // the viewport.
    tree->scrollToItem(item);
    return tree->viewport()->mapToGlobal(tree->visualItemRect(item).center());
  }

  // Presses on the item and moves far enough for the tree to start its drag.
  void StartDrag(QTreeWidgetItem* item) {
    QWidget* viewport = tree->viewport();
    QPoint at = viewport->mapFromGlobal(ItemPoint(item));
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    // Five pixels beyond Qt's drag threshold, so the move counts as a drag and not as a shaky
    // click.
    QTest::mouseMove(viewport, at + QPoint(QApplication::startDragDistance() + 5, 0));
    ASSERT_TRUE(manager->IsDragging());
  }
  // The event goes to the tree's viewport even when the point lies over another window; the mapped
  // position may then be negative or beyond its size.
  void MoveTo(QPoint global) { QTest::mouseMove(tree->viewport(), tree->viewport()->mapFromGlobal(global)); }
  void ReleaseAt(QPoint global) {
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, tree->viewport()->mapFromGlobal(global));
  }

  // The main window's WM_MAINFRAME_DROP over the real plug-ins.
  int QueueDrop() {
    // Answers the number of channels queued. The host asks the real plug-ins about panes, cells
    // and labels, while the final step only checks its arguments and records them.
    CDropQueueHost host;
    // Compares pointers without following them, so a window that has since been destroyed is
    // simply not found.
    host.windowExists = [](QWidget* w) { return QApplication::allWidgets().contains(w); };
    host.getPaneKind = [this](QWidget* w) { return int(live->GetPaneKind(w)); };
    host.getPaneGuid = [this](int kind, QWidget* w) { return live->GetPaneGuid(EM_LayoutOP_PaneKind(kind), w); };
    host.findFreeCells = [this](int kind, QWidget* w, int wanted, int* cells, int capacity, int start, bool used) {
      return live->FindFreeCells(EM_LayoutOP_PaneKind(kind), w, wanted, cells, capacity, start, used);
    };
    host.getViewerSupportMaximum = [] { return mos::GetViewerSupportMaximum(); };
    host.getLabelFreePositions = [this](const GUID* label, int wanted, int* out, int outSize, int start, bool used) {
      return op->GetLabelFreePositions(label, wanted, out, outSize, start, used);
    };
    // Only device 1 is known here, with its 16 channels; others count as having none.
    host.getChannelCount = [](const GUID* d) { return *d == MakeGuid(1) ? 16 : 0; };
    host.queueChannelOperationEx = [this](int opcode, const GUID* label, int position, const GUID* d, int channel,
                                          const char16_t*, int flags, int extra) {
      EXPECT_EQ(opcode, OPERATE_CHANNEL_ADD);
      EXPECT_EQ(flags, 2);
      EXPECT_EQ(extra, 0x60001);
      EXPECT_EQ(*d, MakeGuid(1));
      // Kept as label, position and channel, in the order queued, which the tests compare
      // directly.
      queued.emplace_back(*label, position, channel);
      return true;
    };
    return DropRequest_Process(pending, host);
  }

  QTreeWidgetItem* Channel(int k) { return device->child(k); }

  QTreeWidgetItem* device = nullptr;
  QTreeWidgetItem* room = nullptr;
  QTreeWidgetItem* full = nullptr;
  std::unique_ptr<paneHost::MainWindow> main;
  IMOS_StreamOperate* live = nullptr;
  QWidget* labelPane = nullptr;
  QWidget* devicePane = nullptr;
  std::vector<QPointer<QWidget>> floating;
  std::unique_ptr<CDragDropManager> manager;
  CDropRequestData pending;
  std::vector<std::tuple<GUID, int, int>> queued;
};

// The device offers 16 channels, but from cell 30 on the pane has only cells 30 and 31, so
// channels 0 and 1 are queued. The free cells 1 to 29 before the drop point are not used.
TEST_F(DragDropPluginsTest, ConnectedDeviceOntoCell30QueuesTwoChannels) {
  StartDrag(device);
  QPoint cell30 = CellPoint(labelPane, 30);
  MoveTo(cell30);
  EXPECT_EQ(manager->CurrentCursor(), Qt::PointingHandCursor);
  ReleaseAt(cell30);
  EXPECT_FALSE(manager->IsDragging());
  ASSERT_EQ(pending.pending, 1);
  EXPECT_EQ(pending.targetWindow, labelPane);
  EXPECT_EQ(QueueDrop(), 2);
  const GUID label = paneHost::Guid(77);
  EXPECT_EQ(queued, (std::vector<std::tuple<GUID, int, int>>{{label, 30, 0}, {label, 31, 1}}));
}

TEST_F(DragDropPluginsTest, ChannelOntoAnOccupiedCellOrADevicePaneQueuesNothing) {
  // Two refusals: cell 0 of the label pane is taken, and the device pane accepts no channel in its
  // cell 2.
  for (auto [view, cell] : {std::pair{labelPane, 0}, std::pair{devicePane, 2}}) {
    StartDrag(Channel(3));
    QPoint at = CellPoint(view, cell);
    MoveTo(at);
    EXPECT_EQ(manager->CurrentCursor(), Qt::ForbiddenCursor);
    ReleaseAt(at);
    // A refused drop still ends the drag, or the next round could not start its own.
    EXPECT_FALSE(manager->IsDragging());
    EXPECT_EQ(QueueDrop(), 0);
  }
  EXPECT_TRUE(queued.empty());
}

TEST_F(DragDropPluginsTest, ChannelOntoTreeLabels) {
  StartDrag(Channel(5));
  QPoint lobby = ItemPoint(room);
  MoveTo(lobby);
  EXPECT_EQ(manager->CurrentCursor(), Qt::PointingHandCursor);
  EXPECT_EQ(manager->HighlightedItem(), room);
  ReleaseAt(lobby);
  EXPECT_EQ(QueueDrop(), 1);
  const GUID lobbyGuid = CDeviceTreeCtrl::NodeData(room)->LabelGUID;
  // The label was empty, so channel 5 lands in its first position, 0.
  EXPECT_EQ(queued, (std::vector<std::tuple<GUID, int, int>>{{lobbyGuid, 0, 5}}));

  StartDrag(Channel(5));
  QPoint fullPoint = ItemPoint(full);
  MoveTo(fullPoint);
  EXPECT_EQ(manager->CurrentCursor(), Qt::ForbiddenCursor);
  ReleaseAt(fullPoint);
  EXPECT_EQ(QueueDrop(), 0);
  // The one entry left is from the drop on the empty label; the full label added none.
  EXPECT_EQ(queued.size(), 1u);
}

TEST_F(DragDropPluginsTest, LeavingTheTreeClearsTheHighlight) {
  QPoint cell20 = CellPoint(labelPane, 20);
  StartDrag(device);
  MoveTo(ItemPoint(room));
  ASSERT_EQ(manager->HighlightedItem(), room);
  // The manager and the tree each keep the highlighted item, so both are checked here and again
  // after leaving.
  EXPECT_EQ(tree->DropTarget(), room);
  MoveTo(cell20);
  EXPECT_EQ(manager->HighlightedItem(), nullptr);
  EXPECT_EQ(tree->DropTarget(), nullptr);
  // Ends the drag without a drop, so that it does not reach into the clean-up.
  manager->CancelDrag(nullptr, QPoint());
}

TEST_F(DragDropPluginsTest, ButtonUpWithoutADragChangesNothing) {
  QWidget* viewport = tree->viewport();
  QPoint at = viewport->mapFromGlobal(ItemPoint(Channel(1)));
  // Press and release at the same spot stay under the drag threshold, so the release must leave no
  // cursor and no request behind.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
  EXPECT_FALSE(manager->IsDragging());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(pending.pending, 0);
  EXPECT_EQ(QueueDrop(), 0);
}

}  // namespace
