#include "semantics/item_index.hpp"

#include <algorithm>
#include <numeric>

namespace pyvorlan {
namespace {

// starts[k] = the first position of `order` whose key is k or greater, for
// k in 0..lines; the order is sorted by the key, so one pass fills them.
template <class Key>
Vec<std::size_t> starts_of(const Vec<std::uint32_t>& order, std::span<const CellItem> items,
                           std::uint32_t lines, Key key) {
  Vec<std::size_t> starts(std::size_t{lines} + 1, order.size());
  std::size_t position = 0;
  for (std::size_t line = 0; line < lines; ++line) {
    while (position < order.size() && key(items[order[position]]) < line) ++position;
    starts[line] = position;
  }
  return starts;
}

}  // namespace

ItemIndex ItemIndex::build(std::span<const CellItem> items) {
  ItemIndex index;
  if (items.empty()) return index;
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  for (const CellItem& item : items) {
    rows = std::max(rows, item.row);
    cols = std::max(cols, item.col);
  }
  // Items come from a table, whose row and column counts are 32-bit, so no
  // position is 2^32 - 1 and the counts below fit; the guard only keeps a
  // stray position from wrapping a count round to 0.
  rows = rows == UINT32_MAX ? rows : rows + 1;
  cols = cols == UINT32_MAX ? cols : cols + 1;

  Vec<std::uint32_t> ids(items.size());
  std::iota(ids.begin(), ids.end(), std::uint32_t{0});
  // Ids start out ascending, so comparing the positions alone and sorting
  // stably keeps a cell's items in id order without comparing ids.
  index.row_major_ = ids;
  std::ranges::stable_sort(index.row_major_, [&](std::uint32_t a, std::uint32_t b) {
    const CellItem& x = items[a];
    const CellItem& y = items[b];
    return x.row != y.row ? x.row < y.row : x.col < y.col;
  });
  index.column_major_ = std::move(ids);
  std::ranges::stable_sort(index.column_major_, [&](std::uint32_t a, std::uint32_t b) {
    const CellItem& x = items[a];
    const CellItem& y = items[b];
    return x.col != y.col ? x.col < y.col : x.row < y.row;
  });
  index.row_starts_ =
      starts_of(index.row_major_, items, rows, [](const CellItem& item) { return item.row; });
  index.col_starts_ =
      starts_of(index.column_major_, items, cols, [](const CellItem& item) { return item.col; });
  return index;
}

std::uint32_t ItemIndex::rows() const noexcept {
  return row_starts_.empty() ? 0 : static_cast<std::uint32_t>(row_starts_.size() - 1);
}

std::uint32_t ItemIndex::cols() const noexcept {
  return col_starts_.empty() ? 0 : static_cast<std::uint32_t>(col_starts_.size() - 1);
}

std::span<const std::uint32_t> ItemIndex::row_major() const noexcept {
  return row_major_;
}

std::span<const std::uint32_t> ItemIndex::column_major() const noexcept {
  return column_major_;
}

std::size_t ItemIndex::row_start(std::uint32_t r) const noexcept {
  if (row_starts_.empty()) return 0;
  return row_starts_[std::min<std::size_t>(r, row_starts_.size() - 1)];
}

std::size_t ItemIndex::col_start(std::uint32_t c) const noexcept {
  if (col_starts_.empty()) return 0;
  return col_starts_[std::min<std::size_t>(c, col_starts_.size() - 1)];
}

}  // namespace pyvorlan
