// CONCAT and JOIN: combine the anchor's records with those of the provided
// anchors. CONCAT folds them into one record; JOIN replaces the anchor's
// records by their product with the providers' records (a cross product for
// an empty key, an equi-join otherwise). A record-level precondition that
// fails is a diagnostic, and the action then has no effect.
#include <limits>

#include "semantics/working_state.hpp"
#include "util/memory_budget.hpp"
#include "util/message.hpp"

namespace pyvorlan {

Vec<std::uint32_t> WorkingState::others_with_records(std::uint32_t anchor,
                                                     std::span<const ItemId> provided) const {
  Vec<std::uint32_t> others;
  cell_marks_.clear(entries_.size());
  for (ItemId item : provided) {
    if (!item.is_cell() || item.number() >= entries_.size()) continue;
    const std::uint32_t cell = item.number();
    if (cell == anchor || cell_marks_.marked(cell)) continue;
    cell_marks_.mark(cell);
    if (entries_[cell].count != 0 && !entries_[cell].concatenated) others.push_back(cell);
  }
  return others;
}

Result<void> WorkingState::check_records(const ActionTemplate& action, std::uint32_t anchor,
                                         std::span<const ItemId> provided,
                                         std::string_view operation) {
  // An inherited action lands on every item of an enclosing element; that
  // most of them have nothing to combine is expected, not worth reporting.
  if (action.inherited || entries_[anchor].concatenated) return {};
  if (entries_[anchor].count == 0) {
    return report(operation, String("anchor has no record — REC missing?"), anchor);
  }
  for (ItemId item : provided) {
    if (!item.is_cell() || item.number() == anchor) continue;
    const RecordEntry& entry = entries_[item.number()];
    if (entry.count != 0 || entry.concatenated) return {};
  }
  return report(
      operation,
      String("none of the provided items has a record — REC missing on the provider side?"),
      anchor);
}

Result<void> WorkingState::apply_concat(const ActionTemplate& action, std::uint32_t anchor,
                                        std::span<const ItemId> provided) {
  if (provided.empty()) return {};
  if (Result<void> checked = check_records(action, anchor, provided, "CONCAT"); !checked) {
    return checked;
  }
  if (entries_[anchor].count == 0 || entries_[anchor].concatenated) return {};
  const Vec<std::uint32_t> others = others_with_records(anchor, provided);
  if (others.empty()) return {};

  const Record own = record(anchor, 0);
  for (const std::uint32_t other : others) {
    if (std::optional<String> mismatch = key_mismatch(own, record(other, 0), action.key)) {
      return report("CONCAT", std::move(*mismatch), anchor);
    }
  }
  const Vec<AttributeId> attributes = key_attributes(action.key);
  scratch_.assign(own.begin(), own.end());
  for (const std::uint32_t other : others) {
    std::size_t kept = 0;
    drop_k(record(other, 0), action.key, attributes, &scratch_, kept);
  }
  if (std::optional<SharedStr> name = duplicate_attribute_in(scratch_)) {
    return report("CONCAT",
                  message("named attribute '", name->view(),
                          "' occurs in more than one of the concatenated records"),
                  anchor);
  }
  if (Result<void> stored = store_single(anchor, scratch_); !stored) return stored;
  for (const std::uint32_t other : others) {
    entries_[other].concatenated = true;
    entries_[other].joined = false;
  }
  return {};
}

void WorkingState::mark_attributes(Record a) const {
  a_attrs_.clear(attribute_names_.size());
  if (a_values_.size() < attribute_names_.size()) a_values_.resize(attribute_names_.size());
  for (ItemId item : a) {
    const AttributeId link = link_of(item);
    if (link == kUnnamed || a_attrs_.marked(link)) continue;
    a_attrs_.mark(link);
    a_values_[link] = value_ptr(item);
  }
}

bool WorkingState::joinable(Record a, Record b, const RecordKey& key) const {
  if (!key.empty() && first_key_mismatch(a, b, key, false)) return false;
  for (ItemId item : b) {
    const AttributeId link = link_of(item);
    if (link == kUnnamed || !a_attrs_.marked(link)) continue;
    const SharedStr* value = value_ptr(item);
    const SharedStr* first = a_values_[link];
    const bool same = value == nullptr || first == nullptr ? value == first : *value == *first;
    if (!same) return false;
  }
  return true;
}

std::size_t WorkingState::joined_tail(Record b, const RecordKey& key,
                                      std::span<const AttributeId> key_attributes,
                                      Vec<ItemId>* out) const {
  tail_scratch_.clear();
  std::size_t dropped_to = 0;
  drop_k(b, key, key_attributes, &tail_scratch_, dropped_to);
  tail_attrs_.clear(attribute_names_.size());
  std::size_t kept = 0;
  for (ItemId item : tail_scratch_) {
    const AttributeId link = link_of(item);
    if (link != kUnnamed) {
      // The first occurrence of an attribute in the joined record wins.
      if (a_attrs_.marked(link) || tail_attrs_.marked(link)) continue;
      tail_attrs_.mark(link);
    }
    if (out != nullptr) out->push_back(item);
    ++kept;
  }
  return kept;
}

namespace {

// a * b, or the largest size_t should the product not fit.
std::size_t saturating_product(std::size_t a, std::size_t b) noexcept {
  std::size_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::size_t>::max();
  return product;
}

}  // namespace

Result<void> WorkingState::apply_join(const ActionTemplate& action, std::uint32_t anchor,
                                      std::span<const ItemId> provided) {
  if (provided.empty()) return {};
  if (Result<void> checked = check_records(action, anchor, provided, "JOIN"); !checked) {
    return checked;
  }
  if (entries_[anchor].count == 0 || entries_[anchor].concatenated) return {};
  const Vec<std::uint32_t> others = others_with_records(anchor, provided);
  if (others.empty()) return {};

  const RecordEntry own = entries_[anchor];
  Vec<std::size_t> theirs;  // indices into runs_, provider by provider
  for (const std::uint32_t other : others) {
    for (std::size_t i = 0; i < entries_[other].count; ++i) {
      theirs.push_back(entries_[other].first + i);
    }
  }
  const auto run_view = [this](std::size_t run) {
    return Record(ids_.data() + runs_[run].start, runs_[run].length);
  };
  const Vec<AttributeId> attributes = key_attributes(action.key);
  const std::size_t pairs = saturating_product(own.count, theirs.size());

  // Products multiply from one JOIN to the next, so an impossible one is
  // refused before it is built. Both the product and its copy into the
  // record pool are alive at the end, hence twice its size. The bound
  // assumes every pair matches, which holds for an empty key when no
  // provided record names an attribute; otherwise, when the bound does not
  // fit, the matching pairs are counted until they are known to fit or not.
  const auto bytes_for = [](double ids, double records) {
    return 2.0 * (ids * sizeof(ItemId) + records * sizeof(RecordRun));
  };
  const double budget = static_cast<double>(memory_available());
  double own_items = 0;
  double their_items = 0;
  bool their_named = false;
  for (std::size_t i = 0; i < own.count; ++i) own_items += runs_[own.first + i].length;
  for (const std::size_t run : theirs) {
    const Record b = run_view(run);
    their_items += static_cast<double>(b.size());
    for (ItemId item : b) their_named = their_named || link_of(item) != kUnnamed;
  }
  const double bound = bytes_for(
      own_items * static_cast<double>(theirs.size()) + their_items * static_cast<double>(own.count),
      static_cast<double>(pairs));
  if (bound > budget) {
    double ids = 0;
    double records = 0;
    if (action.key.empty() && !their_named) {
      ids = own_items * static_cast<double>(theirs.size()) +
            their_items * static_cast<double>(own.count);
      records = static_cast<double>(pairs);
    } else {
      for (std::size_t i = 0; i < own.count && bytes_for(ids, records) <= budget; ++i) {
        const Record a = run_view(own.first + i);
        mark_attributes(a);
        for (const std::size_t run : theirs) {
          const Record b = run_view(run);
          if (!joinable(a, b, action.key)) continue;
          ids += static_cast<double>(a.size() + joined_tail(b, action.key, attributes, nullptr));
          records += 1;
          if (bytes_for(ids, records) > budget) break;
        }
      }
    }
    if (const double needed = bytes_for(ids, records); needed > budget) {
      return fail(CoreErr::out_of_memory(message("JOIN of ", own.count, " by ", theirs.size(),
                                                 " records needs at least ", gigabytes(needed))));
    }
  }

  // Built apart from ids_, which the record views read from meanwhile; run
  // i of the product ends where run i + 1 begins.
  Vec<ItemId> joined_ids;
  Vec<std::size_t> joined_ends;
  for (std::size_t i = 0; i < own.count; ++i) {
    const Record a = run_view(own.first + i);
    mark_attributes(a);
    for (const std::size_t run : theirs) {
      const Record b = run_view(run);
      if (!joinable(a, b, action.key)) continue;
      joined_ids.insert(joined_ids.end(), a.begin(), a.end());
      joined_tail(b, action.key, attributes, &joined_ids);
      joined_ends.push_back(joined_ids.size());
    }
  }
  if (joined_ends.empty()) {
    // No effect at all: the providers keep their records too, as a
    // diagnostic that says the action was skipped promises.
    return report("JOIN",
                  message("none of the ", pairs,
                          " record pairs satisfies the key/attribute conditions; the anchor keeps "
                          "its records"),
                  anchor);
  }
  if (joined_ends.size() > kMaxRecordsPerAnchor) {
    return fail(message("Too many records: JOIN would give one anchor ", joined_ends.size()));
  }
  if (Result<void> room = check_run_room(joined_ends.size(), joined_ids.size()); !room) {
    return room;
  }
  const auto base = static_cast<std::uint32_t>(ids_.size());
  ids_.insert(ids_.end(), joined_ids.begin(), joined_ids.end());
  entries_[anchor].first = static_cast<std::uint32_t>(runs_.size());
  entries_[anchor].count = static_cast<std::uint32_t>(joined_ends.size());
  std::uint32_t start = 0;
  for (const std::size_t end : joined_ends) {
    runs_.push_back(RecordRun{base + start, static_cast<std::uint32_t>(end) - start});
    start = static_cast<std::uint32_t>(end);
  }
  for (const std::uint32_t other : others) entries_[other].joined = true;
  return {};
}

}  // namespace pyvorlan
