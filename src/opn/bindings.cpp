/*
 * Builds and reads the two binding maps of a Bindings value. find resolves a name through index_
 * to its entry and treats a callable whose object is gone as unbound. added copies a whole map,
 * checks the new name, and appends one entry. with_cell and with_filter call added on one map and
 * copy the other map over unchanged.
 */
#include "opn/bindings.hpp"

#include <utility>

#include "util/blank.hpp"
#include "util/message.hpp"

namespace pyvorlan::opn {

const HostCallable* Bindings::Map::find(std::string_view name) const noexcept {
  auto found = index_.find(name);
  if (found == index_.end()) return nullptr;
  const HostCallable& callable = entries_[found->second].callable;
  // A binding whose object the garbage collector took away (to break a
  // cycle) binds nothing any more.
  return callable.get() != nullptr ? &callable : nullptr;
}

Result<Bindings::Map> Bindings::added(const Map& map, SharedStr name, HostCallable callable,
                                      std::string_view kind) {
  // The blank check comes first, so a blank name that is also in the map is reported as blank, not
  // as a duplicate.
  if (is_blank(name.view())) return fail("Binding name must not be blank");
  if (map.index_.contains(name.view())) {
    return fail(message("Duplicate ", kind, " binding: '", name.view(), "'"));
  }
  Map grown;
  grown.entries_.reserve(map.entries_.size() + 1);
  grown.entries_ = map.entries_;
  grown.index_ = map.index_;
  // index_ stores positions in entries_, so the new name's position is the size before push_back:
  // adding to a map of two entries records position 2.
  grown.index_.emplace(name, grown.entries_.size());
  grown.entries_.push_back(Entry{std::move(name), std::move(callable)});
  return grown;
}

Result<Bindings> Bindings::with_cell(SharedStr name, HostCallable callable) const {
  Result<Map> cells = added(cells_, std::move(name), std::move(callable), "cell");
  // The failure keeps added's message; the receiver is never changed.
  if (!cells) return fail(std::move(cells.error()));
  Bindings out;
  out.cells_ = std::move(*cells);
  out.filters_ = filters_;
  return out;
}

Result<Bindings> Bindings::with_filter(SharedStr name, HostCallable callable) const {
  Result<Map> filters = added(filters_, std::move(name), std::move(callable), "filter");
  if (!filters) return fail(std::move(filters.error()));
  Bindings out;
  out.cells_ = cells_;
  out.filters_ = std::move(*filters);
  return out;
}

}  // namespace pyvorlan::opn
