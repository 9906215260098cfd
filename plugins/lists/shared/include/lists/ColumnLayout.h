#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The stored column layout of a list: the display order (the column index shown at each
// position) and the widths by column index, each as decimal numbers joined by "-"
// ("0-1-2-3-4", "50-300-100-100-150").

// Longest stored text taken back: the profile is read into a buffer of 100 characters with a
// length of 99.
inline constexpr size_t kColumnLayoutReadChars = 99;

std::string ColumnLayout_Join(const std::vector<int>& values);

// The order after the column `dragged` (a column index) is dropped at display position
// `position`: it is taken out of the sequence and put back at that position (clamped to the
// end). A column that is not in the sequence leaves it as it is.
std::vector<int> ColumnLayout_MoveColumn(std::vector<int> order, int dragged, int position);

// The stored widths: each non-empty piece addresses the next column index (empty pieces, as in
// "50--300", are skipped). A piece that is no decimal number leaves its column's width as it is
// (nullopt at its index).
std::vector<std::optional<int>> ColumnLayout_ParseWidths(std::string_view text);

// The stored order for a list of `columns` columns: the first `columns` non-empty pieces. It is
// used only when those pieces are numbers forming a permutation of 0..columns-1; any other text
// (stale, hand-edited, too short, repeated or out-of-range indexes) gives nullopt and the list
// keeps its natural order.
std::optional<std::vector<int>> ColumnLayout_ParseOrder(std::string_view text, int columns);

// The natural order 0..columns-1.
std::vector<int> ColumnLayout_NaturalOrder(int columns);
