// WorkingState: what interpretation builds up while it applies the actions
// of one match — rewritten values and attribute names, the attributes that
// name items, the records anchored on cell items, which anchors were
// absorbed into others, and the diagnostics of actions without effect.
//
// Items are the units of data: a record is a list of ItemIds, and an
// attribute is attached to an item (a named item is an attribute-value
// pair whose value is the item's value). Records live in shared runs, so
// CONCAT and JOIN copy ids, never texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "semantics/diagnostic.hpp"
#include "semantics/item_id.hpp"
#include "semantics/semantics_core.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

using AttributeId = std::uint32_t;
using Record = std::span<const ItemId>;

class WorkingState {
 public:
  // An empty state over `semantics`, which must outlive it.
  WorkingState(const SemanticsCore& semantics, bool strict);

  // ---- the seven operations ----

  // Applies `action` with the items its providers supplied, in provider
  // order. Fails with the message of a violated formal precondition (or, in
  // strict mode, with the describe text of the first diagnostic).
  Result<void> apply(const ActionInst& action, std::span<const ItemId> provided);

  // ---- item strings and attributes ----

  // The current string: the value of a VALUE item, the attribute name of an
  // ATTRIBUTE item; "String ops require VALUE or ATTRIBUTE anchor, got:
  // AUXILIARY" for an auxiliary one.
  Result<SharedStr> get_val_or_attr(ItemId item) const;
  Result<void> set_val_or_attr(ItemId item, SharedStr text);

  // The item's value: its value override, or its own text for a VALUE item;
  // none otherwise.
  std::optional<SharedStr> value_of(ItemId item) const;

  // The id of an equal name, or the name appended with the next id.
  AttributeId intern_attr(const SharedStr& name);
  const SharedStr& attribute_name(AttributeId id) const noexcept;
  // The attribute that names the item, if any.
  std::optional<AttributeId> attribute_of(ItemId item) const noexcept;
  // Names the item with `attribute`.
  void link(ItemId item, AttributeId attribute);

  // The name of the first attribute that a second named item of `record`
  // carries again, or none.
  std::optional<SharedStr> duplicate_attribute_in(Record record) const;

  // ---- records ----

  // The cell items in the order in which they received their first record.
  std::span<const std::uint32_t> anchor_order() const noexcept;
  // Whether the cell item was absorbed by CONCAT or JOIN (it is then no
  // live record anchor).
  bool absorbed(std::uint32_t cell) const noexcept;
  // The records of a cell item: 0 for none, 1, or the size of its set.
  std::size_t record_count(std::uint32_t cell) const noexcept;
  Record record(std::uint32_t cell, std::size_t i) const noexcept;

  const Vec<Diagnostic>& diagnostics() const noexcept;
};

}  // namespace pyvorlan
