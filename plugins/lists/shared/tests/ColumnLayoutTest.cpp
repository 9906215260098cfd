#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lists/ColumnLayout.h"

namespace {

TEST(ColumnLayout, DragMovesTheColumnToItsDropPosition) {
  struct Case {
    std::vector<int> order;
    int dragged;
    int position;
    std::string stored;
  };
  const Case cases[] = {
      {{0, 1, 2, 3, 4}, 0, 3, "1-2-3-0-4"},
      {{0, 1, 2, 3, 4}, 4, 0, "4-0-1-2-3"},
      {{0, 1, 2, 3, 4}, 2, 2, "0-1-2-3-4"},
      {{1, 2, 3, 0, 4}, 0, 0, "0-1-2-3-4"},
      {{0, 1, 2}, 1, 9, "0-2-1"},     // past the end: last
      {{0, 1, 2}, 7, 0, "0-1-2"},     // not a column of the sequence: unchanged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColumnLayout_Join(ColumnLayout_MoveColumn(c.order, c.dragged, c.position)), c.stored)
        << c.dragged << " -> " << c.position;
  }
}

TEST(ColumnLayout, StoredWidthsSkipEmptyPiecesAndKeepBadOnes) {
  struct Case {
    std::string text;
    std::vector<std::optional<int>> widths;
  };
  const Case cases[] = {
      {"50-300-100-100-150", {50, 300, 100, 100, 150}},
      {"50--300", {50, 300}},
      {"-50-", {50}},
      {"", {}},
      {"50-abc-100", {50, std::nullopt, 100}},  // no number: that column keeps its width
      {"50-12x-7", {50, std::nullopt, 7}},
      {"1-2-3-4-5-6-7", {1, 2, 3, 4, 5, 6, 7}},  // more than columns: the list ignores the rest
  };
  for (const auto& c : cases) EXPECT_EQ(ColumnLayout_ParseWidths(c.text), c.widths) << c.text;
}

TEST(ColumnLayout, StoredOrderIsUsedOnlyAsAPermutation) {
  struct Case {
    std::string text;
    int columns;
    std::optional<std::vector<int>> order;
  };
  const Case cases[] = {
      {"1-2-3-0-4", 5, std::vector<int>{1, 2, 3, 0, 4}},
      {"4-3-2-1-0-9-9", 5, std::vector<int>{4, 3, 2, 1, 0}},  // more numbers than columns
      {"2--0-1", 3, std::vector<int>{2, 0, 1}},
      {"0-1-1-3-4", 5, std::nullopt},  // repeated
      {"0-1-2-3-5", 5, std::nullopt},  // out of range
      {"0-1-2", 5, std::nullopt},      // too short
      {"0-x-2", 3, std::nullopt},
      {"1-1", 2, std::nullopt},
      {"-1-0", 2, std::vector<int>{1, 0}},  // "-" only separates: no negative pieces
      {"", 3, std::nullopt},
      {"0", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ColumnLayout_ParseOrder(c.text, c.columns), c.order) << c.text;
}

}  // namespace
