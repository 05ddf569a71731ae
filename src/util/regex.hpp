// The regex helpers of the core: whole-text matching, replacement, splitting.
//
// Patterns are compiled only here, through one process-wide cache, so a bad
// pattern is reported where it is first used: every helper fails with
// "Invalid regex '<pattern>': <description>".
#pragma once

#include <string_view>
#include <vector>

#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

// True when the whole of `text` matches `pattern`, compiled anchored as
// "^(?:" pattern ")$" (the text an error message quotes; see
// cached_whole_regex). "$" is the very end, so a final "\n" must match too.
// Finding the cached pattern allocates nothing, so a predicate tested on
// every cell of a table costs a lookup and a search per cell.
Result<bool> full_match(std::string_view pattern, std::string_view text);

// Every non-overlapping match of `pattern` in `text` replaced by the
// expansion of `replacement`: "$n" inserts group n (greedy digits; missing
// groups insert nothing), a backslash makes the next character literal (a
// trailing one is dropped), any other "$" is literal.
Result<String> replace_all(std::string_view pattern, std::string_view replacement,
                           std::string_view text);

// The pieces of `text` between the matches of `pattern`; empty pieces are
// kept. The pieces view `text`.
Result<Vec<std::string_view>> split_regex(std::string_view pattern, std::string_view text);

}  // namespace pyvorlan
