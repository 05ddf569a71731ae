// Translation of the pattern dialect users write into the syntax RE2 compiles.
//
// Users write Perl-like patterns in Unicode mode: \d, \s and \w (and their
// negations) mean the Unicode decimal digits, White_Space and word
// characters; named groups may be written (?<name>...) as well as
// (?P<name>...); the (?x) flag turns on free spacing. RE2 gives its
// shorthands ASCII meanings and knows neither (?<name> nor (?x), so every
// pattern passes through translate_regex before it is compiled. The
// translator also enforces the nesting limit: groups, bracketed classes and
// repetitions may nest at most kMaxRegexNesting deep.
//
// The translation never changes what a valid pattern means, and it leaves
// what it does not understand for RE2 to judge (a look-ahead, a
// back-reference or an unbalanced parenthesis comes back from RE2 as an
// error). The result is self-contained: a trailing backslash or an
// unterminated class is reported here, and an unterminated \Q is closed, so
// text appended after the translation (the anchors of a whole-text match)
// is never swallowed. Where a construct cannot be expressed in RE2 at all,
// it fails with a description instead of guessing.
#pragma once

#include <string_view>

#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

// How deep groups, bracketed classes and repetitions may nest in one
// pattern; a repetition counts as a level around what it repeats, so
// "(a*)" is two deep.
inline constexpr int kMaxRegexNesting = 250;

// The RE2 form of `pattern`, or a message error whose text is only the
// description of the problem (the caller quotes the pattern around it).
// Works in one left-to-right pass with an explicit stack, so a pattern of
// any nesting depth fails cleanly instead of exhausting the call stack.
Result<String> translate_regex(std::string_view pattern);

}  // namespace pyvorlan
