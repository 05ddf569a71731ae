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

BatchOutcome match_batch(const TablePattern& pattern, std::span<SyntaxCore> tables,
                         const Vec<CtxItem>& context_items, std::size_t processors) {
  BatchOutcome batch;
  batch.outcomes.resize(tables.size(), std::optional<MatchOutcome>());
  const MatchOptions options{.host = nullptr, .memoize = true};
  batch.worker_failure = run_in_chunks(tables.size(), processors, [&](std::size_t i) {
    batch.outcomes[i] = match_core(pattern, tables[i], context_items, options);
  });
  return batch;
}

}  // namespace pyvorlan
