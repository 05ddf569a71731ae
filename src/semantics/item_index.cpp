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

// Where each key's run begins, from the number of entries per key:
// counts[k + 1] holds key k's count on entry, starts[k] on return.
void count_to_starts(Vec<std::size_t>& counts) {
  for (std::size_t k = 1; k < counts.size(); ++k) counts[k] += counts[k - 1];
}

// `order` sorted stably by `key` (a counting sort: linear, and stable, so
// the order among equal keys is kept), with where each key's run begins:
// starts[k] for k in 0..lines, starts[lines] the number of entries.
Vec<std::uint32_t> sorted_by(std::span<const std::uint32_t> order, std::span<const CellItem> items,
                             std::uint32_t lines, Key key, Vec<std::size_t>& starts) {
  starts.assign(std::size_t{lines} + 1, 0);
  for (std::uint32_t id : order) ++starts[key(items[id]) + 1];
  count_to_starts(starts);
  Vec<std::size_t> next(starts.begin(), starts.end() - 1);
  Vec<std::uint32_t> sorted(order.size());
  for (std::uint32_t id : order) sorted[next[key(items[id])]++] = id;
  return sorted;
}

// The row-major order of items whose ids are in it already, with the
// columns beside it and the counts of each row and column (in starts[k + 1]),
// from one pass over the items; false as soon as an item breaks the order.
bool take_row_major_order(std::span<const CellItem> items, Vec<std::uint32_t>& cols,
                          Vec<std::size_t>& row_counts, Vec<std::size_t>& col_counts) {
  cols.resize(items.size());
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const CellItem& item = items[i];
    if (i > 0 && before_in_row_major(item.row, item.col, row, col)) return false;
    row = item.row;
    col = item.col;
    cols[i] = col;
    // Rows come in order, so their counts grow at the end; columns are few.
    if (row + std::size_t{1} >= row_counts.size()) row_counts.resize(std::size_t{row} + 2, 0);
    if (col + std::size_t{1} >= col_counts.size()) col_counts.resize(std::size_t{col} + 2, 0);
    ++row_counts[std::size_t{row} + 1];
    ++col_counts[std::size_t{col} + 1];
  }
  return true;
}

}  // namespace

ItemIndex ItemIndex::build(std::span<const CellItem> items) {
  ItemIndex index;
  if (items.empty()) return index;
  const std::size_t n = items.size();
  // Content processing derives items cell by cell in row order, so the ids
  // are usually the row-major order already, found in one pass over the
  // items; tables have millions, and each pass reads them all.
  if (take_row_major_order(items, index.row_major_cols_, index.row_starts_, index.col_starts_)) {
    count_to_starts(index.row_starts_);
    count_to_starts(index.col_starts_);
    index.row_major_.resize(n);
    std::iota(index.row_major_.begin(), index.row_major_.end(), std::uint32_t{0});
  } else {
    // Two stable passes, by column and then by row, give (row, col, id).
    std::uint32_t rows = 0;
    std::uint32_t cols = 0;
    for (const CellItem& item : items) {
      rows = std::max(rows, item.row);
      cols = std::max(cols, item.col);
    }
    // Items come from a table, whose row and column counts are 32-bit, so
    // no position is 2^32 - 1 and the counts below fit; the guard only keeps
    // a stray position from wrapping a count round to 0.
    rows = rows == UINT32_MAX ? rows : rows + 1;
    cols = cols == UINT32_MAX ? cols : cols + 1;
    Vec<std::uint32_t> ids(n);
    std::iota(ids.begin(), ids.end(), std::uint32_t{0});
    const Vec<std::uint32_t> by_col = sorted_by(ids, items, cols, col_of, index.col_starts_);
    index.row_major_ = sorted_by(by_col, items, rows, row_of, index.row_starts_);
    for (std::size_t p = 0; p < n; ++p) index.row_major_cols_[p] = items[index.row_major_[p]].col;
  }

  // A stable pass by column over (row, col, id) gives (col, row, id); each
  // entry's row (known from the row being walked) and each id's position
  // are written as it is placed.
  index.column_major_.resize(n);
  index.column_major_rows_.resize(n);
  index.column_positions_.resize(n);
  Vec<std::size_t> next(index.col_starts_.begin(), index.col_starts_.end() - 1);
  for (std::uint32_t row = 0; row + std::size_t{1} < index.row_starts_.size(); ++row) {
    for (std::size_t p = index.row_starts_[row]; p < index.row_starts_[row + 1]; ++p) {
      const std::uint32_t id = index.row_major_[p];
      const std::size_t placed = next[index.row_major_cols_[p]]++;
      index.column_major_[placed] = id;
      index.column_major_rows_[placed] = row;
      index.column_positions_[id] = static_cast<std::uint32_t>(placed);
    }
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
