#include "interp/interpreter.hpp"

#include <utility>

#include "interp/action_order.hpp"
#include "interp/lookup_ahead.hpp"
#include "interp/recordset_assembly.hpp"
#include "semantics/item_index.hpp"
#include "semantics/provider_lookup.hpp"
#include "semantics/working_state.hpp"
#include "util/worker_pool.hpp"

namespace pyvorlan {
namespace {

// Fewer items are indexed in less time than a worker takes to wake.
constexpr std::size_t kItemsForTwoThreads = 1 << 16;

// Every action in its group's order, with its providers' items.
Result<void> apply_actions(std::span<const std::uint32_t> order, const SemanticsCore& semantics,
                           const LookupContext& lookup, WorkingState& state) {
  return apply_with_lookups(
      order, lookup, [&](std::uint32_t position, std::span<const ItemId> provided) {
        const ActionInst& action = semantics.actions[position];
        return state.apply(semantics.template_of(action), action.anchor, provided);
      });
}

// One default per schema attribute: the handler's answer, or none.
Result<Vec<std::optional<SharedStr>>> defaults_of(const InterpreterCfg& cfg,
                                                  const WorkingState& state,
                                                  const DerivedSchema& schema) {
  Vec<std::optional<SharedStr>> defaults(schema.attributes.size());
  if (!cfg.missing_value_handler) return defaults;
  for (std::size_t i = 0; i < schema.attributes.size(); ++i) {
    Result<std::optional<SharedStr>> answer = call_default_value(
        *cfg.missing_value_handler, state.attribute_name(schema.attributes[i]).view());
    if (!answer) return fail(std::move(answer.error()));
    defaults[i] = std::move(*answer);
  }
  return defaults;
}

// The records and diagnostics of the actions, before any transformation.
// Each stage's data goes as soon as the next has what it needs: the item
// index once the actions are applied, the working state once the records
// are built.
Result<Interpretation> records_of(const InterpreterCfg& cfg, const SemanticsCore& semantics,
                                  const SyntaxCore& table, HostTable host) {
  WorkingState state(semantics, cfg.strict);
  {
    // The index and the order of the actions are independent, and each
    // takes a pass over millions of entries in a large table.
    ItemIndex index;
    Vec<std::uint32_t> order;
    run_both(
        semantics.cell_items.size() >= kItemsForTwoThreads,
        [&] { index = ItemIndex::build(semantics.cell_items); },
        [&] { order = sort_actions(semantics, cfg.action_order); });
    const LookupContext lookup{semantics, index, FilterContext{table, host}};
    if (Result<void> applied = apply_actions(order, semantics, lookup, state); !applied) {
      return fail(std::move(applied.error()));
    }
  }
  Result<DerivedSchema> schema = derive_schema(state, cfg);
  if (!schema) return fail(std::move(schema.error()));
  Result<Vec<std::optional<SharedStr>>> defaults = defaults_of(cfg, state, *schema);
  if (!defaults) return fail(std::move(defaults.error()));
  Result<SharedRecordset> records = build_records(state, *schema, *defaults);
  if (!records) return fail(std::move(records.error()));
  return Interpretation{std::move(*records), state.take_diagnostics()};
}

}  // namespace

Result<Interpretation> interpret(const InterpreterCfg& cfg, const SemanticsCore& semantics,
                                 const SyntaxCore& table, HostTable host) {
  Result<Interpretation> interpretation = records_of(cfg, semantics, table, host);
  if (!interpretation) return interpretation;
  SharedRecordset& recordset = interpretation->recordset;
  for (const Transformation& transformation : cfg.transformations) {
    Result<SharedRecordset> next = apply_transformation(
        with_template(transformation, cfg.anonymous_attribute_template), std::move(recordset));
    if (!next) return fail(std::move(next.error()));
    recordset = std::move(*next);
  }
  return interpretation;
}

}  // namespace pyvorlan
