// AVP names a value item with an attribute; REC builds the record anchored
// on a value item from the items its providers supplied.
#include "semantics/working_state.hpp"
#include "util/message.hpp"

namespace pyvorlan {

Result<void> WorkingState::apply_avp(std::uint32_t anchor, std::span<const ItemId> provided) {
  const ItemId a = ItemId::cell(anchor);
  if (provided.empty()) return {};
  // The first AVP applied to an anchor wins.
  if (attribute_of(a)) return {};
  if (provided.size() != 1) {
    return fail(message("O_avp requires exactly 1 item, got: ", provided.size()));
  }
  std::optional<SharedStr> name = attribute_string_of(provided[0]);
  if (!name) return fail(message("No attribute for item: ", describe(provided[0])));
  if (!value_ptr(a)) return fail(message("No value for anchor: ", describe(a)));
  link(a, intern_attr(*name));
  return {};
}

Result<void> WorkingState::apply_rec(std::uint32_t anchor, std::span<const ItemId> provided) {
  const ItemId a = ItemId::cell(anchor);
  if (!value_ptr(a)) return {};
  if (record_count(anchor) != 0) return {};
  scratch_.clear();
  scratch_.reserve(provided.size() + 1);
  scratch_.push_back(a);
  for (ItemId item : provided) {
    // An attribute-value literal enters the record as a named item: its
    // constant is its value, its text the attribute.
    if (const CtxItem* literal = context_item(item); literal && literal->const_value) {
      set_override(item, Override::value, *literal->const_value);
      link_of(item) = intern_attr(literal->text);
    }
    scratch_.push_back(item);
  }
  if (Result<void> stored = store_single(anchor, scratch_); !stored) return stored;
  anchor_order_.push_back(anchor);
  return {};
}

}  // namespace pyvorlan
