// The structural matcher: whether a table has the layout a table pattern
// describes, and which part of the table each pattern element covers.
//
// A depth-first search with greedy repetition and give-back, the same
// sequence algorithm at the four levels (subtables, rows, subrows, cells).
// The table is only read while matching; apply_structure is the one step
// that writes the found subtables and subrows into it.
#pragma once

#include <cstdint>
#include <optional>

#include "matcher/match_state.hpp"
#include "pattern/content_spec.hpp"
#include "pattern/host_callable.hpp"
#include "pattern/table_pattern.hpp"
#include "syntax/syntax_core.hpp"
#include "util/core_err.hpp"

namespace pyvorlan {

struct MatchOptions {
  // The host object that owns the table, for predicates that call back
  // into the host; null when matching a copy without the lock.
  HostTable host = nullptr;
  // Remember sub-searches that failed and skip them when they come again.
  // The outcome of "the rest of a sequence from element i at position p"
  // (at the subrow and cell levels also keyed by the row) depends on
  // nothing else, so this changes no result; it is off where host
  // callbacks run, whose calls users observe.
  bool memoize = false;
};

// The match state when `table` matches `pattern`, nullopt when it does not,
// or the error a predicate test returned.
Result<std::optional<MatchState>> syntax_match(const TablePattern& pattern, const SyntaxCore& table,
                                               const MatchOptions& options);

// What one run of the search did, for tests and benchmarks that compare
// how much work a pattern costs with and without the failure memo.
struct MatchStats {
  // Repetitions tried at every level, failed ones included.
  std::uint64_t repetitions = 0;
  // Sub-searches skipped because they had failed before.
  std::uint64_t memo_hits = 0;
};

// The same, counting the work into `stats`.
Result<std::optional<MatchState>> syntax_match(const TablePattern& pattern, const SyntaxCore& table,
                                               const MatchOptions& options, MatchStats& stats);

// True when every cell of the row's cell list (its subrows in list order)
// satisfies `condition`, or there is no condition; the first false cell
// ends the test, and so does the first error.
Result<bool> row_satisfies(const SyntaxCore& table, std::uint32_t row,
                           const std::optional<CellPredicate>& condition, HostTable host);

// The directive a content spec gives the cell at (row, col): conditional
// specs resolved by testing their conditions on the cell; VAL for a
// compound spec.
Result<ItemDerivationDirective> resolve_idd(const ContentSpec& spec, const SyntaxCore& table,
                                            std::uint32_t row, std::uint32_t col, HostTable host);

// The partitions `table` has once the matched subtables and subrows are
// written into it; the table itself is only read.
Result<Partitions> matched_partitions(const SyntaxCore& table, const MatchState& state);

// Writes the matched subtables and subrows into `table`.
Result<void> apply_structure(SyntaxCore& table, const MatchState& state);

}  // namespace pyvorlan
