#include "interp/recordset_assembly.hpp"

#include <algorithm>
#include <cstdint>
#include <ranges>

#include "semantics/item_id.hpp"

namespace pyvorlan {
namespace {

constexpr std::string_view kInconsistent = "Working state is not recordset-consistent";

// The anchors whose records reach the output, in anchor order: a view of
// the anchor order, which holds millions of anchors, not a copy of it.
auto live_anchors(const WorkingState& state) {
  return state.anchor_order() |
         std::views::filter([&state](std::uint32_t anchor) { return !state.absorbed(anchor); });
}

// The attribute every named live anchor carries (none when none is named);
// fails when two differ or a record names one attribute twice.
Result<std::optional<AttributeId>> common_anchor_attribute(const WorkingState& state) {
  std::optional<AttributeId> common;
  for (std::uint32_t anchor : live_anchors(state)) {
    if (const auto attribute = state.attribute_of(ItemId::cell(anchor))) {
      if (common && *common != *attribute) return fail(CoreErr(kInconsistent));
      common = attribute;
    }
    for (std::size_t i = 0; i < state.record_count(anchor); ++i) {
      if (state.duplicate_attribute_in(state.record(anchor, i))) {
        return fail(CoreErr(kInconsistent));
      }
    }
  }
  return common;
}

// Collects the schema's attributes in first-visit order and names the
// anonymous items of each record position.
class SchemaBuilder {
 public:
  SchemaBuilder(WorkingState& state, const InterpreterCfg& cfg, AttributeId anchor_attribute)
      : state_(state), cfg_(cfg) {
    add(anchor_attribute);
  }

  // The item at `position` (1 and above) of a record.
  void visit(ItemId item, std::size_t position) {
    if (const auto attribute = state_.attribute_of(item)) {
      add(*attribute);
      return;
    }
    const AttributeId anonymous = anonymous_at(position);
    add(anonymous);
    // An item without a value has nothing to put under the attribute.
    if (state_.value_ptr(item) != nullptr) state_.link(item, anonymous);
  }

  Vec<AttributeId> take() && { return std::move(attributes_); }

 private:
  void add(AttributeId attribute) {
    if (attribute >= in_schema_.size()) in_schema_.resize(std::size_t{attribute} + 1, false);
    if (in_schema_[attribute]) return;
    in_schema_[attribute] = true;
    attributes_.push_back(attribute);
  }

  // The anonymous attribute of a record position, interned once and shared
  // by every record.
  AttributeId anonymous_at(std::size_t position) {
    if (position >= by_position_.size()) by_position_.resize(position + 1);
    std::optional<AttributeId>& known = by_position_[position];
    if (!known) {
      known = state_.intern_attr(
          anonymous_attribute(cfg_.anonymous_attribute_template.view(), position + 1));
    }
    return *known;
  }

  WorkingState& state_;
  const InterpreterCfg& cfg_;
  Vec<AttributeId> attributes_;
  Vec<bool> in_schema_;
  Vec<std::optional<AttributeId>> by_position_;
};

void visit_record_first(const WorkingState& state, SchemaBuilder& builder) {
  for (std::uint32_t anchor : live_anchors(state)) {
    for (std::size_t i = 0; i < state.record_count(anchor); ++i) {
      const Record record = state.record(anchor, i);
      for (std::size_t p = 1; p < record.size(); ++p) builder.visit(record[p], p);
    }
  }
}

// Position by position, each time over the records still long enough, in
// anchor and record order. Records drop out of the working list as they
// end, so the whole walk costs the number of items visited, however uneven
// the record lengths.
void visit_position_first(const WorkingState& state, SchemaBuilder& builder) {
  Vec<Record> active;
  for (std::uint32_t anchor : live_anchors(state)) {
    for (std::size_t i = 0; i < state.record_count(anchor); ++i) {
      const Record record = state.record(anchor, i);
      if (record.size() > 1) active.push_back(record);
    }
  }
  for (std::size_t p = 1; !active.empty(); ++p) {
    for (const Record& record : active) builder.visit(record[p], p);
    std::erase_if(active, [p](const Record& record) { return record.size() <= p + 1; });
  }
}

}  // namespace

Result<DerivedSchema> derive_schema(WorkingState& state, const InterpreterCfg& cfg) {
  DerivedSchema derived;
  Result<std::optional<AttributeId>> common = common_anchor_attribute(state);
  if (!common) return fail(std::move(common.error()));
  const AttributeId anchor_attribute =
      common->has_value()
          ? **common
          : state.intern_attr(anonymous_attribute(cfg.anonymous_attribute_template.view(), 1));
  // Every unnamed anchor with a value goes under the anchors' attribute,
  // also when other anchors are named: its value would be lost otherwise.
  for (std::uint32_t anchor : live_anchors(state)) {
    const ItemId id = ItemId::cell(anchor);
    if (!state.attribute_of(id) && state.value_ptr(id) != nullptr) state.link(id, anchor_attribute);
  }
  SchemaBuilder builder(state, cfg, anchor_attribute);
  if (cfg.strategy == SchemaConstructionStrategy::record_first) {
    visit_record_first(state, builder);
  } else {
    visit_position_first(state, builder);
  }
  derived.attributes = std::move(builder).take();
  return derived;
}

Result<SharedRecordset> build_records(const WorkingState& state, const DerivedSchema& derived,
                                      std::span<const std::optional<SharedStr>> defaults) {
  const std::size_t width = derived.attributes.size();
  Vec<SharedStr> names;
  names.reserve(width);
  // The schema column of each attribute id; attributes outside the schema
  // have none.
  constexpr std::size_t kNoColumn = SIZE_MAX;
  Vec<std::size_t> column_of;
  for (std::size_t column = 0; column < width; ++column) {
    const AttributeId attribute = derived.attributes[column];
    names.push_back(state.attribute_name(attribute));
    if (attribute >= column_of.size()) column_of.resize(std::size_t{attribute} + 1, kNoColumn);
    column_of[attribute] = column;
  }
  std::size_t count = 0;
  for (std::uint32_t anchor : live_anchors(state)) count += state.record_count(anchor);
  if (Result<void> fits = RecordsetCore::check_size(count, width); !fits) return fail(fits.error());

  // Interned names are distinct texts, so the schema needs no check.
  RecordsetCore records =
      RecordsetCore::with_capacity(Schema::assume_unique(std::move(names)), count);
  // The values of one record by schema column, as pointers: each text is
  // copied once, into the recordset.
  Vec<const SharedStr*> values(width);
  for (std::uint32_t anchor : live_anchors(state)) {
    for (std::size_t i = 0; i < state.record_count(anchor); ++i) {
      for (std::size_t column = 0; column < width; ++column) {
        values[column] = defaults[column] ? &*defaults[column] : nullptr;
      }
      for (ItemId item : state.record(anchor, i)) {
        const auto attribute = state.attribute_of(item);
        if (!attribute || *attribute >= column_of.size()) continue;
        const std::size_t column = column_of[*attribute];
        if (column != kNoColumn) values[column] = state.value_ptr(item);
      }
      for (const SharedStr* value : values) {
        records.push_value(value ? RecordsetCore::Value(*value) : std::nullopt);
      }
      if (Result<void> ended = records.end_record(); !ended) return fail(ended.error());
    }
  }
  return std::move(records).share();
}

}  // namespace pyvorlan
