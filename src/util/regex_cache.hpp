// The one place patterns are compiled: a process-wide cache from the exact
// pattern text to its compiled, immutable RE2 expression.
//
// A pattern is translated (see regex_dialect.hpp) and compiled once, on
// first use, and shared by every later use on any thread; RE2 expressions
// are safe to search concurrently. Entries are never evicted. A pattern that
// fails is not remembered, so every use of it fails again with the same
// message: "Invalid regex '<pattern>': <description>", where <pattern> is
// the text the caller passed (before translation).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "util/core_err.hpp"

namespace re2 {
class RE2;
}

namespace pyvorlan {

// The most memory one compiled pattern may take; RE2 refuses to compile a
// pattern whose program would need more.
inline constexpr std::int64_t kMaxCompiledRegexBytes = 10 * 1024 * 1024;

using CompiledRegex = std::shared_ptr<const re2::RE2>;

// The compiled form of `pattern` (the cache key, compared byte for byte, and
// the text an error message quotes).
Result<CompiledRegex> cached_regex(std::string_view pattern);

// The compiled form of "^(?:" pattern ")$", for whole-text matching; that
// anchored text is what an error message quotes. The user's pattern is
// translated on its own before the anchors are put around it, so that a
// free-spacing comment or a \Q running to the end of the pattern ends there
// instead of swallowing the anchors, and the anchoring group does not count
// against the nesting limit. These entries are kept apart from those of
// cached_regex: the same anchored text passed to cached_regex is read as a
// plain pattern, comments and all.
Result<CompiledRegex> cached_whole_regex(std::string_view pattern);

}  // namespace pyvorlan
