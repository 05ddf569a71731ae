// Plain text helpers shared by extractors, the matcher and transformations.
// Both work on UTF-8 and never fail.
#pragma once

#include <string_view>
#include <vector>

#include "util/memory.hpp"

namespace pyvorlan {

// The pieces of `text` between the non-overlapping occurrences of
// `delimiter`, scanned left to right; empty pieces are kept, and a text
// without the delimiter gives one piece. The pieces view `text`. An empty
// delimiter matches before every character and at the end ("ab" gives
// "", "a", "b", "").
Vec<std::string_view> split_literal(std::string_view delimiter, std::string_view text);

// Number of pieces split_literal would return, without building them.
std::size_t count_literal_pieces(std::string_view delimiter, std::string_view text);

// `text` trimmed of blank characters at both ends, with every run of ASCII
// whitespace (U+0009-U+000D, U+0020) inside collapsed to one space. Other
// blank characters inside the text are kept as they are.
String norm_whitespace(std::string_view text);

}  // namespace pyvorlan
