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

  // Where row `r` begins in the row-major order, for r in 0..rows(); the
  // entry for rows() is the number of items. Likewise per column.
  std::size_t row_start(std::uint32_t r) const noexcept;
  std::size_t col_start(std::uint32_t c) const noexcept;

 private:
  Vec<std::uint32_t> row_major_;
  Vec<std::uint32_t> column_major_;
  // rows() + 1 (cols() + 1) entries once built; empty for an empty index,
  // where every start is 0.
  Vec<std::size_t> row_starts_;
  Vec<std::size_t> col_starts_;
};

}  // namespace pyvorlan
