// ItemIndex: the cell items of one match sorted row by row and column by
// column, so that a provider scans one contiguous run of a sorted list
// instead of every cell item.
//
// Built once per interpretation and read-only afterwards. Both orders hold
// item ids; a row's (column's) items form one run of the row-major
// (column-major) order, found through the per-row (per-column) starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "semantics/item.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

class ItemIndex {
 public:
  // An index without items.
  ItemIndex() = default;

  // Sorts the ids 0..n-1 of `items` stably by (row, col, id) and by
  // (col, row, id), and records where each row (column) begins. Item ids
  // are 32-bit: `items` holds at most 2^32 items (content processing never
  // makes more).
  static ItemIndex build(std::span<const CellItem> items);

  // Rows (columns) covered: the largest row (column) of any item plus one,
  // 0 without items.
  std::uint32_t rows() const noexcept;
  std::uint32_t cols() const noexcept;

  std::span<const std::uint32_t> row_major() const noexcept;
  std::span<const std::uint32_t> column_major() const noexcept;

  // The column of each entry of the row-major order, and the row of each
  // entry of the column-major order: a run is cut to an interval by binary
  // search over these, without reaching into the items.
  std::span<const std::uint32_t> row_major_cols() const noexcept { return row_major_cols_; }
  std::span<const std::uint32_t> column_major_rows() const noexcept { return column_major_rows_; }

  // The position in the column-major order of the first item of the cell
  // (row, col), if the cell has items: a point to search a column's run
  // from when the rows sought lie near `row`.
  std::optional<std::size_t> column_position(std::uint32_t row, std::uint32_t col) const noexcept;

  // Where row `r` begins in the row-major order, for r in 0..rows(); the
  // entry for rows() is the number of items. Likewise per column.
  std::size_t row_start(std::uint32_t r) const noexcept;
  std::size_t col_start(std::uint32_t c) const noexcept;

 private:
  Vec<std::uint32_t> row_major_;
  Vec<std::uint32_t> column_major_;
  Vec<std::uint32_t> row_major_cols_;
  Vec<std::uint32_t> column_major_rows_;
  // Per item id, its position in the column-major order.
  Vec<std::uint32_t> column_positions_;
  // rows() + 1 (cols() + 1) entries once built; empty for an empty index,
  // where every start is 0.
  Vec<std::size_t> row_starts_;
  Vec<std::size_t> col_starts_;
};

}  // namespace pyvorlan
