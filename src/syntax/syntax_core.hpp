// SyntaxCore: the table model — a fixed grid of cells plus the two partitions
// the matcher works with: subtables (bands of consecutive rows) and, per row,
// subrows (column ranges).
//
// The grid's size never changes after construction, so positions taken once
// stay valid for the table's life. Cells are stored row-major in one vector.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "syntax/cell_data.hpp"
#include "util/core_err.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

struct ColRange {
  std::uint32_t col_start;
  std::uint32_t col_end;  // inclusive
  friend bool operator==(const ColRange&, const ColRange&) = default;
};

struct RowRange {
  std::uint32_t row_start;
  std::uint32_t row_end;  // inclusive
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

struct GridPos {
  std::uint32_t row;
  std::uint32_t col;
  friend bool operator==(const GridPos&, const GridPos&) = default;
};

struct RowData {
  std::vector<ColRange> subrows;
};

// Rows of texts in one flat buffer: row i holds fields[row_ends[i-1] ..
// row_ends[i]). Builders fill it without one allocation per row.
struct TextRows {
  std::vector<SharedStr> fields;
  std::vector<std::size_t> row_ends;

  std::size_t row_count() const noexcept { return row_ends.size(); }
  std::span<const SharedStr> row(std::size_t i) const noexcept {
    const std::size_t begin = i == 0 ? 0 : row_ends[i - 1];
    return {fields.data() + begin, row_ends[i] - begin};
  }
  void end_row() { row_ends.push_back(fields.size()); }

  // As a row source for SyntaxCore::from_rows: the texts are moved out.
  std::size_t row_width(std::size_t i) const noexcept { return row(i).size(); }
  SharedStr take(std::size_t row, std::size_t col) noexcept {
    return std::move(fields[(row == 0 ? 0 : row_ends[row - 1]) + col]);
  }
};

// What SyntaxCore::from_rows reads: a number of rows, each row's width, and
// the text at a position (taken once, in row-major order).
template <class Source>
concept RowSource = requires(Source& source, std::size_t i) {
  { source.row_count() } -> std::convertible_to<std::size_t>;
  { source.row_width(i) } -> std::convertible_to<std::size_t>;
  requires std::constructible_from<CellData, decltype(source.take(i, i))>;
};

class SyntaxCore {
 public:
  // A table of empty cells; fails when a size is 0.
  static Result<SyntaxCore> create(std::uint64_t num_rows, std::uint64_t num_cols);

  // A table from rows of texts; `num_cols` defaults to the widest row and
  // shorter rows are padded with empty cells. Every check runs before the
  // first text is taken from the source.
  template <RowSource Source>
  static Result<SyntaxCore> from_rows(Source& source, std::optional<std::uint64_t> num_cols) {
    std::size_t widest = 0;
    for (std::size_t i = 0; i < source.row_count(); ++i) {
      widest = std::max<std::size_t>(widest, source.row_width(i));
    }
    Result<std::uint32_t> cols = checked_columns(source.row_count(), widest, num_cols);
    if (!cols) return fail(std::move(cols.error()));
    SyntaxCore core(static_cast<std::uint32_t>(source.row_count()), *cols);
    core.cells_.reserve(source.row_count() * *cols);
    for (std::size_t r = 0; r < source.row_count(); ++r) {
      const std::size_t width = source.row_width(r);
      for (std::size_t c = 0; c < width; ++c) core.cells_.emplace_back(source.take(r, c));
      core.cells_.resize(core.cells_.size() + (*cols - width));
    }
    return core;
  }

  // from_rows for cells already made, row after row (row i ends before
  // row_ends[i]); when every row is as wide as the table, the cells are
  // taken over as they are.
  static Result<SyntaxCore> from_cell_rows(std::vector<CellData>&& cells,
                                           std::span<const std::size_t> row_ends);

  std::uint32_t num_rows() const noexcept { return num_rows_; }
  std::uint32_t num_cols() const noexcept { return num_cols_; }

  // Unchecked access; callers validate positions first.
  const CellData& cell(std::uint32_t row, std::uint32_t col) const noexcept {
    return cells_[std::size_t{row} * num_cols_ + col];
  }
  CellData& cell(std::uint32_t row, std::uint32_t col) noexcept {
    return cells_[std::size_t{row} * num_cols_ + col];
  }
  const std::vector<CellData>& cells() const noexcept { return cells_; }

  const std::vector<RowRange>& subtables() const noexcept { return subtables_; }
  const std::vector<ColRange>& subrows(std::uint32_t row) const noexcept {
    return rows_[row].subrows;
  }

  void set_text(std::uint32_t row, std::uint32_t col, std::string_view text) {
    cell(row, col).set_text(text);
  }

  // Replaces the subtable list; every check runs before anything changes.
  Result<void> define_subtables(std::span<const std::uint64_t> boundaries);

  // Appends a subrow to a row, first dropping the row's default whole-row subrow.
  Result<void> define_subrow(std::uint64_t row, std::uint64_t col_start, std::uint64_t col_end);

  // Replaces the partitions wholesale (the matcher's rewrite of a matched table).
  void set_partitions(std::vector<RowRange> subtables, std::vector<RowData> rows);

  // The positions of a row taken subrow by subrow, in list order.
  std::vector<GridPos> cells_of_row(std::uint32_t row) const;

  // Position in the row's list of the first subrow containing `col`.
  std::optional<std::size_t> subrow_of(std::uint32_t row, std::uint32_t col) const noexcept;

  // Position in the subtable list of the first subtable containing `row`.
  std::optional<std::size_t> subtable_of(std::uint32_t row) const noexcept;

 private:
  SyntaxCore(std::uint32_t num_rows, std::uint32_t num_cols);

  // The checks of from_rows for `row_count` rows whose widest has `widest`
  // texts; the number of columns of the table.
  static Result<std::uint32_t> checked_columns(std::size_t row_count, std::size_t widest,
                                               std::optional<std::uint64_t> num_cols);

  std::vector<CellData> cells_;
  std::vector<RowData> rows_;
  std::vector<RowRange> subtables_;
  std::uint32_t num_rows_;
  std::uint32_t num_cols_;
};

}  // namespace pyvorlan
