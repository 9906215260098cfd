// Frames on the glass: which frames drawn into a cell its window's paints actually showed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "mosavel/AdvStatic.h"

namespace {

void Draw(CCellSurface& surface, uint32_t colour) {
  const std::vector<uint32_t> pixels(8 * 6, colour);
  surface.DrawFrame(reinterpret_cast<const uint8_t*>(pixels.data()), 8, 6, 8 * 4);
}

void Present(CCellSurface& surface, uint32_t colour) {
  uint32_t* back = surface.BackBuffer(8, 6);
  ASSERT_NE(back, nullptr);
  for (int i = 0; i < 8 * 6; ++i) back[i] = colour;
  ASSERT_TRUE(surface.PresentBackBuffer(back, 8, 6));
}

struct Stamps {
  uint64_t shown, taken, lost, lostVisible;
};

void ExpectStamps(const CCellSurface& surface, const Stamps& want, const char* when) {
  const CCellSurface::FrameStamps got = surface.GetFrameStamps();
  EXPECT_EQ(got.shown, want.shown) << when;
  EXPECT_EQ(got.taken, want.taken) << when;
  EXPECT_EQ(got.lost, want.lost) << when;
  EXPECT_EQ(got.lostVisible, want.lostVisible) << when;
}

// One paint of the cell (its paint event, as the window system asks for it), and the colour
// it put in the middle of the cell.
uint32_t Paint(CAdvStatic* cell) {
  const QImage image = cell->grab().toImage();
  return image.pixel(image.width() / 2, image.height() / 2) | 0xFF000000u;
}

class CellPaintStamps : public ::testing::Test {
 protected:
  void SetUp() override {
    top.resize(160, 120);
    cell = new CAdvStatic(&top);
    cell->setGeometry(0, 0, 160, 120);
    top.show();
    QApplication::processEvents();
    ASSERT_TRUE(Surface().IsVisible());
  }
  CCellSurface& Surface() { return cell->Surface(); }

  QWidget top;
  CAdvStatic* cell = nullptr;
};

}  // namespace

TEST_F(CellPaintStamps, APaintTakesTheFrameItShows) {
  Draw(Surface(), 0xFF112233);
  EXPECT_EQ(Paint(cell), 0xFF112233u);
  ExpectStamps(Surface(), {1, 1, 0, 0}, "one frame, one paint");
  EXPECT_EQ(Paint(cell), 0xFF112233u);  // painting the same frame again takes nothing new
  ExpectStamps(Surface(), {1, 1, 0, 0}, "painted twice");
  Present(Surface(), 0xFF445566);
  EXPECT_EQ(Paint(cell), 0xFF445566u);
  ExpectStamps(Surface(), {2, 2, 0, 0}, "a presented back buffer");
}

// Two frames drawn before the window painted: both reach the glass, one paint each, in order.
TEST_F(CellPaintStamps, AFrameDrawnBeforeThePaintOfTheLastWaitsForTheNextPaint) {
  Draw(Surface(), 0xFF000001);
  EXPECT_EQ(Paint(cell), 0xFF000001u);
  Present(Surface(), 0xFF000002);
  Draw(Surface(), 0xFF000003);  // comes while frame 2 still waits for its paint
  Present(Surface(), 0xFF000004);  // and a third: the one kept behind goes unseen
  EXPECT_EQ(Paint(cell), 0xFF000002u);
  EXPECT_EQ(Paint(cell), 0xFF000004u);
  ExpectStamps(Surface(), {4, 3, 1, 1}, "three drawn between two paints");
  // The paint that moved the kept frame up asked for the next one itself.
  Present(Surface(), 0xFF000005);
  Present(Surface(), 0xFF000006);
  cell->repaint();
  // The repaint it asked for comes through the event loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Surface().GetFrameStamps().taken == 5; }, 10000));
  ExpectStamps(Surface(), {6, 5, 1, 1}, "the next paint came by itself");
  EXPECT_EQ(Paint(cell), 0xFF000006u);
}

TEST_F(CellPaintStamps, AFrameBlackedOutClearedOrDrawnHiddenIsLost) {
  Draw(Surface(), 0xFF000001);
  Draw(Surface(), 0xFF000002);  // kept behind frame 1
  Surface().FillBlack();        // both go unseen
  Draw(Surface(), 0xFF000003);
  Surface().Clear();
  EXPECT_NE(Paint(cell), 0xFF000003u);
  ExpectStamps(Surface(), {3, 0, 3, 3}, "blacked out and cleared");
  // A frame drawn while the cell is hidden is lost without counting against the screen, and
  // is not kept: the newest replaces it.
  cell->hide();
  QApplication::processEvents();
  ASSERT_FALSE(Surface().IsVisible());
  Draw(Surface(), 0xFF000004);
  Draw(Surface(), 0xFF000005);
  cell->show();
  QApplication::processEvents();
  EXPECT_EQ(Paint(cell), 0xFF000005u);
  ExpectStamps(Surface(), {5, 1, 4, 3}, "drawn while hidden");
}

// A plain surface (no window asked for kept frames) still shows the newest frame at once.
TEST(CellSurfaceKeep, OffTheNewestFrameReplacesTheOneShown) {
  CRecordingCellSurface surface(16, 12);
  Draw(surface, 0xFF000001);
  Draw(surface, 0xFF000002);
  const CellSurfaceSnapshot snapshot = surface.Snapshot();
  EXPECT_EQ(snapshot.FramePixel(0, 0), 0xFF000002u);
  EXPECT_EQ(surface.GetFrameStamps().lostVisible, 1u);
}
