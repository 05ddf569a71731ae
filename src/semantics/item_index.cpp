#include "semantics/item_index.hpp"

#include <algorithm>
#include <numeric>

namespace pyvorlan {
namespace {

using Key = std::uint32_t (*)(const CellItem&);
constexpr std::uint32_t row_of(const CellItem& item) noexcept {
  return item.row;
}
constexpr std::uint32_t col_of(const CellItem& item) noexcept {
  return item.col;
}

// `order` sorted stably by `key` (a counting sort: linear, and stable, so
// the order among equal keys is kept), with where each key's run begins:
// starts[k] for k in 0..lines, starts[lines] the number of entries.
Vec<std::uint32_t> sorted_by(std::span<const std::uint32_t> order, std::span<const CellItem> items,
                             std::uint32_t lines, Key key, Vec<std::size_t>& starts) {
  starts.assign(std::size_t{lines} + 1, 0);
  for (std::uint32_t id : order) ++starts[key(items[id]) + 1];
  for (std::size_t line = 0; line < lines; ++line) starts[line + 1] += starts[line];
  Vec<std::size_t> next(starts.begin(), starts.end() - 1);
  Vec<std::uint32_t> sorted(order.size());
  for (std::uint32_t id : order) sorted[next[key(items[id])]++] = id;
  return sorted;
}

Vec<std::uint32_t> keys_of(std::span<const std::uint32_t> order, std::span<const CellItem> items,
                           Key key) {
  Vec<std::uint32_t> keys;
  keys.reserve(order.size());
  for (std::uint32_t id : order) keys.push_back(key(items[id]));
  return keys;
}

bool in_row_major_order(std::span<const CellItem> items) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    const CellItem& a = items[i - 1];
    const CellItem& b = items[i];
    if (b.row < a.row || (b.row == a.row && b.col < a.col)) return false;
  }
  return true;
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
  // Content processing derives items cell by cell in row order, so the ids
  // are usually in row-major order already. Otherwise two stable passes,
  // by column and then by row, give (row, col, id).
  if (in_row_major_order(items)) {
    index.row_starts_.assign(std::size_t{rows} + 1, 0);
    for (const CellItem& item : items) ++index.row_starts_[item.row + 1];
    for (std::size_t row = 0; row < rows; ++row) {
      index.row_starts_[row + 1] += index.row_starts_[row];
    }
    index.row_major_ = std::move(ids);
  } else {
    Vec<std::size_t> unused;
    const Vec<std::uint32_t> by_col = sorted_by(ids, items, cols, col_of, unused);
    index.row_major_ = sorted_by(by_col, items, rows, row_of, index.row_starts_);
  }
  // A stable pass by column over (row, col, id) gives (col, row, id).
  index.column_major_ = sorted_by(index.row_major_, items, cols, col_of, index.col_starts_);
  index.row_major_cols_ = keys_of(index.row_major_, items, col_of);
  index.column_major_rows_ = keys_of(index.column_major_, items, row_of);
  index.column_positions_.resize(items.size());
  for (std::size_t p = 0; p < index.column_major_.size(); ++p) {
    index.column_positions_[index.column_major_[p]] = static_cast<std::uint32_t>(p);
  }
  return index;
}

std::optional<std::size_t> ItemIndex::column_position(std::uint32_t row,
                                                      std::uint32_t col) const noexcept {
  if (row >= rows()) return std::nullopt;
  // A row's run is short: the cell is found by a binary search in it.
  const auto begin = row_major_cols_.begin() + static_cast<std::ptrdiff_t>(row_start(row));
  const auto end = row_major_cols_.begin() + static_cast<std::ptrdiff_t>(row_start(row + 1));
  const auto found = std::lower_bound(begin, end, col);
  if (found == end || *found != col) return std::nullopt;
  return column_positions_[row_major_[static_cast<std::size_t>(found - row_major_cols_.begin())]];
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
