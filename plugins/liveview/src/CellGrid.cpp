/*
 * Computes the cell rectangles of an n by n page under a toolbar, finds the cell at a point, and
 * works out the drag threshold and ghost rectangle, all without shared state.
 */
#include "mosavel/CellGrid.h"

#include <algorithm>

CellGridArrangement CellGrid_Arrange(int left, int top, int right, int bottom, int toolbarHeight,
                                     int layout, int start) {
  CellGridArrangement out;
  out.toolbar = {left, top, right - left, toolbarHeight};
  if (layout < 0 || layout > 7) return out;
  out.validLayout = true;
  const int n = layout + 1;
  start = std::max(start, 0);
  // The page is cut off where the cells run out, so fewer than n * n rectangles may come back.
  const int end = std::min(n * n + start, kCellGridCells);
  const int gridHeight = std::max(bottom - top - toolbarHeight, 0);
  const int gridWidth = std::max(right - left, 0);
  const int rowHeight = gridHeight / n;
  const int tallRows = gridHeight % n;
  const int columnWidth = gridWidth / n;
  const int wideColumns = gridWidth % n;

  int x = left;
  int y = top + toolbarHeight;
  for (int i = start; i < end; ++i) {
    const int p = i - start;
    const int column = p % n;
    const int row = p / n;
    if (column == 0) x = left;
    // Spare pixels go one each to the first columns: 100 wide with 3 columns gives 34, 33 and 33,
    // which fills the width exactly.
    const int w = columnWidth + (column < wideColumns ? 1 : 0);
    const int h = rowHeight + (row < tallRows ? 1 : 0);
    out.cells.push_back({i, {x, y, w, h}});
    x += w;
    if (column == n - 1) y += h;
  }
  return out;
}

int CellGrid_HitTest(const std::array<CellRect, kCellGridCells>& rects,
                     const std::array<bool, kCellGridCells>& visible, int x, int y, int count) {
  // A negative count turns into a very large unsigned value and is cut to kCellGridCells, so -1
  // searches every cell.
  unsigned limit = static_cast<unsigned>(count);
  if (limit > static_cast<unsigned>(kCellGridCells)) limit = kCellGridCells;
  for (unsigned k = 0; k < limit; ++k) {
    if (visible[k] && rects[k].Contains(x, y)) return static_cast<int>(k);
  }
  return -1;
}

bool DragGhost_HasLeftThreshold(int pressX, int pressY, int x, int y, int dragX, int dragY) {
  // A press at x 100 with dragX 4 gives a box that starts at 96 and is 8 wide.
  const CellRect inside{pressX - dragX, pressY - dragY, 2 * dragX, 2 * dragY};
  return !inside.Contains(x, y);
}

CellRect DragGhost_Rect(int x, int y, int width, int height) {
  return {x - width / 2, y - height / 2, width, height};
}
