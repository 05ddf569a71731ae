// One table's whole match: structure, apply_structure, content processing.
#pragma once

#include <optional>
#include <span>

#include "matcher/structural_matcher.hpp"
#include "semantics/semantics_core.hpp"
#include "syntax/syntax_core.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

// A match: its semantics, unless content processing found a mismatch.
struct MatchOutcome {
  std::optional<SharedSemantics> semantics;
};

// Matches `table` (restructured in place on a match), returning nullopt for
// no match: the slow path, whose host callbacks see the table itself.
Result<std::optional<MatchOutcome>> match_core(const TablePattern& pattern, SyntaxCore& table,
                                               Vec<CtxItem> context_items,
                                               const MatchOptions& options);

// A match made without writing the table: the outcome, and the subtables
// and subrows found, for the caller to write into the table.
struct DetachedMatch {
  MatchOutcome outcome;
  Partitions structure;
};

// The fast path: matches `table` without changing it, so that it can run
// with the interpreter lock released. Only the partitions are copied, never
// the cells; `table` is only read, and must not change meanwhile. The
// pattern must call no host code.
Result<std::optional<DetachedMatch>> match_detached(const TablePattern& pattern,
                                                    const SyntaxCore& table,
                                                    Vec<CtxItem> context_items);

// The outcomes of matching many tables at once, in input order, or the
// description of a failure that ended a worker abnormally.
struct BatchOutcome {
  Vec<Result<std::optional<DetachedMatch>>> outcomes;
  std::optional<String> worker_failure;
};

// match_detached on each of `tables`, shared out over up to `processors` worker
// threads, each table with its own copy of `context_items`.
BatchOutcome match_batch(const TablePattern& pattern, std::span<const SyntaxCore* const> tables,
                         const Vec<CtxItem>& context_items, std::size_t processors);

}  // namespace pyvorlan
