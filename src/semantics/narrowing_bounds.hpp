// Narrowing bounds: the rows and columns a provider's filter confines its
// candidates to, read off the filter's position terms once per action
// template, so that provider lookup scans one run of the item index instead
// of every cell item.
//
// The bounds are a promise about refusal only: every candidate outside them
// is one the filter would refuse, without raising and without calling back
// into the host. Filters that cannot keep that promise give no bounds.
#pragma once

#include <optional>

#include "pattern/item_filter.hpp"
#include "semantics/semantics_core.hpp"

namespace pyvorlan {

struct ProviderBounds {
  std::optional<NarrowingBound> rows;
  std::optional<NarrowingBound> cols;
  // Candidates lie in the rows of the anchor's subtable (and the anchor is
  // in one): set by the terms that test for the same subtable.
  bool subtable_rows = false;
  friend bool operator==(const ProviderBounds&, const ProviderBounds&) = default;
};

// The bounds of a bare term or an AND list; none for an OR list or a host
// callable. Within an AND list only the terms before the first one that may
// fail or call the host count: once such a term is reached, a candidate that
// a later position term would refuse still runs it, and what it does (raise,
// or a callback the user sees) must not depend on the narrowing. A regex
// term counts as failing unless its pattern compiles.
ProviderBounds narrowing_bounds(const FilterCond& condition);

// Gives `provider` the bounds its own condition implies.
void set_narrowing_bounds(CellProviderInst& provider);

}  // namespace pyvorlan
