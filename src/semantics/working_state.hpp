// WorkingState: what interpretation builds up while it applies the actions
// of one match — rewritten values and attribute names, the attributes that
// name items, the records anchored on cell items, which anchors were
// absorbed into others, and the diagnostics of actions without effect.
//
// Items are the units of data: a record is a list of ItemIds, and an
// attribute is attached to an item (a named item is an attribute-value
// pair whose value is the item's value). Records live in shared runs, so
// CONCAT and JOIN copy ids, never texts.
//
// Every ItemId handed in must name an item of the semantics; apply() checks
// the ids it is given and refuses unknown ones, the accessors answer "none"
// for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "semantics/diagnostic.hpp"
#include "semantics/item_id.hpp"
#include "semantics/semantics_core.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"
#include "util/text_map.hpp"

namespace pyvorlan {

using AttributeId = std::uint32_t;
// A view of one record; it stays valid until the next apply().
using Record = std::span<const ItemId>;

class WorkingState {
 public:
  // An empty state over `semantics`, which must outlive it.
  WorkingState(const SemanticsCore& semantics, bool strict);

  // ---- the seven operations ----

  // Applies `action`, anchored on the cell item `anchor`, with the items its
  // providers supplied, in provider order. Fails with the message of a
  // violated formal precondition (or, in strict mode, with the describe
  // text of the first diagnostic).
  Result<void> apply(const ActionTemplate& action, std::uint32_t anchor,
                     std::span<const ItemId> provided);

  // ---- item strings and attributes ----

  // The current string: the value of a VALUE item, the attribute name of an
  // ATTRIBUTE item; "String ops require VALUE or ATTRIBUTE anchor, got:
  // AUXILIARY" for an auxiliary one.
  Result<SharedStr> get_val_or_attr(ItemId item) const;
  Result<void> set_val_or_attr(ItemId item, SharedStr text);

  // The item's value: its value override, or its own text for a VALUE item;
  // none otherwise.
  std::optional<SharedStr> value_of(ItemId item) const;
  // The same without a copy; null when the item has none. Valid until the
  // item's value override changes.
  const SharedStr* value_ptr(ItemId item) const noexcept;
  // The item's attribute name: its attribute override, or its own text for
  // an ATTRIBUTE item; none otherwise.
  std::optional<SharedStr> attribute_string_of(ItemId item) const;

  // The own texts of the items (never their overrides), in order, joined
  // with `delimiter`; "" for no items.
  String join_strings(std::span<const ItemId> items, std::string_view delimiter) const;

  // The id of an equal name, or the name appended with the next id.
  AttributeId intern_attr(const SharedStr& name);
  const SharedStr& attribute_name(AttributeId id) const noexcept;
  // The attribute that names the item, if any.
  std::optional<AttributeId> attribute_of(ItemId item) const noexcept;
  // Names the item with `attribute`.
  void link(ItemId item, AttributeId attribute);
  // A named item as its attribute and value; none for an unnamed item.
  std::optional<std::pair<AttributeId, SharedStr>> pair(ItemId item) const;

  // The name of the first attribute that a second named item of `record`
  // carries again, or none.
  std::optional<SharedStr> duplicate_attribute_in(Record record) const;

  // ---- record keys ----

  // None when records `a` and `b` agree on `key`, else the message of the
  // first disagreement.
  std::optional<String> key_mismatch(Record a, Record b, const RecordKey& key) const;
  // Appends `record` without the items at the key positions and without the
  // named items whose attribute name is a key name, order kept.
  void drop_k(Record record, const RecordKey& key, Vec<ItemId>& out) const;

  // ---- records ----

  // The cell items in the order in which they received their first record.
  std::span<const std::uint32_t> anchor_order() const noexcept;
  // Whether the cell item was absorbed by CONCAT or JOIN (it is then no
  // live record anchor).
  bool absorbed(std::uint32_t cell) const noexcept;
  bool concatenated(std::uint32_t cell) const noexcept;
  bool joined(std::uint32_t cell) const noexcept;
  // The records of a cell item: 0 for none, 1, or the size of its set.
  std::size_t record_count(std::uint32_t cell) const noexcept;
  Record record(std::uint32_t cell, std::size_t i) const noexcept;

  // The distinct cell items among `provided`, in order of first appearance,
  // other than `anchor`, that have a record and were not concatenated into
  // another anchor.
  Vec<std::uint32_t> others_with_records(std::uint32_t anchor,
                                         std::span<const ItemId> provided) const;

  const Vec<Diagnostic>& diagnostics() const noexcept;
  // Hands the diagnostics over to the caller, leaving none behind.
  Vec<Diagnostic> take_diagnostics() noexcept;

 private:
  static constexpr AttributeId kUnnamed = UINT32_MAX;

  // The state of one population of items (the cell items, the context
  // items): each item's attribute link, and the positions in overrides_ of
  // its rewritten value and attribute name. Tables have millions of items
  // and many interpretations rewrite none, so each array of override
  // positions is made with the first override of its kind.
  static constexpr std::uint32_t kNoOverride = UINT32_MAX;
  struct ItemStates {
    Vec<AttributeId> links;
    Vec<std::uint32_t> values;      // empty until a value is rewritten
    Vec<std::uint32_t> attributes;  // empty until an attribute name is rewritten

    explicit ItemStates(std::size_t items) : links(items, kUnnamed) {}
  };
  enum class Override { value, attribute };
  const ItemStates& states_of(ItemId item) const noexcept;
  ItemStates& states_of(ItemId item) noexcept;
  AttributeId& link_of(ItemId item) noexcept { return states_of(item).links[item.number()]; }
  AttributeId link_of(ItemId item) const noexcept { return states_of(item).links[item.number()]; }
  // The item's override of that kind, or null.
  const SharedStr* override_of(ItemId item, Override kind) const noexcept;
  // Sets the item's override of that kind to `text`.
  void set_override(ItemId item, Override kind, SharedStr text);
  // One record: `length` ids of ids_ from `start`. Tables make millions of
  // records, so positions are 32-bit: ids_ and runs_ never hold more than
  // 32 bits count (store_single and JOIN refuse beyond that).
  struct RecordRun {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
  };
  // The records of one cell item: `count` runs of runs_ from `first`. One
  // entry per cell item, so it is kept to 8 bytes; JOIN refuses to give an
  // anchor more than kMaxRecordsPerAnchor records.
  static constexpr std::uint32_t kMaxRecordsPerAnchor = (1u << 30) - 1;
  struct RecordEntry {
    std::uint32_t first = 0;
    std::uint32_t count : 30 = 0;
    std::uint32_t concatenated : 1 = 0;
    std::uint32_t joined : 1 = 0;
  };
  static_assert(sizeof(RecordEntry) == 8);

  // Stamps over a small index range, so that a set can be emptied in O(1)
  // by starting a new generation.
  class Marks {
   public:
    void clear(std::size_t size);
    void mark(std::size_t i) noexcept { stamps_[i] = generation_; }
    bool marked(std::size_t i) const noexcept { return stamps_[i] == generation_; }

   private:
    Vec<std::uint32_t> stamps_;
    std::uint32_t generation_ = 0;
  };

  bool known(ItemId item) const noexcept;
  const CtxItem* context_item(ItemId item) const noexcept;
  ItemType type_of(ItemId item) const noexcept;
  const SharedStr& own_text(ItemId item) const noexcept;
  std::optional<String> first_key_mismatch(Record a, Record b, const RecordKey& key,
                                           bool with_message) const;
  // The attribute ids of the key's names that are interned, ascending.
  Vec<AttributeId> key_attributes(const RecordKey& key) const;
  void drop_k(Record record, const RecordKey& key, std::span<const AttributeId> key_attributes,
              Vec<ItemId>* out, std::size_t& kept) const;
  String attribute_value_pair(ItemId item) const;

  // Stores `record` (copied) as the cell's single record; `record` must not
  // view ids_, which the copy may move.
  Result<void> store_single(std::uint32_t cell, Record record);
  // Fails unless `more_runs` runs and `more_ids` ids still fit in runs_ and ids_.
  Result<void> check_run_room(std::size_t more_runs, std::size_t more_ids) const;

  Result<void> report(std::string_view operation, String message, std::uint32_t anchor);
  Result<void> check_records(const ActionTemplate& action, std::uint32_t anchor,
                             std::span<const ItemId> provided, std::string_view operation);

  Result<void> apply_string_action(const ActionTemplate& action, std::uint32_t anchor,
                                   std::span<const ItemId> provided);
  Result<void> apply_avp(std::uint32_t anchor, std::span<const ItemId> provided);
  Result<void> apply_rec(std::uint32_t anchor, std::span<const ItemId> provided);
  Result<void> apply_concat(const ActionTemplate& action, std::uint32_t anchor,
                            std::span<const ItemId> provided);
  Result<void> apply_join(const ActionTemplate& action, std::uint32_t anchor,
                          std::span<const ItemId> provided);
  // Marks the attributes of `a` into a_attrs_ with their first values in
  // a_values_, for the pair tests of `a` that follow.
  void mark_attributes(Record a) const;
  // Whether records `a` (marked) and `b` may be joined: they agree on the
  // key, and every attribute both name has the same value in both.
  bool joinable(Record a, Record b, const RecordKey& key) const;
  // The part of `b` that a joined record takes after `a`: drop_k(b), less
  // the named items whose attribute occurred earlier in the joined record.
  // Appended to `out` when given; returns how many items that are.
  std::size_t joined_tail(Record b, const RecordKey& key,
                          std::span<const AttributeId> key_attributes, Vec<ItemId>* out) const;

  const SemanticsCore& semantics_;
  bool strict_;

  ItemStates cells_;
  ItemStates contexts_;
  Vec<SharedStr> overrides_;

  Vec<SharedStr> attribute_names_;
  TextMap<AttributeId> attribute_ids_;
  // The text interned last and its id.
  std::optional<std::pair<SharedStr, AttributeId>> last_interned_;

  Vec<ItemId> ids_;
  Vec<RecordRun> runs_;
  Vec<RecordEntry> entries_;  // one per cell item
  Vec<std::uint32_t> anchor_order_;

  Vec<Diagnostic> diagnostics_;

  // Scratch sets, kept to spare an allocation per record pair; the const
  // queries use them too, so they are mutable (a state is used by one
  // thread at a time).
  mutable Marks a_attrs_;
  mutable Vec<const SharedStr*> a_values_;
  mutable Marks tail_attrs_;
  mutable Marks cell_marks_;
  mutable Vec<ItemId> tail_scratch_;
  // Where CONCAT and REC build a record before it is stored.
  Vec<ItemId> scratch_;
};

// The lookups every pass over the records makes, once per item: inline.

inline bool WorkingState::known(ItemId item) const noexcept {
  return item.is_cell() ? item.number() < semantics_.cell_items.size()
                        : item.number() < semantics_.context_items.size();
}

inline ItemType WorkingState::type_of(ItemId item) const noexcept {
  return item.is_cell() ? semantics_.cell_items[item.number()].type
                        : semantics_.context_items[item.number()].type;
}

inline const SharedStr& WorkingState::own_text(ItemId item) const noexcept {
  return item.is_cell() ? semantics_.cell_items[item.number()].text.get()
                        : semantics_.context_items[item.number()].text;
}

inline const WorkingState::ItemStates& WorkingState::states_of(ItemId item) const noexcept {
  return item.is_cell() ? cells_ : contexts_;
}

inline WorkingState::ItemStates& WorkingState::states_of(ItemId item) noexcept {
  return item.is_cell() ? cells_ : contexts_;
}

inline const SharedStr* WorkingState::override_of(ItemId item, Override kind) const noexcept {
  const ItemStates& states = states_of(item);
  const Vec<std::uint32_t>& slots = kind == Override::value ? states.values : states.attributes;
  if (slots.empty() || slots[item.number()] == kNoOverride) return nullptr;
  return &overrides_[slots[item.number()]];
}

inline const SharedStr* WorkingState::value_ptr(ItemId item) const noexcept {
  if (const SharedStr* value = override_of(item, Override::value)) return value;
  if (type_of(item) == ItemType::value) return &own_text(item);
  return nullptr;
}

inline std::optional<AttributeId> WorkingState::attribute_of(ItemId item) const noexcept {
  if (!known(item)) return std::nullopt;
  const AttributeId link = link_of(item);
  if (link == kUnnamed) return std::nullopt;
  return link;
}

}  // namespace pyvorlan
