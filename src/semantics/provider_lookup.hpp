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

#include <cstdint>

#include "pattern/item_filter.hpp"
#include "semantics/item_id.hpp"
#include "semantics/item_index.hpp"
#include "semantics/semantics_core.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

// What every lookup of one interpretation reads: the semantics, their index
// and what filters see of the table (its current structure and host object).
struct LookupContext {
  const SemanticsCore& semantics;
  const ItemIndex& index;
  FilterContext filter;
};

// Appends the ItemIds that `provider` supplies for the anchor cell item
// `anchor` to `out`; fails with the provider's rule message (anchor check,
// context rules) or with a filter's error.
Result<void> provide_into(const ProviderInst& provider, std::uint32_t anchor,
                          const LookupContext& context, Vec<ItemId>& out);

}  // namespace pyvorlan
