// One table's whole match: structure, apply_structure, content processing.
#pragma once

#include <optional>

#include "matcher/structural_matcher.hpp"
#include "semantics/semantics_core.hpp"
#include "syntax/syntax_core.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

// A match: the table with its new structure, and its semantics unless
// content processing found a mismatch.
struct MatchOutcome {
  std::optional<SharedSemantics> semantics;
};

// Matches `table` (restructured in place on a match), returning nullopt for
// no match. The table is the caller's own on the slow path, a copy on the
// fast path.
Result<std::optional<MatchOutcome>> match_core(const TablePattern& pattern, SyntaxCore& table,
                                               Vec<CtxItem> context_items,
                                               const MatchOptions& options);

}  // namespace pyvorlan
