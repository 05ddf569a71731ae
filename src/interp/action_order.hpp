// The order in which interpretation applies the action instances of a match.
#pragma once

#include <cstdint>

#include "interp/interpreter.hpp"
#include "semantics/semantics_core.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

// Positions in `semantics.actions`, grouped by operation — the string
// actions (FILL, PREFIX, SUFFIX together), then AVP, REC, CONCAT, JOIN —
// and within a group sorted stably by the anchor's cell: by (row, col) for
// row_first, (col, row) for column_first. Actions on one cell keep their
// derivation order.
Vec<std::uint32_t> sort_actions(const SemanticsCore& semantics, ActionApplicationStrategy order);

}  // namespace pyvorlan
