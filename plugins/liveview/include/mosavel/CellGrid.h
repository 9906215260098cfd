#pragma once

#include <array>
#include <vector>

// Arrangement and hit testing of a pane's cell grid, as plain arithmetic so that the widgets
// only apply what these answer.

struct CellRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool Contains(int px, int py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
  friend bool operator==(const CellRect&, const CellRect&) = default;
};

struct CellPlacement {
  int cell = -1;
  CellRect rect;
};

struct CellGridArrangement {
  CellRect toolbar;
  bool validLayout = false;            // false: every cell hidden
  std::vector<CellPlacement> cells;    // in cell order from the start cell
};

inline constexpr int kCellGridCells = 32;

// Client rectangle (left, top, right, bottom), the toolbar's natural height, the layout index
// (0..7: n x n cells with n = layout + 1) and the first cell of the page. Row heights and column
// widths share the remainder pixel by pixel from the first row and column.
CellGridArrangement CellGrid_Arrange(int left, int top, int right, int bottom, int toolbarHeight,
                                     int layout, int start);

// The cell whose window is visible at (x, y), searched among the cells below `count`
// (-1 or any count above 32, taken unsigned, means all 32; 0 finds nothing). -1 when none.
// rects[k] and visible[k] describe cell k's window.
int CellGrid_HitTest(const std::array<CellRect, kCellGridCells>& rects,
                     const std::array<bool, kCellGridCells>& visible, int x, int y, int count);

// The drag ghost starts once the pointer leaves the rectangle of half-size (dragX, dragY)
// around the press point; the rectangle's left and top edges belong to it, right and bottom
// do not.
bool DragGhost_HasLeftThreshold(int pressX, int pressY, int x, int y, int dragX, int dragY);

// The ghost of a cell of width x height, centred on the pointer at (x, y).
CellRect DragGhost_Rect(int x, int y, int width, int height);
