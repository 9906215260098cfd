// Where a cell window puts the viewer's picture: over the whole cell, whatever its size, with
// nothing of what the window showed before left around it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "mosavel/AdvStatic.h"

namespace {

constexpr int kCellWidth = 160;
constexpr int kCellHeight = 120;
const uint32_t kQuadrants[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};

// A picture of four coloured quadrants, top left, top right, bottom left, bottom right.
std::vector<uint32_t> Quadrants(int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels[static_cast<size_t>(y) * width + x] = kQuadrants[(x < width / 2 ? 0 : 1) + (y < height / 2 ? 0 : 2)];
    }
  }
  return pixels;
}

class CellPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    top.resize(kCellWidth + 40, kCellHeight + 40);
    cell = new CAdvStatic(&top);
    cell->setGeometry(20, 20, kCellWidth, kCellHeight);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  }

  // What the window shows of the cell after a paint of it (its backing store, so whatever an
  // earlier paint left where this one did not reach is still there).
  QImage OnScreen() {
    cell->repaint();
    const QPixmap shot = top.screen()->grabWindow(top.winId(), 20, 20, kCellWidth, kCellHeight);
    return shot.toImage().convertToFormat(QImage::Format_ARGB32);
  }

  void Draw(const std::vector<uint32_t>& pixels, int width, int height) {
    cell->Surface().DrawFrame(reinterpret_cast<const uint8_t*>(pixels.data()), width, height, width * 4);
  }

  QWidget top;
  CAdvStatic* cell = nullptr;
};

}  // namespace

TEST_F(CellPicture, CoversTheCellAtAnySizeOverWhatWasShownBefore) {
  struct Case {
    const char* what;
    int width;
    int height;
  };
  const Case cases[] = {
      {"smaller than the cell", 40, 30},
      {"the cell's size", kCellWidth, kCellHeight},
      {"larger than the cell", 320, 240},
      {"another shape", 6, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A grey picture first, so a paint that leaves part of the cell alone is seen.
    Draw(std::vector<uint32_t>(16 * 12, 0xFF808080u), 16, 12);
    const QImage grey = OnScreen();
    ASSERT_FALSE(grey.isNull());
    ASSERT_EQ(grey.pixel(kCellWidth / 2, kCellHeight / 2), 0xFF808080u);

    Draw(Quadrants(c.width, c.height), c.width, c.height);
    const QImage shown = OnScreen();
    int wrong = 0;
    for (int y = 0; y < kCellHeight; ++y) {
      for (int x = 0; x < kCellWidth; ++x) {
        // The scaled quadrants meet in the middle; a pixel beside that line may take either side.
        if (x == kCellWidth / 2 - 1 || x == kCellWidth / 2 || y == kCellHeight / 2 - 1 || y == kCellHeight / 2) {
          continue;
        }
        const uint32_t want = kQuadrants[(x < kCellWidth / 2 ? 0 : 1) + (y < kCellHeight / 2 ? 0 : 2)];
        if (shown.pixel(x, y) != want && wrong++ < 5) {
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << shown.pixel(x, y) << ", not " << want;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(CellPicture, ACellBlackedOutAfterAPictureIsBlackAllOver) {
  Draw(Quadrants(40, 30), 40, 30);
  ASSERT_EQ(OnScreen().pixel(10, 10), kQuadrants[0]);
  cell->Surface().FillBlack();
  const QImage shown = OnScreen();
  int notBlack = 0;
  for (int y = 0; y < kCellHeight; ++y) {
    for (int x = 0; x < kCellWidth; ++x) notBlack += shown.pixel(x, y) != 0xFF000000u ? 1 : 0;
  }
  EXPECT_EQ(notBlack, 0);
}

// A message over the picture ("Video loss", a stream's end) stays on a cell made smaller, and
// goes for good once a frame has covered it.
TEST_F(CellPicture, AMessageOverThePictureStaysCentredWhenTheCellShrinks) {
  const auto greenIn = [&](int width, int height) {
    cell->repaint();
    const QImage shot = top.screen()->grabWindow(top.winId(), 20, 20, width, height).toImage();
    int green = 0;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        const QRgb c = shot.pixel(x, y);  // the text's strokes, smoothed at their edges
        green += qGreen(c) > 160 && qRed(c) < 100 && qBlue(c) < 100 ? 1 : 0;
      }
    }
    return green;
  };
  const std::vector<uint32_t> grey(16 * 12, 0xFF808080u);
  Draw(grey, 16, 12);
  cell->SetMessageText(CAdvStatic::MessageConnection, QStringLiteral("Video loss"));
  cell->ShowMessageOverPicture(CAdvStatic::MessageConnection);
  ASSERT_GT(greenIn(kCellWidth, kCellHeight), 10);

  // Less than half as high: the line placed for the old size lay below the new bottom edge.
  cell->setGeometry(20, 20, kCellWidth, kCellHeight / 3);
  EXPECT_GT(greenIn(kCellWidth, kCellHeight / 3), 10);
  ASSERT_EQ(cell->Surface().Snapshot().messages.size(), 1u);
  EXPECT_LT(cell->Surface().Snapshot().messages[0].y, kCellHeight / 3);

  Draw(grey, 16, 12);
  cell->setGeometry(20, 20, kCellWidth, kCellHeight);
  EXPECT_EQ(greenIn(kCellWidth, kCellHeight), 0);
  EXPECT_TRUE(cell->Surface().Snapshot().messages.empty());
}
