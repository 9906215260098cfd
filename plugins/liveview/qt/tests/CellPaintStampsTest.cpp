// Frames on the glass: which frames drawn into a cell its window's paints actually showed.
#include <gtest/gtest.h>

#include <QApplication>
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

}  // namespace

TEST(CellPaintStamps, APaintTakesTheFrameItShowsAndAFrameReplacedUnpaintedIsLost) {
  QWidget top;
  top.resize(160, 120);
  auto* cell = new CAdvStatic(&top);
  cell->setGeometry(0, 0, 160, 120);
  top.show();
  QApplication::processEvents();
  CCellSurface& surface = cell->Surface();
  ASSERT_TRUE(surface.IsVisible());

  Draw(surface, 0xFF112233);
  cell->repaint();  // the paint event itself, not a queued update
  ExpectStamps(surface, {1, 1, 0, 0}, "one frame, one paint");
  cell->repaint();  // painting the same frame again takes nothing new
  ExpectStamps(surface, {1, 1, 0, 0}, "painted twice");

  Present(surface, 0xFF445566);
  Draw(surface, 0xFF778899);  // replaces the presented frame before any paint
  cell->repaint();
  ExpectStamps(surface, {3, 2, 1, 1}, "one frame drawn over");

  // A black fill or a clear before a paint loses the frame too.
  Draw(surface, 0xFF000001);
  surface.FillBlack();
  Draw(surface, 0xFF000002);
  surface.Clear();
  cell->repaint();
  ExpectStamps(surface, {5, 2, 3, 3}, "blacked out and cleared");

  // A frame drawn while the cell is hidden is lost without counting against the screen.
  cell->hide();
  QApplication::processEvents();
  ASSERT_FALSE(surface.IsVisible());
  Draw(surface, 0xFF000003);
  cell->show();
  QApplication::processEvents();
  Draw(surface, 0xFF000004);
  cell->repaint();
  ExpectStamps(surface, {7, 3, 4, 3}, "drawn while hidden");
}
