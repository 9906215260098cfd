/*
 * Runs real Qt widgets over CCellSurface to check that what another thread draws ends up as pixels
 * on screen. Drawing goes into the surface, whose repaint hook asks the widget for an update; the
 * widget's paint event then takes a snapshot, paints it and records its serial. The tests wait on
 * that serial or on grabbed pixels, because drawing and painting happen on different threads.
 * Widget events carry size and visibility the other way, into the surface. The QApplication made
 * in main must exist before a cell is built.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "StreamGlimper.h"
#include "TestClip.h"
#include "glimp/CellSurfaceQt.h"

namespace {

void App() { ASSERT_NE(QApplication::instance(), nullptr); }

// The smallest cell window: owns a surface, keeps it told, paints its snapshot.
class TestCell : public QWidget {
 public:
  TestCell() {
    // Qt no longer erases the background, so paintEvent has to cover the whole rectangle itself,
    // hence its dark grey fill when there is nothing to show.
    setAttribute(Qt::WA_OpaquePaintEvent);
    CellSurface_ConnectRepaint(surface, this);
  }
  // The hook refers to this widget, so it is removed before the surface and the QWidget base are
  // destroyed.
  ~TestCell() override { surface.SetRepaintNotify(nullptr); }

  CCellSurface surface;
  // Serial of the last snapshot painted. Tests compare it with the surface's own serial to learn
  // whether a drawing has reached the widget.
  std::atomic<uint64_t> paintedSerial{0};

 protected:
  void resizeEvent(QResizeEvent*) override { CellSurface_UpdateFromWidget(surface, *this); }
  void showEvent(QShowEvent*) override { CellSurface_UpdateFromWidget(surface, *this); }
  void hideEvent(QHideEvent*) override { CellSurface_UpdateFromWidget(surface, *this); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // One snapshot serves both the painting and the serial, so a frame arriving midway is not
    // counted as painted. Taking it also lets the next drawing notify again.
    const CellSurfaceSnapshot s = surface.Snapshot();
    if (!CellSurface_Paint(p, s, rect(), CellSurface_OverlayFont(*this), font())) p.fillRect(rect(), Qt::darkGray);
    paintedSerial = s.serial;
  }
};

uint32_t Rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

// Counts the window's repaint cycles (each one paints every cell that asked since the last).
class CycleCounter : public QObject {
 public:
  std::atomic<int> cycles{0};

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::UpdateRequest) ++cycles;
    // False passes the event on; returning true would swallow the repaint being counted.
    return false;
  }
};

}  // namespace

TEST(CellWidget, ShowsDecodedVideoDrawnFromAnotherThread) {
  App();
  TestCell cell;
  cell.resize(320, 240);
  cell.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
  int w = 0, h = 0;
  ASSERT_TRUE(cell.surface.GetClientSize(&w, &h));
  EXPECT_EQ(w, 320);
  EXPECT_TRUE(cell.surface.IsVisible());
  EXPECT_TRUE(cell.surface.GetTextMetrics(CellFont::Overlay).IsValid());

  int result = -1;
  IGlimper* viewer = CreateGlimper(0, &cell.surface, 1, &result, nullptr);
  ASSERT_NE(viewer, nullptr);
  const auto clip = MakeQuadrantClip(640, 480, 4);
  std::thread sdk([&] {
    for (const auto& f : clip) {
      EXPECT_EQ(viewer->InputVideo(0, f.data.data(), static_cast<int>(f.data.size()), 640, 480, 0, 0,
                                   f.key ? GLIMP_FRAME_I : GLIMP_FRAME_P, 0, nullptr),
                0);
    }
  });
  sdk.join();
  // The serial is read after the join, so it covers the whole clip. The explicit update then
  // guarantees a paint that starts later than this reading.
  const uint64_t serial = cell.surface.Snapshot().serial;
  cell.update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return cell.paintedSerial >= serial; }, 5000));

  const QImage image = cell.grab().toImage();
  ASSERT_EQ(image.width(), 320);
  // Centres of the four quadrants in a 320x240 cell: q = 2 gives x = xs[0] = 80 and y = ys[1] =
  // 180, the lower left one.
  const int xs[2] = {80, 240}, ys[2] = {60, 180};
  for (int q = 0; q < 4; ++q) {
    const uint32_t got = Rgb(image, xs[q % 2], ys[q / 2]);
    EXPECT_TRUE(ColourNear(got, kQuadrantColours[q])) << "quadrant " << q << " got " << std::hex << got;
  }

  // Selected: a red frame round the cell, the picture inside it.
  viewer->SetSelected(1, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return cell.grab().toImage().pixel(0, 0) == qRgb(255, 0, 0); }, 5000));
  const QImage framed = cell.grab().toImage();
  EXPECT_EQ(Rgb(framed, 319, 239), 0xFF0000u);
  EXPECT_TRUE(ColourNear(Rgb(framed, 80, 60), kQuadrantColours[0]));

  // An error code over the picture: green text on black at the centre.
  static_cast<CStreamGlimper*>(viewer)->ShowError(GLIMP_ERROR_PLAY_AUDIO, 0, true);
  const auto msg = cell.surface.Snapshot();
  ASSERT_EQ(msg.messages.size(), 1u);
  QImage withText = cell.grab().toImage();
  const CellTextMetrics m = cell.surface.GetTextMetrics(CellFont::Message);
  int green = 0, black = 0;
  for (int y = msg.messages[0].y; y < msg.messages[0].y + m.charHeight; ++y) {
    for (int x = msg.messages[0].x; x < msg.messages[0].x + 18 * m.avgCharWidth && x < 320; ++x) {
      const uint32_t c = Rgb(withText, x, y);
      // The wide tolerance also counts glyph edges blended with the black behind them.
      green += ColourNear(c, 0x00FF00, 60);
      black += c == 0;
    }
  }
  EXPECT_GT(green, 10);
  EXPECT_GT(black, 10);

  // The viewer draws into the cell's surface, so it is released before the surface is cleared and
  // the cell goes out of scope.
  viewer->Release();
  cell.surface.Clear();
  cell.update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Rgb(cell.grab().toImage(), 160, 120) == 0x808080u ||
                                           Rgb(cell.grab().toImage(), 160, 120) == (QColor(Qt::darkGray).rgb() & 0xFFFFFF); },
                              5000));
}

TEST(CellWidget, HiddenCellTellsTheSurface) {
  App();
  TestCell cell;
  cell.resize(100, 80);
  cell.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
  EXPECT_TRUE(cell.surface.IsVisible());
  cell.hide();
  EXPECT_FALSE(cell.surface.IsVisible());
  cell.show();
  // Resized while visible, since Qt holds back the resize event of a hidden widget until it is
  // shown.
  cell.resize(50, 40);
  int w = 0, h = 0;
  cell.surface.GetClientSize(&w, &h);
  EXPECT_EQ(w, 50);
  EXPECT_EQ(h, 40);
}

TEST(CellWidget, CellsDrawnFromAnotherThreadArePaintedTogetherInFewRepaintCycles) {
  App();
  QWidget window;
  auto* grid = new QGridLayout(&window);
  std::vector<TestCell*> cells;
  for (int i = 0; i < 8; ++i) {
    cells.push_back(new TestCell);
    // The layout makes each cell a child of the window, which deletes it.
    grid->addWidget(cells.back(), i / 4, i % 4);
  }
  window.resize(400, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Lets the repaints caused by showing the window settle before counting begins.
  QTest::qWait(50);
  CycleCounter counter;
  window.installEventFilter(&counter);

  // Every cell gets a frame about every millisecond.
  constexpr int kRounds = 200;
  std::atomic<bool> done{false};
  QElapsedTimer elapsed;
  elapsed.start();
  std::thread drawer([&] {
    for (int round = 0; round < kRounds; ++round) {
      // The colour carries the round number, so the last frame can be told from earlier ones:
      // round 199 gives 0xFF0000C7.
      const std::vector<uint32_t> pixels(4 * 4, 0xFF000000u | static_cast<uint32_t>(round));
      for (TestCell* cell : cells) cell->surface.DrawFrame(reinterpret_cast<const uint8_t*>(pixels.data()), 4, 4, 16);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
  });
  {
    // A plain event loop, so the window serves each request as it comes (qWaitFor would batch
    // them by its own 10 ms naps).
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (done) loop.quit();
    });
    poll.start(1);
    loop.exec();
  }
  drawer.join();
  // Read before the wait below, whose repaints would otherwise add to the count.
  const int cyclesWhileDrawing = counter.cycles;
  const qint64 drawingMs = elapsed.elapsed();

  // The last frame of every cell reaches the screen.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // With the drawer joined the serials stand still, so equality means the newest content was
        // painted.
        return std::all_of(cells.begin(), cells.end(),
                           [](TestCell* c) { return c->paintedSerial == c->surface.Snapshot().serial; });
      },
      5000));
  for (TestCell* cell : cells) EXPECT_EQ(cell->surface.Snapshot().FramePixel(0, 0), 0xFF000000u | (kRounds - 1));

  EXPECT_GE(cyclesWhileDrawing, 2) << "the cells were painted while their frames came";
  // The bound follows the time taken, not the number of frames. If the spacing were 10 ms, 300 ms
  // of drawing would allow 32 cycles for 1600 frames.
  EXPECT_LE(cyclesWhileDrawing, drawingMs / kCellRepaintSpacingMs + 2)
      << cyclesWhileDrawing << " repaint cycles in " << drawingMs << " ms for " << kRounds * 8 << " frames";
  window.removeEventFilter(&counter);
}

int main(int argc, char** argv) {
  // Test discovery runs the binary without the test environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt picks its platform plugin in this constructor, so the variable has to be set earlier.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
