#include "semantics/provider_lookup.hpp"

#include <algorithm>
#include <string_view>
#include <variant>

#include "util/message.hpp"

namespace pyvorlan {
namespace {

// Bounds and positions meet in 128 bits: a bound built by hand may hold any
// 64-bit value, and the anchor's position added to it must not wrap.
using Wide = __int128;

// Narrows [lo, hi] to what `bound` admits for a position relative to `base`.
void apply_bound(const std::optional<NarrowingBound>& bound, std::uint32_t base, Wide& lo,
                 Wide& hi) {
  if (!bound) return;
  const Wide origin = bound->relative ? Wide{base} : Wide{0};
  lo = std::max(lo, origin + bound->lo);
  if (bound->hi != kUnbounded) hi = std::min(hi, origin + bound->hi);
}

// Whether the provider's kind admits the anchor at all: VAL and ATTR
// providers hang off value items, AUX providers off anything but
// auxiliary items.
bool anchor_fits(ProviderKind kind, ItemType anchor) {
  switch (kind) {
    case ProviderKind::val:
    case ProviderKind::attr:
      return anchor == ItemType::value;
    case ProviderKind::aux:
      return anchor != ItemType::auxiliary;
    case ProviderKind::unrestricted:
    case ProviderKind::none:
      break;
  }
  return true;
}

// Whether a cell provider of `kind` takes a candidate of `type`. An AUX
// cell provider restricts its anchor only, not its candidates.
bool candidate_fits(ProviderKind kind, ItemType type) {
  switch (kind) {
    case ProviderKind::val:
      return type == ItemType::value;
    case ProviderKind::attr:
      return type == ItemType::attribute;
    case ProviderKind::unrestricted:
    case ProviderKind::aux:
    case ProviderKind::none:
      break;
  }
  return true;
}

Result<void> provide_cells(const CellProviderInst& provider, std::uint32_t anchor_id,
                           const LookupContext& context, Vec<ItemId>& out) {
  const Vec<CellItem>& items = context.semantics.cell_items;
  const CellItem& anchor = items[anchor_id];
  if (!anchor_fits(provider.kind, anchor.type)) {
    // An inherited action keeps going without this provider's items.
    if (provider.inherited) return {};
    return fail(message("Υ_tbl^val and Υ_tbl^attr require a value-associated anchor, got: ",
                        item_type_word(anchor.type)));
  }
  if (provider.cardinality <= 0) return {};
  if (context.index.row_major().size() != items.size()) {
    return fail(CoreErr("the item index was not built from the semantics' cell items"));
  }
  // Every candidate is judged against this one anchor: its subtable is
  // looked up once, not twice per candidate.
  const SyntaxCore& structure = context.filter.structure;
  std::optional<RowRange> own_rows;
  if (provider.subtable_rows) own_rows = context.subtables.rows_of(structure, anchor.row);
  const std::optional<CandidateWindow> window =
      candidate_window(provider, anchor, context.index, own_rows);
  if (!window) return {};
  FilterContext filter = context.filter;
  if (own_rows && structure.subtables_disjoint()) filter.anchor_subtable = own_rows;

  CandidateCursor cursor(context.index, items, *window, provider.order, anchor.row);
  // A failed lookup supplies nothing: the items taken before the error go.
  const std::size_t kept = out.size();
  std::int64_t taken = 0;
  while (const std::optional<std::uint32_t> id = cursor.next()) {
    if (provider.exclude_anchor && *id == anchor_id) continue;
    const CellItem& candidate = items[*id];
    if (!candidate_fits(provider.kind, candidate.type)) continue;
    Result<bool> passed = evaluate(provider.condition, anchor, candidate, filter);
    if (!passed) {
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end());
      return fail(std::move(passed.error()));
    }
    if (!*passed) continue;
    out.push_back(ItemId::cell(*id));
    ++taken;
    if (provider.cardinality != kUnbounded && taken >= provider.cardinality) break;
  }
  return {};
}

// The first rule of the literal's kind that the context items or the
// anchor break, as its message; none when all hold.
std::optional<std::string_view> broken_context_rule(const ContextProviderInst& provider,
                                                    const Vec<CtxItem>& context_items,
                                                    ItemType anchor) {
  const auto all_of_type = [&](ItemType type) {
    return std::ranges::all_of(provider.positions,
                               [&](std::uint32_t p) { return context_items[p].type == type; });
  };
  switch (provider.kind) {
    case ProviderKind::val:
      if (!all_of_type(ItemType::value)) return "Υ_ctx^val requires context value items only";
      if (anchor != ItemType::value) return "Υ_ctx^val requires a table value anchor";
      break;
    case ProviderKind::attr:
      if (provider.positions.size() != 1 ||
          context_items[provider.positions[0]].type != ItemType::attribute) {
        return "Υ_ctx^attr requires exactly one attribute context item";
      }
      // The anchor is a cell item here; a context anchor of type VALUE
      // would do as well, but actions only ever anchor on cell items.
      if (anchor != ItemType::value) return "Υ_ctx^attr requires anchor ∈ I_tbl^val ∪ I_ctx^val";
      break;
    case ProviderKind::aux:
      if (!all_of_type(ItemType::auxiliary)) {
        return "Υ_ctx^aux requires context auxiliary items only";
      }
      if (anchor == ItemType::auxiliary) {
        return "Υ_ctx^aux requires a table value or table attribute anchor";
      }
      break;
    case ProviderKind::unrestricted:
    case ProviderKind::none:
      break;
  }
  return std::nullopt;
}

Result<void> provide_context(const ContextProviderInst& provider, std::uint32_t anchor_id,
                             const LookupContext& context, Vec<ItemId>& out) {
  const Vec<CtxItem>& context_items = context.semantics.context_items;
  for (std::uint32_t p : provider.positions) {
    if (p >= context_items.size()) {
      return fail(
          message("context provider refers to a missing item: ", describe(ItemId::context(p))));
    }
  }
  const ItemType anchor = context.semantics.cell_items[anchor_id].type;
  if (const std::optional<std::string_view> broken =
          broken_context_rule(provider, context_items, anchor)) {
    return fail(CoreErr(*broken));
  }
  for (std::uint32_t p : provider.positions) out.push_back(ItemId::context(p));
  return {};
}

}  // namespace

Result<void> provide_into(const ProviderInst& provider, std::uint32_t anchor,
                          const LookupContext& context, Vec<ItemId>& out) {
  if (anchor >= context.semantics.cell_items.size()) {
    return fail(message("action anchor is not a cell item: ", describe(ItemId::cell(anchor))));
  }
  if (const auto* cells = std::get_if<CellProviderInst>(&provider)) {
    return provide_cells(*cells, anchor, context, out);
  }
  return provide_context(std::get<ContextProviderInst>(provider), anchor, context, out);
}

std::optional<RowRange> SubtableCache::rows_of(const SyntaxCore& structure, std::uint32_t row) {
  const Vec<RowRange>& subtables = structure.subtables();
  // Among disjoint subtables the one whose rows hold `row` is the only one.
  if (structure.subtables_disjoint() && last_ < subtables.size()) {
    const RowRange& last = subtables[last_];
    if (last.row_start <= row && row <= last.row_end) return last;
  }
  const std::optional<std::size_t> found = structure.subtable_of(row);
  if (!found) return std::nullopt;
  last_ = *found;
  return subtables[*found];
}

std::optional<CandidateWindow> candidate_window(const CellProviderInst& provider,
                                                const CellItem& anchor, const ItemIndex& index,
                                                std::optional<RowRange> anchor_subtable) {
  if (index.rows() == 0 || index.cols() == 0) return std::nullopt;
  Wide row_lo = 0;
  Wide row_hi = Wide{index.rows()} - 1;
  Wide col_lo = 0;
  Wide col_hi = Wide{index.cols()} - 1;
  apply_bound(provider.rows, anchor.row, row_lo, row_hi);
  apply_bound(provider.cols, anchor.col, col_lo, col_hi);
  if (provider.subtable_rows) {
    // The filter accepts only rows whose subtable is the anchor's, and
    // every such row lies in that subtable's range. The range comes from
    // the table as it is now; the index bounds above keep a range that
    // reaches past the items (or a changed table) from being read beyond.
    if (!anchor_subtable) return std::nullopt;
    row_lo = std::max(row_lo, Wide{anchor_subtable->row_start});
    row_hi = std::min(row_hi, Wide{anchor_subtable->row_end});
  }
  if (row_lo > row_hi || col_lo > col_hi) return std::nullopt;
  return CandidateWindow{static_cast<std::uint32_t>(row_lo), static_cast<std::uint32_t>(row_hi),
                         static_cast<std::uint32_t>(col_lo), static_cast<std::uint32_t>(col_hi)};
}

namespace {

// The first position in [lo, hi) whose key exceeds `value`; `keys` is
// sorted over that run.
std::size_t first_above(std::span<const std::uint32_t> keys, std::size_t lo, std::size_t hi,
                        std::int64_t value) {
  const auto begin = keys.begin() + static_cast<std::ptrdiff_t>(lo);
  const auto end = keys.begin() + static_cast<std::ptrdiff_t>(hi);
  const auto found = std::partition_point(
      begin, end, [&](std::uint32_t key) { return std::int64_t{key} <= value; });
  return static_cast<std::size_t>(found - keys.begin());
}

// The same, searching outward from `hint` (a position in [lo, hi)) in steps
// that double: a cut near the hint costs a few probes of nearby entries
// instead of a search over the whole run.
std::size_t first_above_near(std::span<const std::uint32_t> keys, std::size_t lo, std::size_t hi,
                             std::size_t hint, std::int64_t value) {
  if (std::int64_t{keys[hint]} <= value) {
    // The answer lies after the hint.
    std::size_t known_low = hint;
    std::size_t step = 1;
    while (hi - hint > step && std::int64_t{keys[hint + step]} <= value) {
      known_low = hint + step;
      step *= 2;
    }
    return first_above(keys, known_low + 1, std::min(hint + step, hi), value);
  }
  // The answer is the hint or lies before it.
  std::size_t known_high = hint;
  std::size_t step = 1;
  while (hint - lo >= step && std::int64_t{keys[hint - step]} > value) {
    known_high = hint - step;
    step *= 2;
  }
  const std::size_t from = hint - lo >= step ? hint - step + 1 : lo;
  return first_above(keys, from, known_high, value);
}

}  // namespace

std::size_t lower_bound(const ItemIndex& index, std::size_t lo, std::size_t hi, std::int64_t col) {
  return first_above(index.row_major_cols(), lo, hi, col);
}

CandidateCursor::CandidateCursor(const ItemIndex& index, std::span<const CellItem> items,
                                 const CandidateWindow& window, TraversalOrder order,
                                 std::uint32_t hint_row)
    : index_(index), items_(items), hint_row_(hint_row) {
  const bool row_major =
      order == TraversalOrder::row_major || order == TraversalOrder::reverse_row_major;
  reverse_ =
      order == TraversalOrder::reverse_row_major || order == TraversalOrder::reverse_column_major;
  // A window one column wide (one row high) holds a single run of the
  // column-major (row-major) order, in the same order as the other one
  // restricted to it; otherwise the lines follow the traversal order.
  if (window.col_lo == window.col_hi) {
    lines_are_rows_ = false;
  } else if (window.row_lo == window.row_hi) {
    lines_are_rows_ = true;
  } else {
    lines_are_rows_ = row_major;
  }
  order_ = lines_are_rows_ ? index.row_major() : index.column_major();
  cut_keys_ = lines_are_rows_ ? index.row_major_cols() : index.column_major_rows();
  const std::uint32_t first = lines_are_rows_ ? window.row_lo : window.col_lo;
  const std::uint32_t last = lines_are_rows_ ? window.row_hi : window.col_hi;
  cut_lo_ = lines_are_rows_ ? window.col_lo : window.row_lo;
  cut_hi_ = lines_are_rows_ ? window.col_hi : window.row_hi;
  if (first <= last) {
    lines_left_ = std::uint64_t{last} - first + 1;
    next_line_ = reverse_ ? last : first;
  }
}

std::size_t CandidateCursor::line_start(std::uint32_t line) const noexcept {
  return lines_are_rows_ ? index_.row_start(line) : index_.col_start(line);
}

bool CandidateCursor::open_next_line() {
  while (lines_left_ > 0) {
    const std::uint32_t line = next_line_;
    --lines_left_;
    if (lines_left_ > 0) next_line_ = reverse_ ? line - 1 : line + 1;
    std::size_t begin = line_start(line);
    // The line after the last covered one starts at the end of the order.
    std::size_t end = line == UINT32_MAX ? order_.size() : line_start(line + 1);
    if (begin >= end) continue;
    // A column's run may span the whole table; the anchor's row points
    // close to the cut when the rows sought lie around it.
    std::optional<std::size_t> hint;
    if (!lines_are_rows_) {
      hint = index_.column_position(std::clamp(hint_row_, cut_lo_, cut_hi_), line);
    }
    if (hint && *hint >= begin && *hint < end) {
      const std::size_t first =
          first_above_near(cut_keys_, begin, end, *hint, std::int64_t{cut_lo_} - 1);
      end = first_above_near(cut_keys_, begin, end, *hint, cut_hi_);
      begin = first;
    } else {
      begin = first_above(cut_keys_, begin, end, std::int64_t{cut_lo_} - 1);
      end = first_above(cut_keys_, begin, end, cut_hi_);
    }
    if (begin >= end) continue;
    run_begin_ = begin;
    group_end_ = end;
    group_begin_ = reverse_ ? start_of_cell(end) : begin;
    position_ = group_begin_;
    return true;
  }
  return false;
}

std::size_t CandidateCursor::start_of_cell(std::size_t end) const {
  const CellItem& last = items_[order_[end - 1]];
  std::size_t begin = end - 1;
  while (begin > run_begin_) {
    const CellItem& before = items_[order_[begin - 1]];
    if (before.row != last.row || before.col != last.col) break;
    --begin;
  }
  return begin;
}

std::optional<std::uint32_t> CandidateCursor::next() {
  while (position_ == group_end_) {
    if (reverse_ && group_begin_ > run_begin_) {
      // The cell before the one just handed out, in the same run.
      group_end_ = group_begin_;
      group_begin_ = start_of_cell(group_end_);
      position_ = group_begin_;
      continue;
    }
    if (!open_next_line()) return std::nullopt;
  }
  return order_[position_++];
}

}  // namespace pyvorlan
