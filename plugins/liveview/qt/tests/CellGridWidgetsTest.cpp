#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mosavel/AdvStatic.h"
#include "mosavel/DragWnd.h"
#include "mosavel/StreamLayoutComponent.h"

namespace {

// A cell viewer stand-in that records what the grid asks of it.
class FakeViewer : public IGlimper {
 public:
  explicit FakeViewer(std::vector<std::string>* log, int id) : m_log(log), m_id(id) {}
  void Release() override {
    // Logged before the delete because Note reads the members; nothing may use the object after
    // this call.
    Note("release");
    delete this;
  }
  // The media calls do nothing and leave no line, so the log holds only release, selection, resize
  // and overlay calls.
  int InputVideo(int, const BYTE*, int, int, int, UINT, UINT, EM_Glimp_FrameType, int, int*) override { return 0; }
  int InputAudio(int, const BYTE*, int, int, int, int, UINT, UINT, int, int, int*) override { return 0; }
  int SetBufferMode(bool, const char*) override { return 0; }
  void FlushVideo(int) override {}
  void FlushAudio(int) override {}
  void SetPlaybackMode(BYTE) override {}
  void SetDrawerFlag(BYTE) override {}
  void SetSelected(int s, bool) override { Note("selected " + std::to_string(s)); }
  void Resize(bool) override { Note("resize"); }
  int WaitAudioIdle(int, int) override { return 0; }
  void SetOverlay(bool show, int corner, bool cycle) override {
    Note(std::string("overlay ") + (show ? "on" : "off") + " " + std::to_string(corner) + (cycle ? " cycle" : ""));
  }
  void SetReservedFlag(BYTE) override {}

 private:
  void Note(const std::string& what) { m_log->push_back(std::to_string(m_id) + " " + what); }
  std::vector<std::string>* m_log;
  int m_id;
};

// Bases are destroyed in reverse order, so with QWidget first the component's destructor runs
// while the toolbar and cells still exist.
class TestView : public QWidget, public CStreamLayoutComponent {
 public:
  TestView() {
    CreateToolBar(this);
    CreateCellWindows(this);
  }
};

CellRect RectOf(const QWidget* w) { return {w->x(), w->y(), w->width(), w->height()}; }

TEST(StreamLayoutComponent, ArrangeFollowsTheGridArithmetic) {
  TestView view;
  // The toolbar height cancels out: 81 + h - 25 leaves 56 pixels below a toolbar of height h,
  // whatever the style makes it, and two rows then get 28 each.
  view.resize(101, 81 + view.GetToolBar()->sizeHint().height() - 25);
  const int h = view.GetToolBar()->sizeHint().height();
  view.ArrangeCells(&view, 1, 0);
  EXPECT_EQ(view.GetToolBar()->geometry(), QRect(0, 0, 101, h));
  // Computed by the same function the component calls, so the loop checks that the right edges go
  // in and that the result reaches the windows.
  const auto expect = CellGrid_Arrange(0, 0, 101, view.height(), h, 1, 0);
  for (int k = 0; k < 32; ++k) {
    CAdvStatic* w = view.GetCellWindow(k);
    if (k < 4) {
      EXPECT_FALSE(w->isHidden()) << k;
      EXPECT_EQ(RectOf(w), expect.cells[static_cast<size_t>(k)].rect) << k;
      EXPECT_EQ(w->GetStoredRect(), expect.cells[static_cast<size_t>(k)].rect);
    } else {
      EXPECT_TRUE(w->isHidden()) << k;
    }
  }
  // Fixed numbers check the arithmetic itself: the odd width 101 splits into 51 and 50, with the
  // extra pixel in the left column.
  EXPECT_EQ(RectOf(view.GetCellWindow(0)).width, 51);
  EXPECT_EQ(RectOf(view.GetCellWindow(1)).width, 50);
  EXPECT_EQ(RectOf(view.GetCellWindow(0)).height, 28);

  // Starting at cell 20 leaves cells 20 to 31, which makes 12, and cell 20 takes the top left
  // place right below the toolbar.
  view.ArrangeCells(&view, 5, 20);
  int shown = 0;
  for (int k = 0; k < 32; ++k) shown += view.GetCellWindow(k)->isHidden() ? 0 : 1;
  EXPECT_EQ(shown, 12);
  EXPECT_FALSE(view.GetCellWindow(20)->isHidden());
  EXPECT_EQ(view.GetCellWindow(20)->pos(), QPoint(0, h));

  // Layout 8 is expected to place nothing, and since cells are hidden before the layout is
  // checked, those of the previous arrangement must be gone too.
  view.ArrangeCells(&view, 8, 0);
  for (int k = 0; k < 32; ++k) EXPECT_TRUE(view.GetCellWindow(k)->isHidden());
}

TEST(StreamLayoutComponent, HitTestSwapAndPointers) {
  TestView view;
  // Leaves 200 by 200 below the toolbar, so layout 1 gives four cells of 100 by 100.
  view.resize(200, 200 + view.GetToolBar()->sizeHint().height());
  const int h = view.GetToolBar()->sizeHint().height();
  view.ArrangeCells(&view, 1, 0);
  struct Case {
    int x, y, count, expect;
  };
  // The count limits which cells are tried: 0 finds none and 3 stops short of cell 3, while -5
  // finds cell 3 just as 32 does. The last point, at y = 2, lies on the toolbar and hits no cell.
  const Case cases[] = {{10, h + 10, 32, 0}, {150, h + 10, 32, 1}, {150, h + 150, 32, 3},
                        {150, h + 150, 0, -1}, {150, h + 150, -5, 3}, {150, h + 150, 3, -1},
                        {10, 2, 32, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(view.GetCellFromPoint(&view, c.x, c.y, c.count), c.expect) << c.x << "," << c.y << " " << c.count;
  }

  const CellRect r0 = view.GetCellWindow(0)->GetStoredRect();
  const CellRect r3 = view.GetCellWindow(3)->GetStoredRect();
  // Without an exchange of pointers only the places trade: the index still names the same window,
  // now at the other rectangle, and a second swap restores both.
  view.SwapCellPositions(0, 3);
  EXPECT_EQ(RectOf(view.GetCellWindow(0)), r3);
  EXPECT_EQ(RectOf(view.GetCellWindow(3)), r0);
  view.SwapCellPositions(0, 3);
  EXPECT_EQ(RectOf(view.GetCellWindow(0)), r0);
  EXPECT_EQ(RectOf(view.GetCellWindow(3)), r3);
  view.SwapCellPositions(0, 40);  // out of range: nothing moves
  EXPECT_EQ(RectOf(view.GetCellWindow(0)), r0);

  // A cell swap exchanges the window pointers, then the windows exchange places: cell 0's
  // window stays where cell 0 shows, so hit testing still answers 0 there.
  CAdvStatic* w0 = view.GetCellWindow(0);
  CAdvStatic* w3 = view.GetCellWindow(3);
  // After the exchange entry 0 holds w3, still at r3. The position swap then moves w3 to r0 and w0
  // to r3, so entry 0 is again at r0 but with the other window.
  ASSERT_TRUE(view.ExchangeCellPointers(0, 3));
  view.SwapCellPositions(0, 3);
  EXPECT_EQ(view.GetCellWindow(0), w3);
  EXPECT_EQ(view.GetCellWindow(3), w0);
  // The surfaces must have followed their windows, or a viewer for cell 0 would draw into the
  // window now at cell 3.
  EXPECT_EQ(view.GetCellSurface(0).get(), &w3->Surface());
  EXPECT_EQ(view.GetCellSurface(3).get(), &w0->Surface());
  EXPECT_EQ(RectOf(view.GetCellWindow(0)), r0);
  EXPECT_EQ(view.GetCellFromPoint(&view, 10, h + 10, 32), 0);
  // 32 is the first index past the end, so the call refuses and exchanges nothing.
  EXPECT_FALSE(view.ExchangeCellPointers(0, 32));
}

TEST(StreamLayoutComponent, ViewersSelectionAndRelease) {
  std::vector<std::string> log;
  {
    TestView view;
    view.SetCellViewer(2, new FakeViewer(&log, 2));
    view.SetCellViewer(5, new FakeViewer(&log, 5));
    view.SelectCell(2);
    EXPECT_TRUE(view.GetCellWindow(2)->IsHighlighted());
    view.ResizeViewers();
    EXPECT_FALSE(view.GetCellWindow(2)->IsHighlighted());
    view.RefreshSwappedViewers(2, 4);  // cell 4 has no viewer: nothing
    view.RefreshSwappedViewers(2, 5);
    // One line comes from SelectCell, two from ResizeViewers in cell order, none from the pair
    // with cell 4 and two from the pair 2 and 5.
    EXPECT_EQ(log, (std::vector<std::string>{"2 selected 1", "2 resize", "5 resize", "2 resize", "5 resize"}));
    log.clear();
    view.ReleaseViewers();
    EXPECT_EQ(view.GetCellViewer(2), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"2 release", "5 release"}));
    view.SetCellViewer(7, new FakeViewer(&log, 7));
    log.clear();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"7 release"}));  // the component releases what it holds
}

TEST(StreamLayoutComponent, ToolbarClickSequenceSwitchesTheOverlayOfThisPaneOnly) {
  std::vector<std::string> log;
  TestView a;
  TestView b;
  // Pane a reads this value as its clock. It moves by 100 per release, so the click timing does
  // not depend on the speed of the machine.
  uint64_t now = 1000;
  a.SetClock([&now] { return now; });
  a.resize(300, 200);
  a.ArrangeCells(&a, 1, 0);
  // Both viewers sit in cell 0 of their own pane; the ids 0 and 100 tell in the shared log which
  // pane was switched.
  a.SetCellViewer(0, new FakeViewer(&log, 0));
  b.SetCellViewer(0, new FakeViewer(&log, 100));
  CAdvMFCToolBar* bar = a.GetToolBar();
  QAction* button = bar->AddCommandButton(32891, QIcon(), "pop");
  // ArrangeCells made the toolbar 300 wide and it holds a single button, so a point 2 pixels from
  // the right end should be free; the assertion confirms it.
  const QPoint empty(bar->width() - 2, bar->height() / 2);
  ASSERT_EQ(bar->actionAt(empty), nullptr);
  const QPoint onButton = bar->actionGeometry(button).center();

  // Sends a real event, so the release travels through the toolbar's event filter instead of
  // calling the component directly.
  auto release = [&](Qt::MouseButton which, const QPoint& at) {
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(at), bar->mapToGlobal(QPointF(at)), which, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(bar, &e);
    now += 100;
  };
  // A release on a button counts for nothing.
  EXPECT_FALSE(a.OnToolbarMouseUp(bar, Qt::LeftButton, onButton));
  // Gives left, right, left, right, left, right. The single log line shows that the six make one
  // complete sequence and that only pane a's viewer was called.
  for (int i = 0; i < 6; ++i) release(i % 2 == 0 ? Qt::LeftButton : Qt::RightButton, empty);
  EXPECT_EQ(log, (std::vector<std::string>{"0 overlay on 0 cycle"}));
  EXPECT_TRUE(a.IsDebugOn());
  EXPECT_FALSE(b.IsDebugOn());
  // The detector was reset after the first sequence, so the same six releases are needed again,
  // and this time they switch the overlay off.
  for (int i = 0; i < 6; ++i) release(i % 2 == 0 ? Qt::LeftButton : Qt::RightButton, empty);
  EXPECT_EQ(log.back(), "0 overlay off 0 cycle");
  // Another window than the toolbar is ignored.
  EXPECT_FALSE(a.OnToolbarMouseUp(&a, Qt::LeftButton, empty));
}

// A device thread draws into cell surfaces under the grid lock while the UI thread swaps and
// arranges the cells and paints them.
TEST(StreamLayoutComponent, DrawingThreadBesideUiChanges) {
  TestView view;
  view.resize(320, 240);
  view.show();
  view.ArrangeCells(&view, 2, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread device([&] {
    // 8 by 8 pixels of 4 bytes each, hence the row length of 32 passed to DrawFrame.
    std::vector<uint32_t> pixels(8 * 8, 0xFF00FF00u);
    while (!stop.load()) {
      for (int k = 0; k < 9; ++k) {
        // Held from the lookup through the drawing, so no exchange falls between them, and taken
        // anew for each cell so that the UI thread gets its turns.
        CAdvCriticalSectionLocker lock(&view.GridLock());
        if (auto surface = view.GetCellSurface(k); surface && surface->IsVisible())
          surface->DrawFrame(reinterpret_cast<const uint8_t*>(pixels.data()), 8, 8, 32);
      }
      frames.fetch_add(1);
    }
  });
  // Runs at least 40 rounds and goes on until the device thread has finished 5 passes, so a thread
  // that starts late still overlaps the changes.
  for (int round = 0; round < 40 || frames.load() < 5; ++round) {
    // The two indexes always differ and stay in 0 to 8: round 7, for example, pairs cells 7 and 2.
    view.ExchangeCellPointers(round % 9, (round + 4) % 9);
    view.SwapCellPositions(round % 9, (round + 4) % 9);
    // Alternates between nine and four cells, so five of them keep being hidden and shown while
    // the thread draws.
    view.ArrangeCells(&view, round % 2 == 0 ? 2 : 1, 0);
    QCoreApplication::processEvents();
    view.repaint();
  }
  // The drawing thread may not have reached cell 0 since its last arrangement (a busy machine);
  // all nine cells are shown now, so its next pass draws into it.
  view.ArrangeCells(&view, 2, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Read without the grid lock because the device thread only looks surfaces up and this thread is
  // the one that exchanges them. The deadline turns a missing frame into a failed expectation
  // instead of a hang.
  while (!view.GetCellSurface(0)->Snapshot().painted && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    std::this_thread::yield();
  }
  // The thread uses the view by reference, so it must have ended before the view is destroyed.
  stop.store(true);
  device.join();
  EXPECT_TRUE(view.GetCellSurface(0)->Snapshot().painted);
}

TEST(StreamLayoutComponent, CellMessages) {
  TestView view;
  // Sets a flag before the texts arrive, so the loop below also proves that SetCellMessageTexts
  // clears it.
  view.ShowCellMessage(3, CAdvStatic::MessageConnection);
  view.SetCellMessageTexts("Not available", "Available", "Connecting...");
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(view.GetCellWindow(k)->GetShownMessage(), -1);
    EXPECT_EQ(view.GetCellWindow(k)->GetMessageText(CAdvStatic::MessageAvailable), "Available");
  }
  view.ShowCellMessage(3, CAdvStatic::MessageConnection);
  // Cell 40 is out of range and must be ignored without touching another cell.
  view.ShowCellMessage(40, CAdvStatic::MessageConnection);
  EXPECT_EQ(view.GetCellWindow(3)->GetShownMessage(), CAdvStatic::MessageConnection);
  EXPECT_EQ(view.GetCellWindow(4)->GetShownMessage(), -1);
}

TEST(AdvStatic, PaintsMessagesFrameAndSurface) {
  QWidget parent;
  parent.resize(200, 100);
  // Declared after its parent, so it is destroyed first and the parent never tries to delete an
  // object on the stack.
  CAdvStatic cell(&parent);
  cell.setGeometry(0, 0, 160, 80);
  cell.SetMessageText(CAdvStatic::MessageNotAvailable, "NOT AVAILABLE");
  cell.SetMessageText(CAdvStatic::MessageConnection, "CONNECTING");
  // Each of the ten ASCII letters has a zero high byte in UTF-16 and so counts 1.
  EXPECT_EQ(CAdvStatic::MessageWidthCount("CONNECTING"), 10);
  EXPECT_EQ(CAdvStatic::MessageWidthCount(QString::fromUtf8("\xE4\xB8\xAD")), 2);  // both bytes non-zero
  // The rectangle runs from 0 to 159 and 0 to 79, giving (0 + 159 + 1) / 2 = 80 and (0 + 79 + 1) /
  // 2 = 40.
  EXPECT_EQ(cell.GetCentre(), QPoint(80, 40));

  // Counts exact matches with the alpha byte masked off. The number of text pixels depends on the
  // font, so the checks ask only for some or none.
  auto count = [](const QImage& img, QRgb colour) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
    return n;
  };
  // Message 2 shown and highlighted: green text, red frame, black elsewhere.
  cell.ShowMessage(CAdvStatic::MessageConnection);
  cell.SetHighlight(true);
  // grab renders the widget although neither it nor its parent has been shown.
  QImage img = cell.grab().toImage();
  // The frame is one pixel wide and lies inside the cell, so its corners are (0, 0) and (159, 79),
  // and (1, 1) is already background.
  EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(img.pixel(159, 79) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(img.pixel(1, 1) & 0xFFFFFF, 0x000000u);
  EXPECT_GT(count(img, qRgb(0, 255, 0)), 0);
  EXPECT_EQ(count(img, qRgb(192, 192, 192)), 0);

  // Message 0 in grey, no frame.
  cell.SetShowFlag(CAdvStatic::MessageNotAvailable, true);
  cell.SetHighlight(false);
  img = cell.grab().toImage();
  // The flag of message 2 is still set; the lowest shown index wins, so message 0 replaces it.
  EXPECT_EQ(cell.GetShownMessage(), 0);
  EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, 0x000000u);
  EXPECT_GT(count(img, qRgb(192, 192, 192)), 0);
  EXPECT_EQ(count(img, qRgb(0, 255, 0)), 0);

  // Once the viewer has drawn, the surface's picture is what the cell shows.
  std::vector<uint32_t> blue(4 * 4, 0xFF0000FFu);
  // Four pixels of 4 bytes make the row length 16. The message flags stay set, but their text is
  // painted only while the surface has nothing to paint.
  cell.Surface().DrawFrame(reinterpret_cast<const uint8_t*>(blue.data()), 4, 4, 16);
  img = cell.grab().toImage();
  EXPECT_EQ(img.pixel(80, 40) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(count(img, qRgb(192, 192, 192)), 0);
  int w = 0, h = 0;
  // The surface reports the size of the cell, not that of the 4 by 4 picture.
  ASSERT_TRUE(cell.Surface().GetClientSize(&w, &h));
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 80);
}

TEST(DragWnd, GhostStartsPastTheThresholdCentredOnThePointer) {
  QWidget owner;
  owner.setGeometry(100, 100, 400, 300);
  owner.show();
  CDragWndOperation drag;
  drag.SetOwner(&owner);
  drag.OnMouseMove(QPoint(50, 50));  // not armed: nothing
  EXPECT_EQ(drag.GetGhost(), nullptr);
  drag.Arm(QPoint(50, 50), QSize(80, 60));
  // One pixel of travel is expected to stay inside the threshold, so the drag remains armed
  // without a ghost.
  drag.OnMouseMove(QPoint(51, 50));
  EXPECT_EQ(drag.GetGhost(), nullptr);
  const int t = CDragWndOperation::DragThreshold().width();
  drag.OnMouseMove(QPoint(50 + t, 50));
  CDragWnd* ghost = drag.GetGhost();
  ASSERT_NE(ghost, nullptr);
  EXPECT_TRUE(ghost->isVisible());
  const QPoint centre = owner.mapToGlobal(QPoint(50 + t, 50));
  // The ghost is a top-level window, so its place is in global coordinates: the pointer less half
  // the cell, 80 / 2 = 40 and 60 / 2 = 30.
  EXPECT_EQ(ghost->geometry(), QRect(centre - QPoint(40, 30), QSize(80, 60)));
  EXPECT_TRUE(ghost->windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(ghost->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(ghost->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_FALSE(ghost->isActiveWindow());
  // 127 of 255 is about 0.498; the tolerance leaves room for rounding of the stored opacity.
  EXPECT_NEAR(ghost->windowOpacity(), 127.0 / 255.0, 0.01);
  // Once started, the same ghost follows the pointer and keeps its size and centring.
  drag.OnMouseMove(QPoint(200, 100));
  EXPECT_EQ(ghost->geometry(), QRect(owner.mapToGlobal(QPoint(200, 100)) - QPoint(40, 30), QSize(80, 60)));
  drag.EndDrag();
  EXPECT_EQ(drag.GetGhost(), nullptr);
  EXPECT_FALSE(drag.IsArmed());
}

}  // namespace

namespace {

// The QWidget base goes first here, taking the toolbar (and its watcher) with it before the
// component's own destructor runs.
class ComponentFirstView : public CStreamLayoutComponent, public QWidget {
 public:
  ComponentFirstView() {
    CreateToolBar(this);
    CreateCellWindows(this);
  }
};

}  // namespace

TEST(StreamLayoutComponent, EitherDestructionOrderLeavesNoDanglingToolbarWatcher) {
  std::vector<std::string> log;
  {
    auto* view = new ComponentFirstView;
    // The viewer is no child widget, so it outlives the QWidget base and is left for the
    // component's destructor to release.
    view->SetCellViewer(2, new FakeViewer(&log, 2));
    delete view;  // QWidget base first: toolbar, watcher and cells are gone before the component
  }
  {
    auto* view = new TestView;
    view->SetCellViewer(3, new FakeViewer(&log, 3));
    delete view;  // component first: it detaches the watcher and deletes the toolbar itself
  }
  {
    // The toolbar goes on its own before the view.
    auto* view = new TestView;
    // The watcher is a child of the toolbar and goes with it, so the component's destructor must
    // find both guarded pointers null.
    delete view->GetToolBar();
    EXPECT_EQ(view->GetToolBar(), nullptr);
    delete view;
  }
  // The third view held no viewer, and each of the other two released its own exactly once.
  EXPECT_EQ(log, (std::vector<std::string>{"2 release", "3 release"}));
}
