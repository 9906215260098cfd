/*
 * Plays whole drags from the device tree with real Qt widgets and mouse events, and checks the
 * cursor, ghost, highlight and resulting drop. Scene stands at both ends: Targets() answers the
 * manager's hit-test questions from the widgets on screen, and Handler() turns a finished drop
 * into a CDropRequestData kept in drops. Queue() then runs such a request through
 * DropRequest_Process with a fake host, so a gesture can be followed down to queued positions and
 * channels. The fixture sets targets and handler before a test starts a drag, and a drag runs as
 * StartDrag, MoveTo, ReleaseAt.
 */
#include "periphery/DragDropManager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QTest>
#include <QTreeWidget>

#include <set>

#include "interfaces/DeviceOperate.h"
#include "interfaces/ViewerTypes.h"
#include "periphery/DropRequest.h"

namespace {

// Small stand-ins for the plug-ins' windows: a tree with label items, a label pane and a
// device pane of 32 cells (8 by 4, 40 pixels each), and an MDI area.
class CellPane : public QWidget {
 public:
  // Cell i lies in column i % 8 and row i / 8, so cell 30 starts at x 240, y 120 inside the pane.
  // The pane is the Qt parent of the cells and deletes them; the raw pointers in cells only refer
  // to them.
  CellPane(EM_LayoutOP_PaneType type, QPoint at) : type(type) {
    setGeometry(at.x(), at.y(), 320, 160);
    for (int i = 0; i < 32; ++i) {
      auto* cell = new QWidget(this);
      cell->setGeometry((i % 8) * 40, (i / 8) * 40, 40, 40);
      cells.push_back(cell);
    }
    // Shown after the cells exist, because Qt shows existing children with their parent but leaves
    // a child added to a visible parent hidden. A hidden cell could not be found under the cursor.
    show();
  }
  EM_LayoutOP_PaneType type;
  std::vector<QWidget*> cells;
  // Indexes of occupied cells. The hit test and the free-cell search in Scene both read this set,
  // so they agree on what is taken.
  std::set<int> used;
};

// The four windows must not overlap, since targets are looked up by screen position: the tree
// covers x 0 to 200 and y 0 to 300, the MDI area lies below it from y 400, and the panes start at
// x 400, one at y 0 and one at y 300.
struct Scene {
  QTreeWidget tree;
  QTreeWidgetItem* labelWithRoom;
  QTreeWidgetItem* fullLabel;
  QTreeWidgetItem* device;
  CellPane labelPane{PANE_TYPE_LABEL, QPoint(400, 0)};
  CellPane devicePane{PANE_TYPE_DEVICE, QPoint(400, 300)};
  QWidget mdi;
  GUID roomGuid{0x51};
  GUID fullGuid{0x52};
  GUID labelPaneGuid{0x53};
  GUID deviceGuid{0x11};
  // Each highlight call in order of arrival; a null item records that the highlight was cleared.
  std::vector<std::pair<QWidget*, QTreeWidgetItem*>> highlights;
  std::vector<CDropRequestData> drops;
  std::vector<std::tuple<int, int, int>> queued;  // position, channel, extra

  Scene() {
    tree.setGeometry(0, 0, 200, 300);
    tree.setHeaderHidden(true);
    labelWithRoom = new QTreeWidgetItem(&tree, QStringList("Lobby"));
    fullLabel = new QTreeWidgetItem(&tree, QStringList("Full"));
    device = new QTreeWidgetItem(&tree, QStringList("Recorder"));
    tree.show();
    mdi.setGeometry(0, 400, 200, 100);
    mdi.show();
    // Only the label pane has occupied cells. The device pane's set stays empty, so a refusal
    // there comes from the pane type alone.
    labelPane.used = {0, 1};
    // Lets pending show and layout events run before a test asks for item rectangles or for the
    // widget at a point.
    QApplication::processEvents();
  }

  // visualItemRect answers in viewport coordinates; the point is mapped to the tree because
  // callers go on with tree.mapToGlobal.
  QPoint ItemPoint(QTreeWidgetItem* item) { return tree.viewport()->mapTo(&tree, tree.visualItemRect(item).center()); }
  // Cells are 40 pixels wide and high, so (20, 20) is the middle and stays clear of the
  // neighbours' edges.
  QPoint CellGlobal(CellPane& pane, int cell) { return pane.cells[size_t(cell)]->mapToGlobal(QPoint(20, 20)); }

  // The callbacks capture this scene, so it has to outlive the manager that holds them.
  CDragDropTargets Targets() {
    CDragDropTargets t;
    // The outputs get their refusing values first, so a widget that is no cell reports cell -1 and
    // not allowed along with 0. A cell is allowed only when it is free and in the label pane:
    // label cell 30 is accepted, while label cell 1 (occupied) and device cell 5 (wrong pane) are
    // recognised but refused.
    t.liveViewClassType = [this](QWidget* w, QPoint, int* paneType, int* cell, bool* allowed) {
      *paneType = 0;
      *cell = -1;
      *allowed = false;
      for (CellPane* pane : {&labelPane, &devicePane})
        for (size_t i = 0; i < pane->cells.size(); ++i)
          if (pane->cells[i] == w) {
            *paneType = pane->type;
            *cell = int(i);
            *allowed = pane->type == PANE_TYPE_LABEL && !pane->used.count(int(i));
            return 3;
          }
      return 0;
    };
    // Three answers matter here: labelWithRoom gives a label and free position 2, fullLabel gives
    // a label with free position -1, and the device item or empty space gives no label at all. The
    // result is 3 for anything in the tree, so acceptance hangs on the outputs and not on the
    // return value.
    t.treeClassType = [this](QWidget* w, QPoint p, bool* onLabel, GUID* label, int* position, int* freePosition) {
      *onLabel = false;
      *position = -1;
      *freePosition = -1;
      QWidget* viewport = tree.viewport();
      if (w != viewport && w != &tree) return 0;
      // itemAt expects viewport coordinates, so a point given relative to the tree itself is
      // converted first.
      QPoint at = w == viewport ? p : tree.mapTo(viewport, p);
      QTreeWidgetItem* item = tree.itemAt(at);
      if (item == labelWithRoom) {
        *onLabel = true;
        *label = roomGuid;
        *freePosition = 2;
      } else if (item == fullLabel) {
        *onLabel = true;
        *label = fullGuid;
      }
      return 3;
    };
    t.hitTestTree = [this](QWidget* w, int x, int y) -> QTreeWidgetItem* {
      if (w != tree.viewport()) return nullptr;
      return tree.itemAt(x, y);
    };
    t.setDropHighlight = [this](QWidget* w, QTreeWidgetItem* item) {
      highlights.emplace_back(w, item);
      return true;
    };
    t.isMdiClient = [this](QWidget* w) { return w == &mdi; };
    return t;
  }

  // The main frame's side: Drag_OnDrop keeps the request, WM_MAINFRAME_DROP queues it.
  DragDropHandler Handler() {
    // The request is only recorded. Nothing is queued until a test calls Queue, so the raw fields
    // can be checked first.
    return [this](int kind, QWidget* target, int x, int y, QWidget* source, const CDragItemData* items, int count,
                  int classType, int paneType, int cell, int flag, const GUID* label) {
      CDropRequestData drop;
      DropRequest_Fill(drop, kind, target, x, y, source, items, count, classType, paneType, cell, flag, label);
      drops.push_back(drop);
      return true;
    };
  }
  // Takes the request by value, so the entry in drops stays as recorded whatever the processing
  // does to its argument.
  int Queue(CDropRequestData drop) {
    CDropQueueHost host;
    host.windowExists = [](QWidget*) { return true; };
    host.getPaneKind = [](QWidget*) { return int(PANE_KIND_FIXED); };
    host.getPaneGuid = [this](int, QWidget*) { return labelPaneGuid; };
    // Collects free cells from start upwards, at most wanted of them, and never wraps round to the
    // front. With start 30 and 16 wanted it finds 30 and 31 and returns 2.
    host.findFreeCells = [this](int, QWidget*, int wanted, int* cells, int capacity, int start, bool) {
      int n = 0;
      for (int c = std::max(start, 0); c < 32 && n < wanted; ++c)
        if (!labelPane.used.count(c)) {
          // Storing stops at capacity while counting goes on, so the result can be larger than the
          // number of cells written.
          if (n < capacity) cells[n] = c;
          ++n;
        }
      return n;
    };
    host.getViewerSupportMaximum = [] { return 32; };
    // Treats each position from start to 31 as free, bounded by wanted and by the output size; one
    // position wanted from 2 gives 2.
    host.getLabelFreePositions = [](const GUID*, int wanted, int* out, int outSize, int start, bool) {
      int n = 0;
      for (int p = start; p < 32 && n < wanted && n < outSize; ++p) out[n++] = p;
      return n;
    };
    // Only the dragged device has channels. A request that arrived with another GUID would see 0
    // and queue nothing for it.
    host.getChannelCount = [this](const GUID* d) { return *d == deviceGuid ? 16 : 0; };
    host.queueChannelOperationEx = [this](int op, const GUID*, int position, const GUID*, int channel,
                                          const char16_t*, int, int extra) {
      EXPECT_EQ(op, OPERATE_CHANNEL_ADD);
      queued.emplace_back(position, channel, extra);
      return true;
    };
    return DropRequest_Process(drop, host);
  }
};

class DragDropManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_manager.SetTargets(m_scene.Targets());
    m_manager.SetDropHandler(m_scene.Handler());
  }

  // The tree's start of a drag: the button goes down on the device item, the tree hands the
  // drag over.
  void StartDrag(int channel) {
    QTest::mousePress(m_scene.tree.viewport(), Qt::LeftButton, {}, m_scene.tree.visualItemRect(m_scene.device).center());
    CDragItemData item;
    item.device = m_scene.deviceGuid;
    item.channel = channel;
    item.SetAddress(u"10.0.0.5");
    // The pixels of a new QPixmap are undefined until it is filled. The hot spot (8, 8) is the
    // middle of this 16 by 16 image, which is why the ghost later sits 8 pixels left of and above
    // the cursor.
    QPixmap* ghost = new QPixmap(16, 16);
    ghost->fill(Qt::blue);
    // A failed ASSERT leaves only this helper and not the calling test, so later expectations in
    // the test may fail as a consequence.
    ASSERT_TRUE(Drag_Begin(ghost, 8, 8, nullptr, 10, 10, m_scene.device, m_scene.tree.viewport(), &m_scene.tree,
                           &item, 1));
  }
  // Moves and releases as the user would: every event goes to the widget under the cursor.
  void MoveTo(QPoint global) {
    QWidget* target = QApplication::widgetAt(global);
    // The ghost is centred on the cursor, so widgetAt can return the ghost itself. The manager's
    // own lookup then finds the window beneath it.
    if (target == nullptr || target == m_manager.GhostWindow()) target = m_manager.WindowFromPoint(global);
    ASSERT_NE(target, nullptr);
    QTest::mouseMove(target, target->mapFromGlobal(global));
  }
  void ReleaseAt(QPoint global) {
    // By now the ghost usually covers the point, so the manager's lookup is used at once.
    QWidget* target = m_manager.WindowFromPoint(global);
    ASSERT_NE(target, nullptr);
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFromGlobal(global));
  }

  // Declared before the manager and therefore destroyed after it, which keeps the scene alive as
  // long as the callbacks that point into it.
  Scene m_scene;
  CDragDropManager m_manager;
};

// Channel -1 drags the whole device. It has 16 channels, but from cell 30 on only 30 and 31 are
// left, so two additions are queued and the rest are dropped without wrapping to lower cells.
TEST_F(DragDropManagerTest, DeviceOntoCell30QueuesTheTwoFreeCellsFromThere) {
  StartDrag(-1);
  EXPECT_TRUE(m_manager.IsDragging());
  QPoint cell30 = m_scene.CellGlobal(m_scene.labelPane, 30);
  MoveTo(cell30);
  EXPECT_EQ(m_manager.CurrentCursor(), Qt::PointingHandCursor);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
  ASSERT_NE(m_manager.GhostWindow(), nullptr);
  EXPECT_EQ(m_manager.GhostWindow()->pos(), cell30 - QPoint(8, 8));
  ReleaseAt(cell30);
  EXPECT_FALSE(m_manager.IsDragging());
  // The override cursor belongs to the application and not to the manager; one left behind would
  // still be set in the next test.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  ASSERT_EQ(m_scene.drops.size(), 1u);
  const CDropRequestData& drop = m_scene.drops[0];
  EXPECT_EQ(drop.targetKind, DROP_TARGET_LIVE_VIEW);
  EXPECT_EQ(drop.targetWindow, m_scene.labelPane.cells[30]);
  EXPECT_EQ(drop.sourceWindow, &m_scene.tree);
  EXPECT_EQ(drop.cell, 30);
  EXPECT_EQ(drop.paneType, PANE_TYPE_LABEL);
  EXPECT_EQ(drop.Count(), 1);
  EXPECT_EQ(m_scene.Queue(drop), 2);
  // Channels are handed out from 0 in the order of the cells found: channel 0 to cell 30, channel
  // 1 to cell 31.
  EXPECT_EQ(m_scene.queued, (std::vector<std::tuple<int, int, int>>{{30, 0, 0x60001}, {31, 1, 0x60001}}));
}

// The two targets are refused for different reasons: cell 1 is in the label pane's used set, and
// cell 5 is free but belongs to a device pane.
TEST_F(DragDropManagerTest, ChannelOntoAnOccupiedOrADevicePanesCellDropsNothing) {
  for (QPoint target : {m_scene.CellGlobal(m_scene.labelPane, 1), m_scene.CellGlobal(m_scene.devicePane, 5)}) {
    StartDrag(3);
    MoveTo(target);
    EXPECT_EQ(m_manager.CurrentCursor(), Qt::ForbiddenCursor);
    ReleaseAt(target);
    EXPECT_FALSE(m_manager.IsDragging());
  }
  EXPECT_TRUE(m_scene.drops.empty());
}

TEST_F(DragDropManagerTest, ChannelOntoATreeLabelWithRoomIsQueuedThere) {
  StartDrag(4);
  QPoint label = m_scene.tree.mapToGlobal(m_scene.ItemPoint(m_scene.labelWithRoom));
  MoveTo(label);
  EXPECT_EQ(m_manager.CurrentCursor(), Qt::PointingHandCursor);
  EXPECT_EQ(m_manager.HighlightedItem(), m_scene.labelWithRoom);
  ReleaseAt(label);
  ASSERT_EQ(m_scene.drops.size(), 1u);
  EXPECT_EQ(m_scene.drops[0].targetKind, DROP_TARGET_DEVICE_TREE);
  EXPECT_EQ(m_scene.drops[0].label, m_scene.roomGuid);
  // For a tree target the cell field carries the free position reported by the tree, here 2, and
  // Queue places channel 4 there.
  EXPECT_EQ(m_scene.drops[0].cell, 2);
  EXPECT_EQ(m_scene.Queue(m_scene.drops[0]), 1);
  EXPECT_EQ(m_scene.queued, (std::vector<std::tuple<int, int, int>>{{2, 4, 0x60001}}));
  EXPECT_EQ(m_manager.HighlightedItem(), nullptr);
  EXPECT_EQ(m_scene.highlights.back().second, nullptr);
}

// The full label is a label with free position -1 and the device item is no label; both must end
// in the same refusal.
TEST_F(DragDropManagerTest, TreeLabelWithoutRoomOrADeviceNodeTakesNothing) {
  for (QTreeWidgetItem* item : {m_scene.fullLabel, m_scene.device}) {
    StartDrag(4);
    QPoint at = m_scene.tree.mapToGlobal(m_scene.ItemPoint(item));
    MoveTo(at);
    EXPECT_EQ(m_manager.CurrentCursor(), Qt::ForbiddenCursor);
    ReleaseAt(at);
  }
  EXPECT_TRUE(m_scene.drops.empty());
}

TEST_F(DragDropManagerTest, LeavingTheTreeClearsTheHighlight) {
  StartDrag(-1);
  MoveTo(m_scene.tree.mapToGlobal(m_scene.ItemPoint(m_scene.labelWithRoom)));
  ASSERT_EQ(m_manager.HighlightedItem(), m_scene.labelWithRoom);
  // The casts produce exactly the pair type stored in highlights, which the comparison needs.
  EXPECT_EQ(m_scene.highlights.back(), std::make_pair(static_cast<QWidget*>(m_scene.tree.viewport()),
                                                      m_scene.labelWithRoom));
  // The highlight must be cleared on the tree viewport that was showing it, not on the cell now
  // under the cursor.
  MoveTo(m_scene.CellGlobal(m_scene.labelPane, 10));
  EXPECT_EQ(m_manager.HighlightedItem(), nullptr);
  EXPECT_EQ(m_scene.highlights.back(), std::make_pair(static_cast<QWidget*>(m_scene.tree.viewport()),
                                                      static_cast<QTreeWidgetItem*>(nullptr)));
  m_manager.CancelDrag(nullptr, QPoint());
  EXPECT_FALSE(m_manager.IsDragging());
  EXPECT_TRUE(m_scene.drops.empty());
}

TEST_F(DragDropManagerTest, MdiAreaShowsNoAndTakesNothing) {
  StartDrag(-1);
  QPoint mdi = m_scene.mdi.mapToGlobal(QPoint(10, 10));
  MoveTo(mdi);
  EXPECT_EQ(m_manager.CurrentCursor(), Qt::ForbiddenCursor);
  ReleaseAt(mdi);
  EXPECT_FALSE(m_manager.IsDragging());
  EXPECT_TRUE(m_scene.drops.empty());
}

// Covers both ways in: a real button release on a cell, and a direct call of Drop. Cell 20 is
// free, so it is the missing drag that stops them.
TEST_F(DragDropManagerTest, ButtonUpWithoutADragChangesNothing) {
  QPoint cell = m_scene.CellGlobal(m_scene.labelPane, 20);
  ReleaseAt(cell);
  m_manager.Drop(m_scene.labelPane.cells[20], QPoint(20, 20));
  EXPECT_TRUE(m_scene.drops.empty());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(m_manager.IsDragging());
}

TEST_F(DragDropManagerTest, OneDragAtATimeAndTheItemsAreCopied) {
  StartDrag(2);
  CDragItemData other;
  // The refused second start must leave the running drag's items alone, so channel 2 is still
  // there afterwards.
  EXPECT_FALSE(m_manager.BeginDrag(new QPixmap(4, 4), nullptr, nullptr, nullptr, nullptr, &other, 1, 0, 0, 0, 0));
  ASSERT_EQ(m_manager.Items().size(), 1u);
  EXPECT_EQ(m_manager.Items()[0].channel, 2);
  m_manager.CancelDrag(nullptr, QPoint());
  // The items stay until the next drag.
  EXPECT_EQ(m_manager.Items().size(), 1u);
  // A start with no items is valid and replaces the old list with an empty one.
  EXPECT_TRUE(m_manager.BeginDrag(new QPixmap(4, 4), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0));
  EXPECT_TRUE(m_manager.Items().empty());
  m_manager.CancelDrag(nullptr, QPoint());
}

// No drag image, no drag: the answer is false, nothing runs, and a button-up drops nothing.
TEST_F(DragDropManagerTest, ADragWithoutAnImageDoesNotStart) {
  CDragItemData item;
  item.device = m_scene.deviceGuid;
  item.channel = 1;
  // A null pointer and an empty QPixmap both count as no image.
  for (QPixmap* image : {static_cast<QPixmap*>(nullptr), new QPixmap()}) {
    EXPECT_FALSE(Drag_Begin(image, 8, 8, nullptr, 10, 10, m_scene.device, m_scene.tree.viewport(), &m_scene.tree,
                            &item, 1));
    EXPECT_FALSE(m_manager.IsDragging());
    EXPECT_TRUE(m_manager.Items().empty());
    ReleaseAt(m_scene.CellGlobal(m_scene.labelPane, 20));
    EXPECT_TRUE(m_scene.drops.empty());
  }
}

// The drop handler stays set, and the same gesture onto cell 30 is accepted when targets exist, so
// the refusal can only come from the cleared targets.
TEST_F(DragDropManagerTest, WithoutTargetsNothingIsAccepted) {
  m_manager.ClearTargets();
  StartDrag(-1);
  QPoint cell = m_scene.CellGlobal(m_scene.labelPane, 30);
  MoveTo(cell);
  EXPECT_EQ(m_manager.CurrentCursor(), Qt::ForbiddenCursor);
  ReleaseAt(cell);
  EXPECT_TRUE(m_scene.drops.empty());
}

}  // namespace
