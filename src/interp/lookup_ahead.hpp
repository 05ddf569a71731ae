// Applying actions with their providers' items looked up ahead.
//
// A provider lookup reads the semantics, the item index and the table's
// structure, never the working state, so the items an action is given do
// not depend on the actions applied before it. Lookups are most of an
// interpretation's work, and applying the actions has to stay in order on
// one thread; so the lookups run ahead of the application, in chunks of
// consecutive actions, on worker threads and on the applying thread itself
// whenever its next chunk is not ready. At most a few chunks are kept ahead
// of the application, in buffers that are reused.
//
// A filter that calls the host keeps the lookups on the applying thread, one
// action at a time, each just before its action is applied: the host sees
// its calls in the order, and up to the point, that a plain loop would make
// them. A small interpretation also stays on one thread.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "semantics/item_id.hpp"
#include "semantics/provider_lookup.hpp"
#include "util/core_err.hpp"

namespace pyvorlan {

// Calls apply(position, provided) for every action position in `order`, in
// that order, with the items its template's providers supply for its anchor
// (provider after provider). Returns the first failure in that order — a
// lookup's, at the action it belongs to, or apply's — once every action
// before it has been applied; a std::bad_alloc reaches the caller the same
// way, whichever thread it happened on.
template <class Apply>
Result<void> apply_with_lookups(std::span<const std::uint32_t> order, const LookupContext& lookup,
                                Apply&& apply);

namespace detail {
using ApplyAction = Result<void> (*)(void* context, std::uint32_t position,
                                     std::span<const ItemId> provided);
Result<void> apply_with_lookups(std::span<const std::uint32_t> order, const LookupContext& lookup,
                                ApplyAction apply, void* context);
}  // namespace detail

template <class Apply>
Result<void> apply_with_lookups(std::span<const std::uint32_t> order, const LookupContext& lookup,
                                Apply&& apply) {
  using Held = std::remove_reference_t<Apply>;
  return detail::apply_with_lookups(
      order, lookup,
      [](void* context, std::uint32_t position, std::span<const ItemId> provided) {
        return (*static_cast<Held*>(context))(position, provided);
      },
      const_cast<void*>(static_cast<const void*>(&apply)));
}

}  // namespace pyvorlan
