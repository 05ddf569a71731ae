// Action traces: what every action instance of a match would take, for a
// view that shows a user what a pattern did to a table.
//
// For each action instance, in derivation order, the trace holds its
// operation, its anchor and, provider by provider, the items that provider
// supplies — looked up exactly as interpretation looks them up — or the
// error that ends the lookup. Provided items do not depend on the working
// state (filters see item texts as matched, not as rewritten), so one
// lookup per provider against the semantics shows what interpretation
// used. Unlike interpretation, a failing provider does not stop the trace:
// the error is kept in its place and the next provider is looked up.
#pragma once

#include <cstdint>
#include <optional>

#include "pattern/action.hpp"
#include "pattern/item_filter.hpp"
#include "semantics/item_id.hpp"
#include "semantics/semantics_core.hpp"
#include "syntax/syntax_core.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

struct ProviderTrace {
  // A context literal's provider (it supplies context items); otherwise a
  // provider that searches the cell items.
  bool context = false;
  // What the provider supplied, in its order; empty after an error.
  Vec<ItemId> items;
  // The anchor check, a context rule or a filter that failed the lookup.
  std::optional<CoreErr> error;
};

struct ActionTrace {
  OperationType operation = OperationType::fill;
  std::uint32_t anchor = 0;  // the id of the anchor cell item
  bool inherited = false;
  Vec<ProviderTrace> providers;  // one per provider, in the action's order
};

// One trace per entry of `semantics.actions`, in that order. `table` is the
// matched table whose structure the filters read, `host` its host object
// (null for none); a filter that calls the host needs the caller to allow
// that, as interpretation does.
Vec<ActionTrace> trace_actions(const SemanticsCore& semantics, const SyntaxCore& table,
                               HostTable host);

}  // namespace pyvorlan
