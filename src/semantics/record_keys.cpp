// What CONCAT and JOIN ask of records: whether two records agree on a key
// K (its positions, then its attribute names), a record without its key
// items, and the first attribute that a record names twice.
#include <algorithm>

#include "semantics/working_state.hpp"
#include "util/message.hpp"

namespace pyvorlan {

namespace {

// Two null texts count as equal, a null and a non-null never do, and two present texts are
// compared by content.
bool same_text(const SharedStr* a, const SharedStr* b) noexcept {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

}  // namespace

// Returns the first attribute met a second time, in record order; unnamed items are skipped. It
// clears and reuses tail_attrs_, the marks joined_tail also uses, so neither call's marks survive
// the other.
std::optional<SharedStr> WorkingState::duplicate_attribute_in(Record record) const {
  tail_attrs_.clear(attribute_names_.size());
  for (ItemId item : record) {
    const std::optional<AttributeId> attribute = attribute_of(item);
    if (!attribute) continue;
    if (tail_attrs_.marked(*attribute)) return attribute_names_[*attribute];
    tail_attrs_.mark(*attribute);
  }
  return std::nullopt;
}

// A missing value prints as empty text, and attribute_name gives an empty name for an id outside
// the attribute table.
String WorkingState::attribute_value_pair(ItemId item) const {
  const SharedStr* value = value_ptr(item);
  return message("AttributeValuePair[attribute=", attribute_name(link_of(item)).view(),
                 ", value=", value ? value->view() : std::string_view(), "]");
}

// Always builds the message, so every mismatch CONCAT reports carries readable text.
std::optional<String> WorkingState::key_mismatch(Record a, Record b, const RecordKey& key) const {
  return first_key_mismatch(a, b, key, true);
}

// JOIN tests every record pair and most pairs of an equi-join disagree, so
// it asks without the message: an empty text then marks the mismatch.
std::optional<String> WorkingState::first_key_mismatch(Record a, Record b, const RecordKey& key,
                                                       bool with_message) const {
  // Positions are checked against the shorter record: for records of 3 and 5 items only positions
  // 0 to 2 pass, and position 3 is a mismatch even though one record has it.
  const std::size_t shorter = std::min(a.size(), b.size());
  for (const std::int64_t k : key.positions()) {
    if (k < 0 || static_cast<std::uint64_t>(k) >= shorter) {
      return !with_message ? String()
                           : message("key position ", k, " is beyond the end of a record");
    }
    const ItemId x = a[static_cast<std::size_t>(k)];
    const ItemId y = b[static_cast<std::size_t>(k)];
    const std::optional<AttributeId> named_x = attribute_of(x);
    const std::optional<AttributeId> named_y = attribute_of(y);
    // A key position must hold two named items or two unnamed ones.
    if (named_x.has_value() != named_y.has_value()) {
      return !with_message ? String()
                           : message("key position ", k, " mixes a named and an unnamed item");
    }
    const SharedStr* value_x = value_ptr(x);
    const SharedStr* value_y = value_ptr(y);
    // Named items must agree on both the attribute and its value; unnamed ones on their value
    // alone.
    if (named_x) {
      if (*named_x != *named_y || !same_text(value_x, value_y)) {
        return !with_message ? String()
                             : message("key position ", k, " differs: ", attribute_value_pair(x),
                                       " vs ", attribute_value_pair(y));
      }
    } else if (!same_text(value_x, value_y)) {
      return !with_message ? String()
                           : message("key position ", k, " differs: '",
                                     value_x ? value_x->view() : std::string_view("null"), "' vs '",
                                     value_y ? value_y->view() : std::string_view("null"), "'");
    }
  }
  // Each key name must be carried by both records, and only the first item carrying it in each
  // record is compared. A name never interned is missing from both, so it always mismatches.
  for (const SharedStr& name : key.names()) {
    std::optional<ItemId> in_a;
    std::optional<ItemId> in_b;
    if (auto found = attribute_ids_.find(name.view()); found != attribute_ids_.end()) {
      const auto carries = [&](ItemId item) { return link_of(item) == found->second; };
      if (auto it = std::ranges::find_if(a, carries); it != a.end()) in_a = *it;
      if (auto it = std::ranges::find_if(b, carries); it != b.end()) in_b = *it;
    }
    if (!in_a || !in_b) {
      return !with_message ? String()
                           : message("key attribute '", name.view(), "' is missing in a record");
    }
    if (!same_text(value_ptr(*in_a), value_ptr(*in_b))) {
      return !with_message ? String()
                           : message("key attribute '", name.view(),
                                     "' differs: ", attribute_value_pair(*in_a), " vs ",
                                     attribute_value_pair(*in_b));
    }
  }
  return std::nullopt;
}

// Sorted so that drop_k can test each item with a binary search.
Vec<AttributeId> WorkingState::key_attributes(const RecordKey& key) const {
  Vec<AttributeId> attributes;
  for (const SharedStr& name : key.names()) {
    // A name never interned names no item, so it removes nothing.
    if (auto found = attribute_ids_.find(name.view()); found != attribute_ids_.end()) {
      attributes.push_back(found->second);
    }
  }
  std::ranges::sort(attributes);
  return attributes;
}

// Appends to out and adds to kept, never resetting either; with out null it only counts. The one
// forward cursor finds a position only when positions are listed in ascending order, and negative
// ones are passed over. Example: positions {1} on [x0, x1, x2] keeps x0 and x2, adding 2 to kept.
void WorkingState::drop_k(Record record, const RecordKey& key,
                          std::span<const AttributeId> key_attributes, Vec<ItemId>* out,
                          std::size_t& kept) const {
  const Vec<std::int64_t>& positions = key.positions();
  auto position = positions.begin();
  for (std::size_t i = 0; i < record.size(); ++i) {
    while (position != positions.end() && *position < static_cast<std::int64_t>(i)) ++position;
    if (position != positions.end() && *position == static_cast<std::int64_t>(i)) continue;
    // With no key names, no item can be dropped by attribute, so the lookup is skipped.
    if (!key_attributes.empty()) {
      const AttributeId link = link_of(record[i]);
      if (link != kUnnamed && std::ranges::binary_search(key_attributes, link)) continue;
    }
    if (out != nullptr) out->push_back(record[i]);
    ++kept;
  }
}

// Recomputes the key's attribute list on every call.
void WorkingState::drop_k(Record record, const RecordKey& key, Vec<ItemId>& out) const {
  const Vec<AttributeId> attributes = key_attributes(key);
  std::size_t kept = 0;
  drop_k(record, key, attributes, &out, kept);
}

}  // namespace pyvorlan
