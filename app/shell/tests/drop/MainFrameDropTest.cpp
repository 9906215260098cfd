// The main window's own drop wiring with the real plug-ins: the targets and drop handler it sets
// when start-up completes, its drop handler posting WM_MAINFRAME_DROP, and the queued handling
// that turns a drop on a label pane's cell into a label channel. The drag is the tree's own
// call (Drag_Begin); the button goes up through real mouse events.
#include <QAbstractItemView>
#include <QApplication>
#include <QDockWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>

#include <fstream>

#include "ShellTestSupport.h"
#include "periphery/DragDropManager.h"
#include "shell/HostCallbackTable.h"
#include "shell/PluginExports.h"

namespace {

class MainFrameDropTest : public ShellFrameTest {
 protected:
  void SetUp() override {
    ShellFrameTest::SetUp();
    std::ofstream(m_listsPath) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                  "<PROFILE NextDeviceID=\"1\" NextLabelID=\"1\">"
                                  "<DEVICE ID=\"0\" ADDRESS=\"127.0.0.1\" PORT=\"1\" ALIAS=\"Yard\" ACCOUNT=\"admin\" "
                                  "PASSWORD=\"pw\"/><LABEL ID=\"0\" ALIAS=\"Lobby\"/></PROFILE>";
    m_drag = std::make_unique<CDragDropManager>();
    MakeFrame(PluginExports_Linked());
    m_frame->resize(1400, 900);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    CDevice device;
    ASSERT_TRUE(m_frame->DeviceManager()->GetDeviceByAddress("127.0.0.1", 1, &device));
    m_device = device.GetGUID();
    std::vector<std::unique_ptr<CLabel>> labels;
    ASSERT_EQ(m_frame->DeviceManager()->Labels()->GetLabels(labels), 1);
    m_label = labels[0]->m_guid;
  }
  void TearDown() override {
    m_frame.reset();
    m_drag.reset();
    ShellFrameTest::TearDown();
  }

  // The label's pane, as the device tree opens it: 32 empty positions.
  QWidget* OpenLabelPane() {
    std::vector<CStreamRequestData> requests(32);
    for (CStreamRequestData& r : requests) r.Reset();
    EXPECT_EQ(Viewer_Open(PANE_TYPE_LABEL, &m_label, 0.0, COleDateTime::valid, PANE_KIND_FIXED, requests.data(), 32,
                          -1, u"Labels", u"Lobby"),
              0);
    const QList<QMdiSubWindow*> frames = m_frame->MdiArea()->subWindowList();
    if (frames.isEmpty()) return nullptr;
    QWidget* pane = frames.front()->widget();
    pane->window()->activateWindow();
    return pane;
  }

  // A screen point over cell k of a live-view pane, as the live view itself answers.
  QPoint CellPoint(QWidget* view, int k) {
    const CPluginExports plugins = PluginExports_Linked();
    for (int y = 2; y < view->height(); y += 4)
      for (int x = 2; x < view->width(); x += 4) {
        MOS_POINT p{x, y};
        EM_LayoutOP_PaneType type{};
        int cell = -1;
        bool allowed = false;
        plugins.mos.getWndClassType(view, &p, &type, &cell, &allowed);
        if (cell == k && m_drag->TargetFromPoint(view->mapToGlobal(QPoint(x, y))) == view)
          return view->mapToGlobal(QPoint(x, y));
      }
    ADD_FAILURE() << "no point over cell " << k;
    return {};
  }

  // The tree's call that starts a drag of one channel of the recorder.
  void StartDrag(int channel) {
    CDragItemData item;
    item.Reset();
    item.deviceId = 0;
    item.device = m_device;
    item.SetAddress(u"127.0.0.1");
    item.port = 1;
    item.channel = channel;
    auto* image = new QPixmap(16, 16);
    image->fill(Qt::blue);
    ASSERT_TRUE(Drag_Begin(image, 8, 8, nullptr, 0, 0, nullptr, nullptr, nullptr, &item, 1));
  }
  void MoveTo(QPoint global) {
    QWidget* target = m_drag->WindowFromPoint(global);
    ASSERT_NE(target, nullptr);
    QTest::mouseMove(target, target->mapFromGlobal(global));
  }
  void ReleaseAt(QPoint global) {
    QWidget* target = m_drag->WindowFromPoint(global);
    ASSERT_NE(target, nullptr);
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFromGlobal(global));
  }
  int LabelChannelAt(int position) {
    CLabel label;
    if (!m_frame->DeviceManager()->Labels()->GetLabel(&m_label, label)) return -2;
    for (const CLabelChannel* c : label.Channels())
      if (c->m_position == position) return c->m_channelIndex;
    return -1;
  }
  int LabelChannelCount() {
    CLabel label;
    return m_frame->DeviceManager()->Labels()->GetLabel(&m_label, label) ? static_cast<int>(label.Channels().size())
                                                                          : -1;
  }

  std::unique_ptr<CDragDropManager> m_drag;
  GUID m_device{};
  GUID m_label{};
};

TEST_F(MainFrameDropTest, AChannelDroppedOnALabelCellBecomesThatLabelsChannel) {
  QWidget* pane = OpenLabelPane();
  ASSERT_NE(pane, nullptr);
  const QPoint cell5 = CellPoint(pane, 5);
  StartDrag(2);
  MoveTo(cell5);
  EXPECT_EQ(m_drag->CurrentCursor(), Qt::PointingHandCursor);
  ReleaseAt(cell5);
  EXPECT_FALSE(m_drag->IsDragging());
  // Posted, then queued to the label thread: the label gains channel 2 at position 5.
  EXPECT_TRUE(PumpUntil([&] { return LabelChannelAt(5) == 2; }, 5000)) << LabelChannelAt(5);
  EXPECT_EQ(LabelChannelCount(), 1);
}

// Releasing the button over the event, log or recorded pane ends the drag without a drop.
TEST_F(MainFrameDropTest, ReleasingOverAListPaneEndsTheDragWithoutADrop) {
  ASSERT_NE(OpenLabelPane(), nullptr);
  for (int command : {ID_TOOLBAR_VIEW_DEVICE_EVENT, ID_TOOLBAR_VIEW_DEVICE_LOGS, ID_TOOLBAR_VIEW_DEVICE_RECORDED}) {
    QDockWidget* dock = m_frame->DockPane(command);
    ASSERT_NE(dock, nullptr) << command;
    dock->show();
    dock->raise();
    Pump(50);
    QWidget* list = nullptr;
    for (QAbstractItemView* view : dock->findChildren<QAbstractItemView*>())
      if (view->isVisible()) list = view->viewport();
    ASSERT_NE(list, nullptr) << command;
    // Tabified panes lie at one place: each is visited at a point of its own, since a move to
    // where the pointer already is is no move.
    const QPoint over = list->mapToGlobal(list->rect().center() + QPoint(command % 7, command % 5));
    StartDrag(1);
    MoveTo(over);
    EXPECT_EQ(m_drag->CurrentCursor(), Qt::ForbiddenCursor) << command;
    ReleaseAt(over);
    EXPECT_FALSE(m_drag->IsDragging()) << command;
    Pump(100);
    EXPECT_EQ(m_frame->OnDropRequest(), 0);  // nothing was pending
    EXPECT_EQ(LabelChannelCount(), 0) << command;
  }
}

// Once the frame is gone from the drag, a drop reaches nobody.
TEST_F(MainFrameDropTest, WithoutItsTargetsTheFrameTakesNoDrop) {
  QWidget* pane = OpenLabelPane();
  ASSERT_NE(pane, nullptr);
  const QPoint cell5 = CellPoint(pane, 5);
  m_frame->SetDragTargets(false);
  StartDrag(2);
  MoveTo(cell5);
  EXPECT_EQ(m_drag->CurrentCursor(), Qt::ForbiddenCursor);
  ReleaseAt(cell5);
  Pump(200);
  EXPECT_EQ(LabelChannelCount(), 0);
  m_frame->SetDragTargets(true);
  StartDrag(2);
  MoveTo(cell5);
  ReleaseAt(cell5);
  EXPECT_TRUE(PumpUntil([&] { return LabelChannelAt(5) == 2; }, 5000));
}

}  // namespace
