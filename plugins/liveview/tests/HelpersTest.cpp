/*
 * Checks the GUID helpers, the click sequence that toggles the debug flag, the cell grid's layout
 * and hit testing, and the drag ghost. Most tests walk a table of cases and attach the case name
 * or input to a failure. They share no state: each builds its own objects and passes click times
 * in as numbers, so no clock is involved.
 */
#include <gtest/gtest.h>

#include <set>

#include "mosavel/CellGrid.h"
#include "mosavel/DumpDataManager.h"
#include "mosavel/GuidHelpers.h"

namespace {

TEST(GuidHelpers, CreateCopyCompare) {
  GUID last{};
  // Only the last byte is set, so a null check or comparison that stopped short of the full GUID
  // would fail here.
  last.Data4[7] = 1;
  EXPECT_FALSE(Guid_IsNull(&last));
  EXPECT_TRUE(Guid_IsNull(&GUID_NULL));
  EXPECT_TRUE(Guid_IsNull(nullptr));
  const GUID copy = Guid_Copy(&last);
  EXPECT_TRUE(Guid_IsEqual(&copy, &last));
  EXPECT_FALSE(Guid_IsEqual(&copy, &GUID_NULL));
  // A null pointer counts as the null GUID, in comparisons as well as in copies.
  EXPECT_TRUE(Guid_IsEqual(nullptr, &GUID_NULL));
  const GUID none = Guid_Copy(nullptr);
  EXPECT_TRUE(Guid_IsNull(&none));
  const GUID a = Guid_Create();
  const GUID b = Guid_Create();
  EXPECT_FALSE(Guid_IsNull(&a));
  EXPECT_FALSE(Guid_IsEqual(&a, &b));
}

TEST(DumpDataManager, SwitchSequence) {
  using B = CDumpDataManager::Button;
  struct Case {
    const char* name;
    std::vector<std::pair<B, uint64_t>> clicks;
    bool completes;
  };
  // Six alternating clicks starting with Left complete the sequence, each at most 600 after the
  // one before. In "one step too slow" the gap from 100 to 701 is 601, which breaks it. A late
  // click does not start a new sequence either: if Left at 700 counted as a first click, the case
  // with the late first release would reach six at 1200 and complete.
  const Case cases[] = {
      {"sequence in time", {{B::Left, 0}, {B::Right, 100}, {B::Left, 200}, {B::Right, 300}, {B::Left, 400}, {B::Right, 500}}, true},
      {"at the limit", {{B::Left, 0}, {B::Right, 600}, {B::Left, 1200}, {B::Right, 1800}, {B::Left, 2400}, {B::Right, 3000}}, true},
      {"one step too slow", {{B::Left, 0}, {B::Right, 100}, {B::Left, 701}, {B::Right, 800}, {B::Left, 900}, {B::Right, 1000}}, false},
      // The late release itself counts for nothing, so the six that follow it make no sequence.
      {"late release counts for nothing", {{B::Left, 0}, {B::Right, 100}, {B::Left, 900}, {B::Right, 1000}, {B::Left, 1100}, {B::Right, 1200}, {B::Left, 1300}, {B::Right, 1400}}, false},
      {"full sequence after a late release", {{B::Left, 0}, {B::Right, 100}, {B::Left, 900}, {B::Left, 1000}, {B::Right, 1100}, {B::Left, 1200}, {B::Right, 1300}, {B::Left, 1400}, {B::Right, 1500}}, true},
      {"late first release of a new sequence", {{B::Left, 0}, {B::Left, 700}, {B::Right, 800}, {B::Left, 900}, {B::Right, 1000}, {B::Left, 1100}, {B::Right, 1200}}, false},
      {"out of order", {{B::Left, 0}, {B::Left, 100}, {B::Right, 200}, {B::Left, 300}, {B::Right, 400}, {B::Left, 500}}, false},
      {"right first", {{B::Right, 0}, {B::Left, 100}, {B::Right, 200}, {B::Left, 300}, {B::Right, 400}, {B::Left, 500}}, false},
      {"five only", {{B::Left, 0}, {B::Right, 100}, {B::Left, 200}, {B::Right, 300}, {B::Left, 400}}, false},
  };
  for (const auto& c : cases) {
    CDumpDataManager d;
    bool on = false;
    // Counted rather than kept as a flag, so a sequence reported twice would fail too.
    int completed = 0;
    for (auto [button, t] : c.clicks) completed += d.ProcessClickAt(button, t, &on) ? 1 : 0;
    EXPECT_EQ(completed, c.completes ? 1 : 0) << c.name;
    EXPECT_EQ(d.IsDebugOn(), c.completes) << c.name;
  }
  // A second sequence clears the flag again.
  CDumpDataManager d;
  bool on = false;
  // Round 0 ends at 250 and round 1 starts at 10000. That gap is far over the limit, yet the first
  // click must count, so the limit does not apply across a completed sequence.
  for (int round = 0; round < 2; ++round) {
    bool done = false;
    for (int i = 0; i < 6; ++i)
      done = d.ProcessClickAt(i % 2 == 0 ? B::Left : B::Right, 10000u * round + 50u * i, &on);
    EXPECT_TRUE(done);
    EXPECT_EQ(on, round == 0);
  }
}

TEST(CellGrid, ArrangementTable) {
  struct Case {
    const char* name;
    int right, bottom, toolbar, layout, start;
    std::vector<CellPlacement> expect;  // empty with validLayout false: all hidden
    bool valid;
  };
  // Leftover pixels go to the first columns and rows: a width of 101 splits into 51 and 50, and 10
  // over three columns into 4, 3 and 3. The grid ends at cell 31, so 3x3 from cell 30 places just
  // two cells.
  const Case cases[] = {
      {"2x2 in 101x81 below a 25px toolbar", 101, 81, 25, 1, 0,
       {{0, {0, 25, 51, 28}}, {1, {51, 25, 50, 28}}, {2, {0, 53, 51, 28}}, {3, {51, 53, 50, 28}}}, true},
      {"single cell", 200, 130, 30, 0, 7, {{7, {0, 30, 200, 100}}}, true},
      {"3x3 remainders", 10, 11, 0, 2, 30,
       {{30, {0, 0, 4, 4}}, {31, {4, 0, 3, 4}}}, true},
      {"negative start counts as 0", 4, 4, 0, 1, -3,
       {{0, {0, 0, 2, 2}}, {1, {2, 0, 2, 2}}, {2, {0, 2, 2, 2}}, {3, {2, 2, 2, 2}}}, true},
      {"layout 8 hides all", 100, 100, 10, 8, 0, {}, false},
      {"layout -1 hides all", 100, 100, 10, -1, 0, {}, false},
  };
  for (const auto& c : cases) {
    const auto a = CellGrid_Arrange(0, 0, c.right, c.bottom, c.toolbar, c.layout, c.start);
    EXPECT_EQ(a.validLayout, c.valid) << c.name;
    // The toolbar rectangle is expected for invalid layouts too, where only the cells are hidden.
    EXPECT_EQ(a.toolbar, (CellRect{0, 0, c.right, c.toolbar})) << c.name;
    // Must stop the test on a mismatch, since the loop below indexes both lists.
    ASSERT_EQ(a.cells.size(), c.expect.size()) << c.name;
    for (size_t i = 0; i < c.expect.size(); ++i) {
      EXPECT_EQ(a.cells[i].cell, c.expect[i].cell) << c.name;
      EXPECT_EQ(a.cells[i].rect, c.expect[i].rect) << c.name << " cell " << c.expect[i].cell;
    }
  }
}

// Every page of every layout: cells from the start, row by row, tiling the grid area without
// overlap; 6x6 from cell 20 fills only the first 12 positions.
TEST(CellGrid, PagesTileTheGrid) {
  for (int layout = 0; layout <= 7; ++layout) {
    const int n = layout + 1;
    for (int start = 0; start < 32; start += n * n) {
      // The grid area is 643 by 449. Both are prime, so every layout from 2x2 up has leftover
      // pixels to spread.
      const auto a = CellGrid_Arrange(5, 7, 5 + 643, 7 + 480, 31, layout, start);
      const int expected = std::min(n * n, 32 - start);
      ASSERT_EQ(static_cast<int>(a.cells.size()), expected);
      long area = 0;
      for (int p = 0; p < expected; ++p) {
        const auto& r = a.cells[static_cast<size_t>(p)].rect;
        EXPECT_EQ(a.cells[static_cast<size_t>(p)].cell, start + p);
        area += static_cast<long>(r.width) * r.height;
        for (int q = 0; q < p; ++q) {
          const auto& o = a.cells[static_cast<size_t>(q)].rect;
          const bool overlap = r.x < o.x + o.width && o.x < r.x + r.width && r.y < o.y + o.height &&
                               o.y < r.y + r.height;
          EXPECT_FALSE(overlap) << layout << " " << p << " " << q;
        }
      }
      // Equal area together with no overlap shows that a full page leaves no gaps. Layouts from
      // 6x6 up need more than 32 cells, so they never get here.
      if (expected == n * n) {
        EXPECT_EQ(area, 643L * (480 - 31));
      }
    }
  }
  const auto a = CellGrid_Arrange(0, 0, 600, 600, 0, 5, 20);
  ASSERT_EQ(a.cells.size(), 12u);
  EXPECT_EQ(a.cells[11].cell, 31);
  // Position 11 in rows of six is row 1, column 5, hence x 500 and y 100.
  EXPECT_EQ(a.cells[11].rect, (CellRect{500, 100, 100, 100}));
}

TEST(CellGrid, HitTestTable) {
  std::array<CellRect, kCellGridCells> rects{};
  std::array<bool, kCellGridCells> visible{};
  const auto a = CellGrid_Arrange(0, 0, 100, 110, 10, 1, 0);
  for (const auto& p : a.cells) {
    rects[static_cast<size_t>(p.cell)] = p.rect;
    visible[static_cast<size_t>(p.cell)] = true;
  }
  // Marked hidden, so the point 5,5 inside it must still give -1.
  rects[20] = {0, 0, 100, 10};  // a hidden cell over the toolbar strip
  struct Case {
    int x, y, count, expect;
  };
  // The cells are 50 by 50 and start at y 10. Left and top edges belong to a cell, right and
  // bottom edges do not: 50,60 is cell 3 and 100,60 is outside. The count limits the search to the
  // first cells, so 3 misses cell 3 and 0 finds nothing, while negative or too large counts search
  // them all.
  const Case cases[] = {
      {10, 20, 32, 0},  {50, 20, 32, 1},  {49, 59, 32, 0}, {50, 60, 32, 3}, {99, 109, 32, 3},
      {100, 60, 32, -1}, {5, 5, 32, -1},  {50, 60, 3, -1}, {50, 60, 4, 3},  {10, 20, 0, -1},
      {50, 60, -5, 3},  {50, 60, -1, 3}, {50, 60, 40, 3}, {-1, 20, 32, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CellGrid_HitTest(rects, visible, c.x, c.y, c.count), c.expect)
        << c.x << "," << c.y << " count " << c.count;
  }
}

TEST(DragGhost, ThresholdAndCentredRect) {
  struct Case {
    int x, y;
    bool leaves;
  };
  // The range that stays inside is lopsided: from 100 with a threshold of 4 it runs from 96 to
  // 103, so 104 leaves but 96 does not.
  const Case cases[] = {{100, 100, false}, {101, 100, false}, {96, 96, false}, {103, 103, false},
                        {104, 100, true},  {95, 100, true},   {100, 104, true}, {100, 95, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(DragGhost_HasLeftThreshold(100, 100, c.x, c.y, 4, 4), c.leaves) << c.x << "," << c.y;
  }
  // Half the size is taken off each coordinate: 200 - 40 = 160 and 150 - 30 = 120.
  EXPECT_EQ(DragGhost_Rect(200, 150, 80, 60), (CellRect{160, 120, 80, 60}));
}

}  // namespace
