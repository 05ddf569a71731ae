// Provider lookup: the items one provider instance supplies to an action
// for one anchor.
//
// A cell provider checks the anchor, then visits the cell items in its
// traversal order — only the run of the item index that its narrowing
// bounds allow — keeps those of its kind that pass its filter, and stops at
// its cardinality. A context provider checks its context items and the
// anchor against the rules of its literal's kind and supplies them all.
// Narrowing never changes what is supplied: the result is that of a full
// scan of all cell items in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pattern/item_filter.hpp"
#include "semantics/item_id.hpp"
#include "semantics/item_index.hpp"
#include "semantics/semantics_core.hpp"
#include "syntax/syntax_core.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

// The rows of the subtable holding a row, remembered from one lookup to the
// next: actions run in table order, so consecutive anchors mostly lie in
// the same subtable, which is then found without a search.
class SubtableCache {
 public:
  // The rows of the subtable `structure` places `row` in; none for a row in
  // no subtable.
  std::optional<RowRange> rows_of(const SyntaxCore& structure, std::uint32_t row);

 private:
  std::size_t last_ = SIZE_MAX;
};

// What every lookup of one interpretation reads: the semantics, their index
// and what filters see of the table (its current structure and host object).
// The lookups of one interpretation run one after the other, on one thread,
// and share the subtable cache.
struct LookupContext {
  const SemanticsCore& semantics;
  const ItemIndex& index;
  FilterContext filter;
  mutable SubtableCache subtables{};
};

// Appends the ItemIds that `provider` supplies for the anchor cell item
// `anchor` to `out`; fails with the provider's rule message (anchor check,
// context rules) or with a filter's error.
Result<void> provide_into(const ProviderInst& provider, std::uint32_t anchor,
                          const LookupContext& context, Vec<ItemId>& out);

// ---- the narrowed scan, exposed for its tests ----

// The grid rectangle one provider's candidates can lie in for one anchor:
// absolute, inclusive, and within the rows and columns the index covers.
struct CandidateWindow {
  std::uint32_t row_lo = 0;
  std::uint32_t row_hi = 0;
  std::uint32_t col_lo = 0;
  std::uint32_t col_hi = 0;
  friend bool operator==(const CandidateWindow&, const CandidateWindow&) = default;
};

// The provider's narrowing bounds resolved against `anchor`: its row and
// column intervals, and `anchor_subtable` (the rows of the anchor's
// subtable, none for an anchor in none) when the filter asks for that
// subtable. None when no candidate can pass (an empty interval, an index
// without items, or an anchor in no subtable where the filter wants the
// anchor's subtable).
std::optional<CandidateWindow> candidate_window(const CellProviderInst& provider,
                                                const CellItem& anchor, const ItemIndex& index,
                                                std::optional<RowRange> anchor_subtable);

// The ids of the cell items inside a window, one at a time, in a traversal
// order: lazily, so that a scan which stops early reads no further.
//
// A window one column wide is read from that column's run of the
// column-major order, whatever the traversal order (within one column both
// orders agree); one row high, from that row's run of the row-major order.
// Otherwise the lines (rows, or columns) of the traversal order are read
// one by one, each run cut to the window by binary search. A reverse order
// takes the cells from last to first, each cell's items in ascending id
// order. `items` and `index` must outlive the cursor, and the index must be
// built from the items.
class CandidateCursor {
 public:
  // `hint_row` is a row near which a column's run is likely cut (the
  // anchor's); it speeds the search and never changes the candidates.
  CandidateCursor(const ItemIndex& index, std::span<const CellItem> items,
                  const CandidateWindow& window, TraversalOrder order, std::uint32_t hint_row = 0);

  // The next candidate's id, or none once the window is exhausted.
  std::optional<std::uint32_t> next();

 private:
  // Moves to the next line with an item inside the window; false when none
  // is left.
  bool open_next_line();
  // Where the cell of the item at order position `end - 1` begins in the
  // current run.
  std::size_t start_of_cell(std::size_t end) const;
  std::size_t line_start(std::uint32_t line) const noexcept;

  const ItemIndex& index_;
  std::span<const CellItem> items_;
  std::span<const std::uint32_t> order_;
  // Per entry of order_, the position across the lines (a row's column, a
  // column's row), by which a line's run is cut.
  std::span<const std::uint32_t> cut_keys_;
  // Lines are rows of the row-major order (cut by column), or columns of
  // the column-major order (cut by row).
  std::uint32_t hint_row_ = 0;
  bool lines_are_rows_ = true;
  bool reverse_ = false;
  std::uint32_t cut_lo_ = 0;
  std::uint32_t cut_hi_ = 0;
  std::uint32_t next_line_ = 0;
  std::uint64_t lines_left_ = 0;
  // The current line's run, the current cell group within it (the whole
  // run in a forward visit) and the next position to hand out.
  std::size_t run_begin_ = 0;
  std::size_t group_begin_ = 0;
  std::size_t group_end_ = 0;
  std::size_t position_ = 0;
};

// Binary search in [lo, hi), one row's run of the index's row-major order:
// the first position whose item's column is greater than `col` (hi if
// none). Cutting a row's run to columns [a, b] keeps the positions from
// lower_bound(.., a - 1) up to lower_bound(.., b).
std::size_t lower_bound(const ItemIndex& index, std::size_t lo, std::size_t hi, std::int64_t col);

}  // namespace pyvorlan
