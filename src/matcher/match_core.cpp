#include "matcher/match_core.hpp"

#include <utility>

#include "matcher/batch_match.hpp"
#include "matcher/content_processing.hpp"

namespace pyvorlan {

namespace {

// Content processing of a matched table. A cell whose text lacks a delimiter
// its content spec needs does not match: the outcome then has no semantics,
// and the structure found stands all the same.
Result<MatchOutcome> content_of(const MatchState& state, Vec<CtxItem> context_items,
                                const SyntaxCore& table, HostTable host) {
  Result<SharedSemantics> semantics =
      construct_semantics(state, std::move(context_items), table, host);
  if (semantics) return MatchOutcome{std::move(*semantics)};
  if (semantics.error().kind() == CoreErr::Kind::content_mismatch) return MatchOutcome{};
  return fail(std::move(semantics.error()));
}

}  // namespace

Result<std::optional<MatchOutcome>> match_core(const TablePattern& pattern, SyntaxCore& table,
                                               Vec<CtxItem> context_items,
                                               const MatchOptions& options) {
  Result<std::optional<MatchState>> state = syntax_match(pattern, table, options);
  if (!state) return fail(std::move(state.error()));
  if (!*state) return std::nullopt;
  // Written before content processing, whose host callbacks may look at
  // the table's new cut.
  if (Result<void> applied = apply_structure(table, **state); !applied) {
    return fail(std::move(applied.error()));
  }
  return content_of(**state, std::move(context_items), table, options.host);
}

Result<std::optional<DetachedMatch>> match_detached(const TablePattern& pattern,
                                                    const SyntaxCore& table,
                                                    Vec<CtxItem> context_items) {
  const MatchOptions options{.host = nullptr, .memoize = true};
  Result<std::optional<MatchState>> state = syntax_match(pattern, table, options);
  if (!state) return fail(std::move(state.error()));
  if (!*state) return std::nullopt;
  Result<Partitions> structure = matched_partitions(table, **state);
  if (!structure) return fail(std::move(structure.error()));
  // Content processing reads cells only, and no host code looks at the
  // table meanwhile, so the new cut need not be in the table yet.
  Result<MatchOutcome> outcome = content_of(**state, std::move(context_items), table, nullptr);
  if (!outcome) return fail(std::move(outcome.error()));
  return DetachedMatch{std::move(*outcome), std::move(*structure)};
}

BatchOutcome match_batch(const TablePattern& pattern, std::span<const SyntaxCore* const> tables,
                         const Vec<CtxItem>& context_items, std::size_t processors) {
  BatchOutcome batch;
  batch.outcomes.resize(tables.size(), std::optional<DetachedMatch>());
  batch.worker_failure = run_in_chunks(tables.size(), processors, [&](std::size_t i) {
    batch.outcomes[i] = match_detached(pattern, *tables[i], context_items);
  });
  return batch;
}

}  // namespace pyvorlan
