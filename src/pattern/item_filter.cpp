#include "pattern/item_filter.hpp"

#include <optional>
#include <string_view>

#include "util/blank.hpp"
#include "util/regex.hpp"

namespace pyvorlan {
namespace {

// Offsets and bounds are any signed 64-bit values, positions at most 32
// bits wide: in 128 bits every sum is exact, so a delta near either end of
// the range simply matches nothing instead of wrapping round onto a column.
using Wide = __int128;

bool at_offset(std::uint32_t candidate, std::uint32_t anchor, std::int64_t delta) {
  return Wide{candidate} == Wide{anchor} + delta;
}

// lo <= value <= hi, where hi = kUnbounded bounds nothing.
bool within(Wide value, Wide lo, std::int64_t hi) {
  return value >= lo && (hi == kUnbounded || value <= hi);
}

// The subrow containing (row, col), by position in its row's list. A row
// beyond the table has none (items always come from the table they are
// judged against; the check keeps a stray one from reading past the rows).
std::optional<std::size_t> subrow_at(const SyntaxCore& table, std::uint32_t row,
                                     std::uint32_t col) {
  if (row >= table.num_rows()) return std::nullopt;
  return table.subrow_of(row, col);
}

// Same row, and either both cells in no subrow or both in the same one.
bool same_subrow(const SyntaxCore& table, const CellItem& a, const CellItem& c) {
  return a.row == c.row && subrow_at(table, a.row, a.col) == subrow_at(table, c.row, c.col);
}

// Both rows in some subtable, and the same one.
bool same_subtable(const FilterContext& context, const CellItem& a, const CellItem& c) {
  if (const std::optional<RowRange>& rows = context.anchor_subtable) {
    return rows->row_start <= c.row && c.row <= rows->row_end;
  }
  const std::optional<std::size_t> anchor = context.structure.subtable_of(a.row);
  return anchor && anchor == context.structure.subtable_of(c.row);
}

bool same_cell(const CellItem& a, const CellItem& c) {
  return a.row == c.row && a.col == c.col;
}

}  // namespace

namespace {

// One empty list serves every default condition, as lists never change. It
// is kept until the process ends, past the destruction of statics.
const std::shared_ptr<const FilterTerms>& empty_terms() {
  static const auto* empty =
      new std::shared_ptr<const FilterTerms>(make_shared_record<const FilterTerms>());
  return *empty;
}

}  // namespace

FilterCond::FilterCond() : case_(And{empty_terms()}) {}

FilterCond FilterCond::and_of(FilterTerms terms) {
  return FilterCond(And{make_shared_record<const FilterTerms>(std::move(terms))});
}

FilterCond FilterCond::or_of(Vec<FilterTerms> groups) {
  return FilterCond(Or{make_shared_record<const Vec<FilterTerms>>(std::move(groups))});
}

bool FilterCond::calls_host() const noexcept {
  const auto any_calls_host = [](const FilterTerms& terms) {
    for (const FilterTerm& term : terms) {
      if (term.calls_host()) return true;
    }
    return false;
  };
  if (const auto* bare = std::get_if<Bare>(&case_)) return bare->term.calls_host();
  if (const auto* all = std::get_if<And>(&case_)) return any_calls_host(*all->terms);
  if (const auto* any = std::get_if<Or>(&case_)) {
    for (const FilterTerms& group : *any->groups) {
      if (any_calls_host(group)) return true;
    }
    return false;
  }
  return true;  // Custom
}

Result<bool> evaluate(const FilterTerm& term, const CellItem& a, const CellItem& c,
                      const FilterContext& context) {
  using Kind = FilterTerm::Kind;
  const SyntaxCore& table = context.structure;
  const std::int64_t first = term.first();
  const std::int64_t second = term.second();
  switch (term.kind()) {
    case Kind::left_of:
      return same_subrow(table, a, c) && c.col < a.col;
    case Kind::right_of:
      return same_subrow(table, a, c) && c.col > a.col;
    case Kind::above:
      return c.col == a.col && same_subtable(context, a, c) && c.row < a.row;
    case Kind::below:
      return c.col == a.col && same_subtable(context, a, c) && c.row > a.row;
    case Kind::same_subrow:
      return same_subrow(table, a, c) && c.col != a.col;
    case Kind::same_subcol:
      return c.col == a.col && same_subtable(context, a, c) && c.row != a.row;
    case Kind::same_subtable:
      return same_subtable(context, a, c) && !same_cell(a, c);
    case Kind::same_row:
      return c.row == a.row && c.col != a.col;
    case Kind::same_col:
      return c.col == a.col && c.row != a.row;
    case Kind::not_same_cell:
      return !same_cell(a, c);
    case Kind::same_cell:
      return same_cell(a, c);
    case Kind::col_exact:
      return Wide{c.col} == first;
    case Kind::col_offset:
      return at_offset(c.col, a.col, first);
    case Kind::col_range:
      // Both bounds are offsets from the anchor's column.
      return Wide{c.col} >= Wide{a.col} + first &&
             (second == kUnbounded || Wide{c.col} <= Wide{a.col} + second);
    case Kind::col_absolute_range:
      return within(c.col, first, second);
    case Kind::row_exact:
      return Wide{c.row} == first;
    case Kind::row_offset:
      return at_offset(c.row, a.row, first);
    case Kind::row_absolute_range:
      return within(c.row, first, second);
    case Kind::pos_exact:
      return Wide{c.index} == first;
    case Kind::pos_offset:
      return at_offset(c.index, a.index, first);
    case Kind::pos_range:
      return within(c.index, first, second);
    case Kind::regex_matched:
      return full_match(term.text().view(), c.text.view());
    case Kind::not_regex_matched: {
      // A pattern that does not compile is an error here too, not a pass.
      Result<bool> matched = full_match(term.text().view(), c.text.view());
      if (!matched) return matched;
      return !*matched;
    }
    case Kind::contains:
      return c.text.view().find(term.text().view()) != std::string_view::npos;
    case Kind::not_contains:
      return c.text.view().find(term.text().view()) == std::string_view::npos;
    case Kind::blank:
      return is_blank(c.text.view());
    case Kind::not_blank:
      return !is_blank(c.text.view());
    case Kind::tagged:
      return c.has_tag(term.text().view());
    case Kind::not_tagged:
      return !c.has_tag(term.text().view());
    case Kind::same_str:
      return c.text.view() == a.text.view();
    case Kind::external:
    case Kind::custom:
      return call_item_filter(term.callable(), a, c, context.table);
  }
  return fail(CoreErr("unknown filter term kind"));
}

namespace {

// All terms in order, stopping at the first false one or the first error.
Result<bool> all_of(const FilterTerms& terms, const CellItem& anchor, const CellItem& candidate,
                    const FilterContext& context) {
  for (const FilterTerm& term : terms) {
    Result<bool> passed = evaluate(term, anchor, candidate, context);
    if (!passed || !*passed) return passed;
  }
  return true;
}

}  // namespace

Result<bool> evaluate(const FilterCond& condition, const CellItem& anchor,
                      const CellItem& candidate, const FilterContext& context) {
  const FilterCond::Case& value = condition.get();
  if (const auto* bare = std::get_if<FilterCond::Bare>(&value)) {
    return evaluate(bare->term, anchor, candidate, context);
  }
  if (const auto* all = std::get_if<FilterCond::And>(&value)) {
    return all_of(*all->terms, anchor, candidate, context);
  }
  if (const auto* any = std::get_if<FilterCond::Or>(&value)) {
    for (const FilterTerms& group : *any->groups) {
      Result<bool> passed = all_of(group, anchor, candidate, context);
      if (!passed || *passed) return passed;
    }
    return false;
  }
  const auto& custom = std::get<FilterCond::Custom>(value);
  return call_item_filter(custom.predicate, anchor, candidate, context.table);
}

}  // namespace pyvorlan
