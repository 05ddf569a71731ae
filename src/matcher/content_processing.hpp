// Content processing: turns the matched cells into items and action
// instances, executing each cell's content spec on the cell's text.
#pragma once

#include <cstdint>
#include <string_view>

#include "matcher/match_state.hpp"
#include "pattern/host_callable.hpp"
#include "semantics/semantics_core.hpp"
#include "syntax/syntax_core.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

// The semantics of a match, the caller's context items first. A missing
// compound delimiter is a content mismatch (CoreErr::Kind::content_mismatch),
// "Expected delimiter '-' not found in cell text at pos 4: '1234'"; predicate
// and extractor errors are returned as they are.
Result<SharedSemantics> construct_semantics(const MatchState& state, Vec<CtxItem> context_items,
                                            const SyntaxCore& table, HostTable host);

struct SpannedPiece {
  std::string_view text;
  std::uint32_t number = 0;
  std::uint32_t start = 0;  // byte offsets, base included
  std::uint32_t end = 0;
};

// `text` split at every occurrence of `delimiter` (non-empty), empty pieces
// kept; spans are offset by `base`, and base + text.size() must fit in 32
// bits (content processing refuses a cell text of 4 GiB or more first).
Vec<SpannedPiece> split_with_spans(std::string_view delimiter, std::string_view text,
                                   std::uint32_t base);

}  // namespace pyvorlan
