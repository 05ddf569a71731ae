#include "syntax/syntax_core.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>

#include "util/memory.hpp"
#include "util/memory_budget.hpp"
#include "util/message.hpp"

namespace pyvorlan {
namespace {

constexpr std::uint64_t kMaxDimension = std::numeric_limits<std::uint32_t>::max();

}  // namespace

SyntaxCore::SyntaxCore(std::uint32_t num_rows, std::uint32_t num_cols)
    : rows_(num_rows, RowData{SubrowList(ColRange{0, num_cols - 1})}),
      subtables_{RowRange{0, num_rows - 1}},
      num_rows_(num_rows),
      num_cols_(num_cols) {}

SyntaxCore::~SyntaxCore() {
  if (long_texts_) return;
  // No cell holds a text of its own allocation, so the cells' destructors
  // would release nothing; yet running them reads every cell, 24 bytes
  // each, which for a table of millions of cells costs more than the rest
  // of freeing it. So the block is freed unread: an empty vector takes the
  // place of the cells' (whose lifetime ends without its destructor, which
  // is allowed when nothing depends on what the destructor would do), and
  // the block goes back to the heap it came from, by the allocator that
  // knows its size (a large one is freed on the releasing thread).
  CellData* block = cells_.data();
  const std::size_t capacity = cells_.capacity();
  new (&cells_) Vec<CellData>();
  Allocator<CellData>().deallocate(block, capacity);
}

Result<void> SyntaxCore::check_size(std::uint64_t num_rows, std::uint64_t num_cols) {
  if (num_rows > kMaxDimension || num_cols > kMaxDimension) {
    return fail(message("table too large: ", num_rows, "x", num_cols));
  }
  // Both sizes fit in 32 bits, so the cell count fits in 64; the byte count
  // may not, and is compared in floating point.
  const double needed = static_cast<double>(num_rows * num_cols) * sizeof(CellData) +
                        static_cast<double>(num_rows) * sizeof(RowData);
  if (needed > static_cast<double>(memory_available())) {
    return fail(CoreErr::out_of_memory(
        message("table of ", num_rows, "x", num_cols, " cells needs ", gigabytes(needed))));
  }
  return {};
}

Result<SyntaxCore> SyntaxCore::create(std::uint64_t num_rows, std::uint64_t num_cols) {
  if (num_rows == 0) return fail(message("numRows must be positive: ", num_rows));
  if (num_cols == 0) return fail(message("numCols must be positive: ", num_cols));
  if (Result<void> fits = check_size(num_rows, num_cols); !fits) return fail(fits.error());
  SyntaxCore core(static_cast<std::uint32_t>(num_rows), static_cast<std::uint32_t>(num_cols));
  core.cells_.resize(num_rows * num_cols);
  core.long_texts_ = false;
  return core;
}

Result<std::uint32_t> SyntaxCore::checked_columns(std::size_t row_count, std::size_t widest,
                                                  std::optional<std::uint64_t> num_cols) {
  if (num_cols && widest > *num_cols) {
    return fail(message("a row has ", widest, " fields, numCols is ", *num_cols));
  }
  if (row_count == 0) return fail(message("numRows must be positive: ", 0));
  const std::uint64_t cols = num_cols.value_or(widest);
  if (cols == 0) return fail(message("numCols must be positive: ", 0));
  if (Result<void> fits = check_size(row_count, cols); !fits) return fail(fits.error());
  return static_cast<std::uint32_t>(cols);
}

void SyntaxCore::pad_in_place(CellRows& rows, std::size_t cols) {
  Vec<CellData>& cells = rows.cells;
  cells.resize(rows.row_ends.size() * cols);
  // Each row moves to its final place, the last row first: a row never
  // moves left, so a row still to be moved is never overwritten. What lies
  // past a row's texts in its final place becomes empty cells.
  for (std::size_t r = rows.row_ends.size(); r-- > 0;) {
    const std::size_t begin = r == 0 ? 0 : rows.row_ends[r - 1];
    const std::size_t width = rows.row_ends[r] - begin;
    const auto from = cells.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto to = cells.begin() + static_cast<std::ptrdiff_t>(r * cols);
    std::move_backward(from, from + static_cast<std::ptrdiff_t>(width),
                       to + static_cast<std::ptrdiff_t>(width));
    std::fill(to + static_cast<std::ptrdiff_t>(width), to + static_cast<std::ptrdiff_t>(cols),
              CellData());
  }
}

Result<SyntaxCore> SyntaxCore::from_rows(CellRows rows, std::optional<std::uint64_t> num_cols) {
  // `even`: every row has as many texts as the first.
  std::size_t widest = 0;
  bool even = true;
  std::size_t begin = 0;
  for (std::size_t end : rows.row_ends) {
    const std::size_t width = end - begin;
    even = even && width == rows.row_ends[0];
    widest = std::max(widest, width);
    begin = end;
  }
  Result<std::uint32_t> cols = checked_columns(rows.row_ends.size(), widest, num_cols);
  if (!cols) return fail(std::move(cols.error()));
  SyntaxCore core(static_cast<std::uint32_t>(rows.row_ends.size()), *cols);
  if (!(even && widest == *cols)) pad_in_place(rows, *cols);
  core.cells_ = std::move(rows.cells);
  core.long_texts_ = rows.long_texts;
  return core;
}

Result<void> SyntaxCore::define_subtables(std::span<const std::uint64_t> boundaries) {
  if (Result<void> cut = cut_subtables(subtables_, boundaries); !cut) return cut;
  subtables_ascending_ = true;
  return {};
}

Result<void> SyntaxCore::define_subtables(Partitions& partitions,
                                          std::span<const std::uint64_t> boundaries) const {
  return cut_subtables(partitions.subtables, boundaries);
}

Result<void> SyntaxCore::define_subrow(std::uint64_t row, std::uint64_t col_start,
                                       std::uint64_t col_end) {
  return add_subrow(rows_, row, col_start, col_end);
}

Result<void> SyntaxCore::define_subrow(Partitions& partitions, std::uint64_t row,
                                       std::uint64_t col_start, std::uint64_t col_end) const {
  return add_subrow(partitions.rows, row, col_start, col_end);
}

Result<void> SyntaxCore::cut_subtables(Vec<RowRange>& out,
                                       std::span<const std::uint64_t> boundaries) const {
  if (boundaries.empty()) return fail(CoreErr("At least one boundary is required"));
  if (boundaries[0] != 0) return fail(message("First boundary must be 0, got: ", boundaries[0]));
  for (std::size_t i = 1; i < boundaries.size(); ++i) {
    const std::uint64_t previous = boundaries[i - 1];
    const std::uint64_t boundary = boundaries[i];
    if (previous >= boundary) {
      return fail(message("Boundaries must be strictly ascending: ", previous, " >= ", boundary));
    }
    if (boundary >= num_rows_) return fail(message("Boundary out of range: ", boundary));
  }
  Vec<RowRange> subtables;
  subtables.reserve(boundaries.size());
  for (std::size_t i = 0; i < boundaries.size(); ++i) {
    const std::uint64_t next = i + 1 < boundaries.size() ? boundaries[i + 1] : num_rows_;
    subtables.push_back(
        RowRange{static_cast<std::uint32_t>(boundaries[i]), static_cast<std::uint32_t>(next - 1)});
  }
  out = std::move(subtables);
  return {};
}

Result<void> SyntaxCore::add_subrow(Vec<RowData>& rows, std::uint64_t row, std::uint64_t col_start,
                                    std::uint64_t col_end) const {
  if (row >= num_rows_) return fail(message("rowIndex: ", row));
  if (col_start >= num_cols_) return fail(message("colStart: ", col_start));
  if (col_end < col_start || col_end >= num_cols_) {
    return fail(message("colEnd must be in [colStart, numCols-1]: ", col_end));
  }
  SubrowList& subrows = rows[row].subrows;
  if (subrows.size() == 1 && subrows[0] == ColRange{0, num_cols_ - 1}) subrows.clear();
  subrows.push_back(
      ColRange{static_cast<std::uint32_t>(col_start), static_cast<std::uint32_t>(col_end)});
  return {};
}

Result<void> SyntaxCore::merge_cells(std::uint64_t top_row, std::uint64_t left_col,
                                     std::uint64_t bottom_row, std::uint64_t right_col) {
  if (top_row > bottom_row || bottom_row >= num_rows_) {
    return fail(
        message("merged rows must be in [0, numRows-1] and ordered: ", top_row, "..", bottom_row));
  }
  if (left_col > right_col || right_col >= num_cols_) {
    return fail(message("merged columns must be in [0, numCols-1] and ordered: ", left_col, "..",
                        right_col));
  }
  // Every covered cell gets a style record of its own; a range from a
  // hostile file must not claim more memory than there is.
  const std::uint64_t rows = bottom_row - top_row + 1;
  const std::uint64_t cols = right_col - left_col + 1;
  const double needed = static_cast<double>(rows * cols) * kStyleRecordBytes;
  if (needed > static_cast<double>(memory_available())) {
    return fail(CoreErr::out_of_memory(
        message("merged range of ", rows, "x", cols, " cells needs ", gigabytes(needed))));
  }
  for (std::uint64_t row = top_row; row <= bottom_row; ++row) {
    for (std::uint64_t col = left_col; col <= right_col; ++col) {
      const CellStyle* existing =
          style(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col));
      if (existing != nullptr && existing->merged) {
        return fail(message("cell (", row, ", ", col, ") is already in a merged range"));
      }
    }
  }
  for (std::uint64_t row = top_row; row <= bottom_row; ++row) {
    for (std::uint64_t col = left_col; col <= right_col; ++col) {
      CellStyle& cell_style =
          style_for_write(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col));
      cell_style.merged = true;
      cell_style.top_row = static_cast<std::uint32_t>(top_row);
      cell_style.left_col = static_cast<std::uint32_t>(left_col);
      cell_style.bottom_row = static_cast<std::uint32_t>(bottom_row);
      cell_style.right_col = static_cast<std::uint32_t>(right_col);
    }
  }
  return {};
}

void SyntaxCore::set_partitions(Partitions partitions) {
  const auto inverted = [](const RowRange& range) { return range.row_start > range.row_end; };
  const auto touching = [](const RowRange& a, const RowRange& b) {
    return a.row_end >= b.row_start;
  };
  const Vec<RowRange>& subtables = partitions.subtables;
  subtables_ascending_ = std::ranges::none_of(subtables, inverted) &&
                         std::ranges::adjacent_find(subtables, touching) == subtables.end();
  subtables_ = std::move(partitions.subtables);
  rows_ = std::move(partitions.rows);
}

Vec<GridPos> SyntaxCore::cells_of_row(std::uint32_t row) const {
  Vec<GridPos> positions;
  for (const ColRange& subrow : rows_[row].subrows.ranges()) {
    for (std::uint32_t col = subrow.col_start; col <= subrow.col_end; ++col) {
      positions.push_back(GridPos{row, col});
    }
  }
  return positions;
}

std::optional<std::size_t> SyntaxCore::subrow_of(std::uint32_t row,
                                                 std::uint32_t col) const noexcept {
  const std::span<const ColRange> subrows = rows_[row].subrows.ranges();
  for (std::size_t i = 0; i < subrows.size(); ++i) {
    if (subrows[i].col_start <= col && col <= subrows[i].col_end) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> SyntaxCore::subtable_of(std::uint32_t row) const noexcept {
  if (subtables_ascending_) {
    // Item filters ask this for every candidate, so a table of many blocks
    // must not pay a scan of all of them each time. In an ascending,
    // disjoint list only the last subtable starting at or before `row` can
    // hold it.
    const auto after = std::ranges::upper_bound(subtables_, row, {}, &RowRange::row_start);
    if (after == subtables_.begin()) return std::nullopt;
    const auto found = std::prev(after);
    if (row > found->row_end) return std::nullopt;
    return static_cast<std::size_t>(found - subtables_.begin());
  }
  for (std::size_t i = 0; i < subtables_.size(); ++i) {
    if (subtables_[i].row_start <= row && row <= subtables_[i].row_end) return i;
  }
  return std::nullopt;
}

}  // namespace pyvorlan
