// SyntaxCore: the table model — a fixed grid of cells plus the two partitions
// the matcher works with: subtables (bands of consecutive rows) and, per row,
// subrows (column ranges).
//
// The grid's size never changes after construction, so positions taken once
// stay valid for the table's life. Cells are stored row-major in one vector.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "syntax/cell_data.hpp"
#include "syntax/cell_style.hpp"
#include "syntax/subrow_list.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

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
  SubrowList subrows;
};

// How a table is cut: its subtables and, per row, its subrows.
struct Partitions {
  Vec<RowRange> subtables;
  Vec<RowData> rows;
};

// Rows of cells in the making, one flat sequence: row i holds
// cells[row_ends[i-1] .. row_ends[i]). Builders add each text as it comes,
// so a cell's text flags are derived while the text is at hand, and the
// table takes the cells over without copying them.
struct CellRows {
  Vec<CellData> cells;
  Vec<std::size_t> row_ends;
  // Whether some text was too long to live inside its cell.
  bool long_texts = false;

  void add(std::string_view text) {
    long_texts |= text.size() > CellText::kInline;
    cells.emplace_back(text);
  }
  // The same for a text with 16 readable bytes from its start (see
  // CellData::from_padded).
  void add_padded(std::string_view text) {
    long_texts |= text.size() > CellText::kInline;
    cells.push_back(CellData::from_padded(text));
  }
  void end_row() { row_ends.push_back(cells.size()); }
};

class SyntaxCore {
 public:
  // A table of empty cells; fails when a size is 0, and with an out-of-memory
  // error naming the size when the grid cannot fit in memory.
  static Result<SyntaxCore> create(std::uint64_t num_rows, std::uint64_t num_cols);

  // A table from rows of texts; `num_cols` defaults to the widest row and
  // shorter rows are padded with empty cells (the padded grid must fit in
  // memory, as for create). When every row is as wide as the table, the
  // cells are taken over as they are.
  static Result<SyntaxCore> from_rows(CellRows rows, std::optional<std::uint64_t> num_cols);

  SyntaxCore(const SyntaxCore&) = default;
  SyntaxCore(SyntaxCore&&) noexcept = default;
  SyntaxCore& operator=(const SyntaxCore&) = default;
  SyntaxCore& operator=(SyntaxCore&&) noexcept = default;
  ~SyntaxCore();

  std::uint32_t num_rows() const noexcept { return num_rows_; }
  std::uint32_t num_cols() const noexcept { return num_cols_; }

  // Unchecked access; callers validate positions first.
  const CellData& cell(std::uint32_t row, std::uint32_t col) const noexcept {
    return cells_[std::size_t{row} * num_cols_ + col];
  }
  // A cell to change: it may be given a long text.
  CellData& cell(std::uint32_t row, std::uint32_t col) noexcept {
    long_texts_ = true;
    return cells_[std::size_t{row} * num_cols_ + col];
  }
  const Vec<CellData>& cells() const noexcept { return cells_; }

  // The style record of a cell, or null when no style attribute was ever set.
  const CellStyle* style(std::uint32_t row, std::uint32_t col) const noexcept {
    if (styles_.empty()) return nullptr;
    const auto found = styles_.find(std::size_t{row} * num_cols_ + col);
    return found == styles_.end() ? nullptr : &found->second;
  }
  // The style record of a cell, created with the initial values if absent.
  CellStyle& style_for_write(std::uint32_t row, std::uint32_t col) {
    return styles_.try_emplace(std::size_t{row} * num_cols_ + col, CellStyle::initial(row, col))
        .first->second;
  }

  const Vec<RowRange>& subtables() const noexcept { return subtables_; }
  std::span<const ColRange> subrows(std::uint32_t row) const noexcept {
    return rows_[row].subrows.ranges();
  }

  void set_text(std::uint32_t row, std::uint32_t col, std::string_view text) {
    cell(row, col).set_text(text);
  }

  // Replaces the subtable list; every check runs before anything changes.
  Result<void> define_subtables(std::span<const std::uint64_t> boundaries);

  // Appends a subrow to a row, first dropping the row's default whole-row subrow.
  Result<void> define_subrow(std::uint64_t row, std::uint64_t col_start, std::uint64_t col_end);

  // The partitions as they are now, copied.
  Partitions partitions() const { return Partitions{subtables_, rows_}; }
  // define_subtables and define_subrow, with the same checks, applied to
  // `partitions` (which must have one row entry per row of this table)
  // instead of to the table: a match works out the new cut of a table that
  // it only reads.
  Result<void> define_subtables(Partitions& partitions,
                                std::span<const std::uint64_t> boundaries) const;
  Result<void> define_subrow(Partitions& partitions, std::uint64_t row, std::uint64_t col_start,
                             std::uint64_t col_end) const;

  // What one cell's style record costs in the style map, about: the record
  // and the map's own entry.
  static constexpr double kStyleRecordBytes = sizeof(CellStyle) + 32.0;

  // Marks the rectangle as one merged range, as spreadsheets have them:
  // every covered cell reads `merged` and the rectangle as its bounding box.
  // Fails, changing nothing, when the rectangle leaves the grid or touches
  // a cell of another merged range.
  Result<void> merge_cells(std::uint64_t top_row, std::uint64_t left_col, std::uint64_t bottom_row,
                           std::uint64_t right_col);

  // Replaces the partitions wholesale (the matcher's rewrite of a matched
  // table); `partitions` must have one row entry per row of this table.
  void set_partitions(Partitions partitions);
  void set_partitions(Vec<RowRange> subtables, Vec<RowData> rows) {
    set_partitions(Partitions{std::move(subtables), std::move(rows)});
  }
  // Gives up the partitions, leaving the table without rows to cut: only
  // for a table that is about to be dropped.
  Partitions take_partitions() && noexcept {
    return Partitions{std::move(subtables_), std::move(rows_)};
  }

  // The positions of a row taken subrow by subrow, in list order.
  Vec<GridPos> cells_of_row(std::uint32_t row) const;

  // Position in the row's list of the first subrow containing `col`.
  std::optional<std::size_t> subrow_of(std::uint32_t row, std::uint32_t col) const noexcept;

  // Position in the subtable list of the first subtable containing `row`;
  // logarithmic in the number of subtables when they are ascending and
  // disjoint (as the matcher and define_subtables make them).
  std::optional<std::size_t> subtable_of(std::uint32_t row) const noexcept;
  // Whether the subtables are ascending and disjoint: then a row lies in a
  // subtable's range exactly when that subtable is the one containing it.
  bool subtables_disjoint() const noexcept { return subtables_ascending_; }

 private:
  SyntaxCore(std::uint32_t num_rows, std::uint32_t num_cols);

  // The checks of from_rows for `row_count` rows whose widest has `widest`
  // texts; the number of columns of the table.
  static Result<std::uint32_t> checked_columns(std::size_t row_count, std::size_t widest,
                                               std::optional<std::uint64_t> num_cols);

  // Lays rows of texts out as a grid `cols` wide, in their own storage.
  static void pad_in_place(CellRows& rows, std::size_t cols);

  // Fails unless a grid of this size is within the limits of the model and
  // fits in memory.
  static Result<void> check_size(std::uint64_t num_rows, std::uint64_t num_cols);

  // The checked edits behind both forms of define_subtables and define_subrow.
  Result<void> cut_subtables(Vec<RowRange>& subtables,
                             std::span<const std::uint64_t> boundaries) const;
  Result<void> add_subrow(Vec<RowData>& rows, std::uint64_t row, std::uint64_t col_start,
                          std::uint64_t col_end) const;

  Vec<CellData> cells_;
  // Whether some cell may hold a text of its own allocation; while none
  // does, the table is freed without reading its cells (see ~SyntaxCore).
  bool long_texts_ = true;
  // Style records by cell index; only styled cells have one.
  HashMap<std::size_t, CellStyle> styles_;
  Vec<RowData> rows_;
  Vec<RowRange> subtables_;
  // Whether the subtables are ascending and disjoint, so that subtable_of
  // can search them by halves. define_subtables always makes such a list;
  // set_partitions takes any list and says here what it got.
  bool subtables_ascending_ = true;
  std::uint32_t num_rows_;
  std::uint32_t num_cols_;
};

}  // namespace pyvorlan
