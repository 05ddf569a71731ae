/*
 * Builds one trace per action instance by running each of its template's providers through
 * provide_into, against an item index and lookup context built once for all of them. A provider
 * that fails keeps its error in place of items, and the loop goes on to the next provider and
 * action.
 */
#include "interp/action_trace.hpp"

#include <utility>
#include <variant>

#include "semantics/item_index.hpp"
#include "semantics/provider_lookup.hpp"

namespace pyvorlan {

Vec<ActionTrace> trace_actions(const SemanticsCore& semantics, const SyntaxCore& table,
                               HostTable host) {
  // The same index and lookup context as an interpretation builds, so that
  // each lookup below is the one interpretation makes for the action.
  const ItemIndex index = ItemIndex::build(semantics.cell_items);
  const LookupContext lookup{semantics, index, FilterContext{table, host}};
  Vec<ActionTrace> traces;
  traces.reserve(semantics.actions.size());
  for (const ActionInst& action : semantics.actions) {
    // The reserve above covers every action, so this reference stays valid while the trace is
    // filled in.
    ActionTrace& trace = traces.emplace_back();
    const ActionTemplate& template_ = semantics.template_of(action);
    trace.operation = template_.operation;
    trace.anchor = action.anchor;
    trace.inherited = template_.inherited;
    trace.providers.reserve(template_.providers.size());
    for (const ProviderInst& provider : template_.providers) {
      ProviderTrace& supplied = trace.providers.emplace_back();
      supplied.context = std::holds_alternative<ContextProviderInst>(provider);
      if (Result<void> found = provide_into(provider, action.anchor, lookup, supplied.items);
          !found) {
        // Items appended before the failure are dropped, so a provider with an error always shows
        // none.
        supplied.items.clear();
        supplied.error = std::move(found.error());
      }
    }
  }
  return traces;
}

}  // namespace pyvorlan
