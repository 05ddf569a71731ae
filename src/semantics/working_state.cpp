// The working state's storage: per-item overrides and links, the attribute
// table, the record runs, the diagnostics, and the dispatch of one action to
// its operation. The operations themselves live in string_operations.cpp,
// record_operations.cpp and record_combination.cpp.
#include "semantics/working_state.hpp"

#include <algorithm>

#include "util/message.hpp"

namespace pyvorlan {

namespace {

constexpr std::string_view kAuxiliaryString =
    "String ops require VALUE or ATTRIBUTE anchor, got: AUXILIARY";

}  // namespace

void WorkingState::Marks::clear(std::size_t size) {
  if (stamps_.size() < size) stamps_.resize(size, 0);
  if (++generation_ == 0) {
    // The generations went round: old stamps could now pass for new ones.
    std::ranges::fill(stamps_, 0);
    generation_ = 1;
  }
}

WorkingState::WorkingState(const SemanticsCore& semantics, bool strict)
    : semantics_(semantics),
      strict_(strict),
      cells_(semantics.cell_items.size()),
      contexts_(semantics.context_items.size()),
      entries_(semantics.cell_items.size()) {
  // Room for the records REC will store, an anchor and one item per
  // provider each, so that millions of records do not grow their arrays by
  // doubling: a doubling copies them and holds both copies at once. Room
  // that goes unused is never touched, so it costs address space only.
  std::size_t records = 0;
  std::size_t ids = 0;
  for (const ActionInst& action : semantics.actions) {
    const ActionTemplate& action_template = semantics.template_of(action);
    if (action_template.operation != OperationType::rec) continue;
    ++records;
    ids += 1 + action_template.providers.size();
  }
  ids_.reserve(ids);
  runs_.reserve(records);
  anchor_order_.reserve(records);
}

// ---- items ----

const CtxItem* WorkingState::context_item(ItemId item) const noexcept {
  return item.is_context() ? &semantics_.context_items[item.number()] : nullptr;
}

Result<SharedStr> WorkingState::get_val_or_attr(ItemId item) const {
  if (!known(item)) return fail(message("Unknown item: ", describe(item)));
  switch (type_of(item)) {
    case ItemType::value:
      if (std::optional<SharedStr> value = value_of(item)) return *std::move(value);
      return fail(message("No value for: ", describe(item)));
    case ItemType::attribute:
      if (std::optional<SharedStr> name = attribute_string_of(item)) return *std::move(name);
      return fail(message("No attribute for: ", describe(item)));
    case ItemType::auxiliary:
      break;
  }
  return fail(kAuxiliaryString);
}

Result<void> WorkingState::set_val_or_attr(ItemId item, SharedStr text) {
  if (!known(item)) return fail(message("Unknown item: ", describe(item)));
  switch (type_of(item)) {
    case ItemType::value:
      set_override(item, Override::value, std::move(text));
      return {};
    case ItemType::attribute:
      set_override(item, Override::attribute, std::move(text));
      return {};
    case ItemType::auxiliary:
      break;
  }
  return fail(kAuxiliaryString);
}

void WorkingState::set_override(ItemId item, Override kind, SharedStr text) {
  ItemStates& states = states_of(item);
  Vec<std::uint32_t>& slots = kind == Override::value ? states.values : states.attributes;
  if (slots.empty()) slots.assign(states.links.size(), kNoOverride);
  std::uint32_t& slot = slots[item.number()];
  if (slot != kNoOverride) {
    overrides_[slot] = std::move(text);
    return;
  }
  overrides_.push_back(std::move(text));
  slot = static_cast<std::uint32_t>(overrides_.size() - 1);
}

std::optional<SharedStr> WorkingState::value_of(ItemId item) const {
  if (!known(item)) return std::nullopt;
  if (const SharedStr* value = value_ptr(item)) return *value;
  return std::nullopt;
}

std::optional<SharedStr> WorkingState::attribute_string_of(ItemId item) const {
  if (!known(item)) return std::nullopt;
  if (const SharedStr* name = override_of(item, Override::attribute)) return *name;
  if (type_of(item) == ItemType::attribute) return own_text(item);
  return std::nullopt;
}

// ---- attributes ----

AttributeId WorkingState::intern_attr(const SharedStr& name) {
  // A run of AVP actions usually names its anchors from one and the same
  // text (a header cell, a literal): that text is recognised without
  // hashing it again.
  if (last_interned_ && name.same_as(last_interned_->first)) return last_interned_->second;
  AttributeId id = 0;
  if (auto found = attribute_ids_.find(name.view()); found != attribute_ids_.end()) {
    id = found->second;
  } else {
    id = static_cast<AttributeId>(attribute_names_.size());
    attribute_names_.push_back(name);
    attribute_ids_.emplace(name, id);
  }
  last_interned_.emplace(name, id);
  return id;
}

const SharedStr& WorkingState::attribute_name(AttributeId id) const noexcept {
  static const SharedStr kNoName;
  return id < attribute_names_.size() ? attribute_names_[id] : kNoName;
}

void WorkingState::link(ItemId item, AttributeId attribute) {
  if (known(item) && attribute < attribute_names_.size()) link_of(item) = attribute;
}

std::optional<std::pair<AttributeId, SharedStr>> WorkingState::pair(ItemId item) const {
  const std::optional<AttributeId> attribute = attribute_of(item);
  if (!attribute) return std::nullopt;
  // Only items with a value are ever linked, so a named item has one; an
  // empty text stands in should that ever not hold.
  const SharedStr* value = value_ptr(item);
  return std::pair{*attribute, value ? *value : SharedStr()};
}

// ---- records ----

std::span<const std::uint32_t> WorkingState::anchor_order() const noexcept {
  return anchor_order_;
}

bool WorkingState::absorbed(std::uint32_t cell) const noexcept {
  return concatenated(cell) || joined(cell);
}

bool WorkingState::concatenated(std::uint32_t cell) const noexcept {
  return cell < entries_.size() && entries_[cell].concatenated;
}

bool WorkingState::joined(std::uint32_t cell) const noexcept {
  return cell < entries_.size() && entries_[cell].joined;
}

std::size_t WorkingState::record_count(std::uint32_t cell) const noexcept {
  return cell < entries_.size() ? entries_[cell].count : 0;
}

Record WorkingState::record(std::uint32_t cell, std::size_t i) const noexcept {
  if (i >= record_count(cell)) return {};
  const RecordRun& run = runs_[entries_[cell].first + i];
  return Record(ids_.data() + run.start, run.length);
}

Result<void> WorkingState::check_run_room(std::size_t more_runs, std::size_t more_ids) const {
  if (more_runs > UINT32_MAX - std::min<std::size_t>(runs_.size(), UINT32_MAX) ||
      more_ids > UINT32_MAX - std::min<std::size_t>(ids_.size(), UINT32_MAX)) {
    return fail("Too many records: their positions must fit in 32 bits");
  }
  return {};
}

Result<void> WorkingState::store_single(std::uint32_t cell, Record record) {
  if (Result<void> room = check_run_room(1, record.size()); !room) return room;
  const auto start = static_cast<std::uint32_t>(ids_.size());
  ids_.insert(ids_.end(), record.begin(), record.end());
  entries_[cell].first = static_cast<std::uint32_t>(runs_.size());
  entries_[cell].count = 1;
  runs_.push_back(RecordRun{start, static_cast<std::uint32_t>(record.size())});
  return {};
}

// ---- diagnostics ----

const Vec<Diagnostic>& WorkingState::diagnostics() const noexcept {
  return diagnostics_;
}

Vec<Diagnostic> WorkingState::take_diagnostics() noexcept {
  return std::exchange(diagnostics_, Vec<Diagnostic>());
}

Result<void> WorkingState::report(std::string_view operation, String text, std::uint32_t anchor) {
  diagnostics_.push_back(Diagnostic{SharedStr(operation), SharedStr(text), anchor});
  if (strict_) return fail(describe(diagnostics_.back(), semantics_.cell_items[anchor]));
  return {};
}

// ---- dispatch ----

Result<void> WorkingState::apply(const ActionTemplate& action, std::uint32_t anchor,
                                 std::span<const ItemId> provided) {
  if (anchor >= semantics_.cell_items.size()) {
    return fail(message("Unknown anchor item: ", describe(ItemId::cell(anchor))));
  }
  for (ItemId item : provided) {
    if (!known(item)) return fail(message("Unknown provided item: ", describe(item)));
  }
  switch (action.operation) {
    case OperationType::fill:
    case OperationType::prefix:
    case OperationType::suffix:
      return apply_string_action(action, anchor, provided);
    case OperationType::avp:
      return apply_avp(anchor, provided);
    case OperationType::rec:
      return apply_rec(anchor, provided);
    case OperationType::concat:
      return apply_concat(action, anchor, provided);
    case OperationType::join:
      return apply_join(action, anchor, provided);
  }
  return fail("unknown operation");
}

}  // namespace pyvorlan
