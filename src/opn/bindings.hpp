// Bindings: the host callables an OPN text may name with EXT(...), kept in
// two independent maps, one for cell predicates and one for item filters.
//
// A name is looked up only in the map of the place where it is written (a
// cell match condition or a provider filter), so the same name may stand
// for a predicate in one map and a filter in the other. Both maps keep the
// order in which names were added. A Bindings value is immutable: adding a
// name returns a new value and leaves the receiver as it was.
#pragma once

#include <cstddef>
#include <string_view>

#include "pattern/host_callable.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"
#include "util/text_map.hpp"

namespace pyvorlan::opn {

class Bindings {
 public:
  struct Entry {
    SharedStr name;
    HostCallable callable;
  };

  // One insertion-ordered map; names are looked up by exact bytes.
  class Map {
   public:
    const Vec<Entry>& entries() const noexcept { return entries_; }
    // The callable bound to `name`, or null.
    const HostCallable* find(std::string_view name) const noexcept;
    bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }

   private:
    friend class Bindings;
    Vec<Entry> entries_;
    // Each name's position in entries_.
    TextMap<std::size_t> index_;
  };

  // No names in either map.
  Bindings() = default;

  // This value plus `name` bound to `callable` as a cell predicate. Fails
  // with "Binding name must not be blank" or "Duplicate cell binding: 'p'".
  Result<Bindings> with_cell(SharedStr name, HostCallable callable) const;
  // The same for item filters ("Duplicate filter binding: 'p'").
  Result<Bindings> with_filter(SharedStr name, HostCallable callable) const;

  const Map& cells() const noexcept { return cells_; }
  const Map& filters() const noexcept { return filters_; }

 private:
  static Result<Map> added(const Map& map, SharedStr name, HostCallable callable,
                           std::string_view kind);

  Map cells_;
  Map filters_;
};

}  // namespace pyvorlan::opn
