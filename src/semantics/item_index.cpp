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

}  // namespace

ItemIndex ItemIndex::build(std::span<const CellItem> items) {
  ItemIndex index;
  if (items.empty()) return index;
  // Each pass reads every item, and tables have millions: the extent and
  // whether the ids are in row-major order already are found together.
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  bool row_major = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const CellItem& item = items[i];
    rows = std::max(rows, item.row);
    cols = std::max(cols, item.col);
    if (i > 0) {
      const CellItem& before = items[i - 1];
      row_major = row_major &&
                  (before.row < item.row || (before.row == item.row && before.col <= item.col));
    }
  }
  // Items come from a table, whose row and column counts are 32-bit, so no
  // position is 2^32 - 1 and the counts below fit; the guard only keeps a
  // stray position from wrapping a count round to 0.
  rows = rows == UINT32_MAX ? rows : rows + 1;
  cols = cols == UINT32_MAX ? cols : cols + 1;

  const std::size_t n = items.size();
  index.col_starts_.assign(std::size_t{cols} + 1, 0);
  if (row_major) {
    // Content processing derives items cell by cell in row order, so this
    // is the usual case: the ids are the row-major order.
    index.row_major_.resize(n);
    index.row_major_cols_.resize(n);
    index.row_starts_.assign(std::size_t{rows} + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const CellItem& item = items[i];
      index.row_major_[i] = static_cast<std::uint32_t>(i);
      index.row_major_cols_[i] = item.col;
      ++index.row_starts_[item.row + 1];
      ++index.col_starts_[item.col + 1];
    }
    count_to_starts(index.row_starts_);
  } else {
    // Two stable passes, by column and then by row, give (row, col, id).
    Vec<std::uint32_t> ids(n);
    std::iota(ids.begin(), ids.end(), std::uint32_t{0});
    Vec<std::size_t> unused;
    const Vec<std::uint32_t> by_col = sorted_by(ids, items, cols, col_of, unused);
    index.row_major_ = sorted_by(by_col, items, rows, row_of, index.row_starts_);
    index.row_major_cols_.resize(n);
    for (std::size_t p = 0; p < n; ++p) {
      const std::uint32_t col = items[index.row_major_[p]].col;
      index.row_major_cols_[p] = col;
      ++index.col_starts_[col + 1];
    }
  }
  count_to_starts(index.col_starts_);

  // A stable pass by column over (row, col, id) gives (col, row, id); each
  // entry's row and each id's position are written as it is placed.
  index.column_major_.resize(n);
  index.column_major_rows_.resize(n);
  index.column_positions_.resize(n);
  Vec<std::size_t> next(index.col_starts_.begin(), index.col_starts_.end() - 1);
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint32_t id = index.row_major_[p];
    const std::size_t placed = next[index.row_major_cols_[p]]++;
    index.column_major_[placed] = id;
    index.column_major_rows_[placed] = items[id].row;
    index.column_positions_[id] = static_cast<std::uint32_t>(placed);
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
