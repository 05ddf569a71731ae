#include "semantics/narrowing_bounds.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include "util/regex.hpp"

namespace pyvorlan {
namespace {

using Kind = FilterTerm::Kind;
constexpr std::int64_t kNoLower = std::numeric_limits<std::int64_t>::min();

constexpr NarrowingBound relative(std::int64_t lo, std::int64_t hi) {
  return NarrowingBound{true, lo, hi};
}
constexpr NarrowingBound absolute(std::int64_t lo, std::int64_t hi) {
  return NarrowingBound{false, lo, hi};
}

// Whether evaluating the term can end the lookup with an error or run host
// code. A regex that compiles now compiles for good (the cache keeps it), so
// only a pattern that fails here makes its term a barrier.
bool may_fail_or_call_host(const FilterTerm& term) {
  switch (term.kind()) {
    case Kind::external:
    case Kind::custom:
      return true;
    case Kind::regex_matched:
    case Kind::not_regex_matched:
      return !full_match(term.text().view(), std::string_view()).has_value();
    default:
      return false;
  }
}

// The rows and columns a single term confines candidates to.
ProviderBounds bounds_of(const FilterTerm& term) {
  const std::int64_t first = term.first();
  const std::int64_t second = term.second();
  const NarrowingBound here = relative(0, 0);
  switch (term.kind()) {
    // The subrow terms hold within one row, the subtable column terms
    // within one column and the rows of the anchor's subtable. Which
    // subrow holds a column is left to the filter.
    case Kind::left_of:
      return {here, relative(kNoLower, -1)};
    case Kind::right_of:
      return {here, relative(1, kUnbounded)};
    case Kind::above:
      return {relative(kNoLower, -1), here, true};
    case Kind::below:
      return {relative(1, kUnbounded), here, true};
    case Kind::same_subrow:
    case Kind::same_row:
      return {here, std::nullopt};
    case Kind::same_subcol:
      return {std::nullopt, here, true};
    case Kind::same_subtable:
      return {std::nullopt, std::nullopt, true};
    case Kind::same_col:
      return {std::nullopt, here};
    case Kind::same_cell:
      return {here, here};
    case Kind::col_exact:
      return {std::nullopt, absolute(first, first)};
    case Kind::col_offset:
      return {std::nullopt, relative(first, first)};
    case Kind::col_range:
      return {std::nullopt, relative(first, second)};
    case Kind::col_absolute_range:
      return {std::nullopt, absolute(first, second)};
    case Kind::row_exact:
      return {absolute(first, first), std::nullopt};
    case Kind::row_offset:
      return {relative(first, first), std::nullopt};
    case Kind::row_absolute_range:
      return {absolute(first, second), std::nullopt};
    default:
      return {};
  }
}

// Candidates the bound admits, as a width to compare bounds by; an open
// upper end is widest.
__int128 width(const NarrowingBound& bound) {
  if (bound.hi == kUnbounded) return std::numeric_limits<__int128>::max();
  return __int128{bound.hi} - bound.lo;
}

// Both bounds hold for every candidate the AND list accepts, so either one
// is sound, and of the same kind so is their intersection. Of an absolute
// and a relative bound, the narrower one is kept (the earlier on a tie).
void narrow(std::optional<NarrowingBound>& kept, const std::optional<NarrowingBound>& next) {
  if (!next) return;
  if (!kept) {
    kept = next;
  } else if (kept->relative == next->relative) {
    kept->lo = std::max(kept->lo, next->lo);
    kept->hi = std::min(kept->hi, next->hi);
  } else if (width(*next) < width(*kept)) {
    kept = next;
  }
}

// Pulls both ends into ±kNarrowingLimit (an upper end at the limit or beyond
// becomes open). No row or column, and no difference of two, reaches that
// far, so the bound admits exactly the same positions afterwards.
std::optional<NarrowingBound> clamped(std::optional<NarrowingBound> bound) {
  if (!bound) return bound;
  bound->lo = std::clamp(bound->lo, -kNarrowingLimit, kNarrowingLimit);
  if (bound->hi >= kNarrowingLimit) {
    bound->hi = kUnbounded;
  } else {
    bound->hi = std::max(bound->hi, -kNarrowingLimit);
  }
  return bound;
}

ProviderBounds bounds_of_terms(std::span<const FilterTerm> terms) {
  ProviderBounds out;
  for (const FilterTerm& term : terms) {
    if (may_fail_or_call_host(term)) break;
    const ProviderBounds found = bounds_of(term);
    narrow(out.rows, found.rows);
    narrow(out.cols, found.cols);
    out.subtable_rows = out.subtable_rows || found.subtable_rows;
  }
  out.rows = clamped(out.rows);
  out.cols = clamped(out.cols);
  return out;
}

}  // namespace

ProviderBounds narrowing_bounds(const FilterCond& condition) {
  const FilterCond::Case& value = condition.get();
  if (const auto* bare = std::get_if<FilterCond::Bare>(&value)) {
    return bounds_of_terms(std::span<const FilterTerm>(&bare->term, 1));
  }
  if (const auto* all = std::get_if<FilterCond::And>(&value)) {
    return bounds_of_terms(*all->terms);
  }
  // An OR list would need the union of its groups' bounds, which one
  // interval rarely expresses well; a host callable is opaque.
  return {};
}

void set_narrowing_bounds(CellProviderInst& provider) {
  ProviderBounds bounds = narrowing_bounds(provider.condition);
  provider.rows = bounds.rows;
  provider.cols = bounds.cols;
  provider.subtable_rows = bounds.subtable_rows;
}

}  // namespace pyvorlan
