#include "matcher/match_core.hpp"

#include <utility>

#include "matcher/batch_match.hpp"
#include "matcher/content_processing.hpp"

namespace pyvorlan {

Result<std::optional<MatchOutcome>> match_core(const TablePattern& pattern, SyntaxCore& table,
                                               Vec<CtxItem> context_items,
                                               const MatchOptions& options) {
  Result<std::optional<MatchState>> state = syntax_match(pattern, table, options);
  if (!state) return fail(std::move(state.error()));
  if (!*state) return std::nullopt;
  if (Result<void> applied = apply_structure(table, **state); !applied) {
    return fail(std::move(applied.error()));
  }
  Result<SharedSemantics> semantics =
      construct_semantics(**state, std::move(context_items), table, options.host);
  if (semantics) return MatchOutcome{std::move(*semantics)};
  // A cell whose text lacks a delimiter its content spec needs does not
  // match; the structure found stays written all the same.
  if (semantics.error().kind() == CoreErr::Kind::content_mismatch) return MatchOutcome{};
  return fail(std::move(semantics.error()));
}

Result<std::optional<CopyMatch>> match_copy(const TablePattern& pattern, const SyntaxCore& table,
                                            Vec<CtxItem> context_items) {
  SyntaxCore copy = table;
  Result<std::optional<MatchOutcome>> outcome = match_core(
      pattern, copy, std::move(context_items), MatchOptions{.host = nullptr, .memoize = true});
  if (!outcome) return fail(std::move(outcome.error()));
  if (!*outcome) return std::nullopt;
  // Matching rewrites only how the table is cut; the cells of the copy are
  // those of the table, so the partitions are all the table needs.
  return CopyMatch{std::move(**outcome), std::move(copy).take_partitions()};
}

BatchOutcome match_batch(const TablePattern& pattern, std::span<const SyntaxCore* const> tables,
                         const Vec<CtxItem>& context_items, std::size_t processors) {
  BatchOutcome batch;
  batch.outcomes.resize(tables.size(), std::optional<CopyMatch>());
  batch.worker_failure = run_in_chunks(tables.size(), processors, [&](std::size_t i) {
    batch.outcomes[i] = match_copy(pattern, *tables[i], context_items);
  });
  return batch;
}

}  // namespace pyvorlan
