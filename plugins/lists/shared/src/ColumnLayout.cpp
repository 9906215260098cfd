/*
 * Turns column widths and column order into dash-separated text and back, and computes the order
 * after a column is dragged. The two parsers share Pieces but differ in strictness: widths keep a
 * nullopt in place of a bad piece, while an order is accepted only as a full permutation of 0 to
 * columns - 1.
 */
#include "lists/ColumnLayout.h"

#include <algorithm>
#include <cstdint>

#include "disk/Quillet.h"

namespace {

// Empty pieces are dropped, so "-5--7" gives "5" and "7", and no piece can carry a minus sign.
std::vector<std::string_view> Pieces(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('-', start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string ColumnLayout_Join(const std::vector<int>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += '-';
    out += std::to_string(values[i]);
  }
  return out;
}

std::vector<int> ColumnLayout_MoveColumn(std::vector<int> order, int dragged, int position) {
  const auto found = std::find(order.begin(), order.end(), dragged);
  if (found == order.end()) return order;
  order.erase(found);
  // The position counts in the list without the dragged column: moving 0 to position 2 in 0,1,2,3
  // gives 1,2,0,3. Negative means first, too large means last.
  const size_t at = position < 0 ? 0 : std::min(static_cast<size_t>(position), order.size());
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), dragged);
  return order;
}

std::vector<std::optional<int>> ColumnLayout_ParseWidths(std::string_view text) {
  std::vector<std::optional<int>> out;
  for (std::string_view piece : Pieces(text)) {
    int32_t value = 0;
    if (ConvertToInt32(piece, value)) {
      out.emplace_back(value);
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

std::optional<std::vector<int>> ColumnLayout_ParseOrder(std::string_view text, int columns) {
  if (columns <= 0) return std::nullopt;
  std::vector<int> order;
  for (std::string_view piece : Pieces(text)) {
    // Pieces past the column count are never looked at: "1-0-x" with 2 columns is the order 1, 0.
    if (static_cast<int>(order.size()) == columns) break;
    int32_t value = 0;
    if (!ConvertToInt32(piece, value)) return std::nullopt;
    order.push_back(value);
  }
  if (static_cast<int>(order.size()) != columns) return std::nullopt;
  std::vector<bool> seen(static_cast<size_t>(columns), false);
  for (int index : order) {
    if (index < 0 || index >= columns || seen[static_cast<size_t>(index)]) return std::nullopt;
    seen[static_cast<size_t>(index)] = true;
  }
  return order;
}

std::vector<int> ColumnLayout_NaturalOrder(int columns) {
  std::vector<int> out;
  for (int i = 0; i < columns; ++i) out.push_back(i);
  return out;
}
