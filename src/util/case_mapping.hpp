// Unicode default case conversion of UTF-8 text, for the upper- and
// lower-case string extractors.
//
// The mappings are the full ones of the root locale: one character may become
// several ("ß" becomes "SS"), and a capital sigma that ends a word lowers to
// the final form "ς". No language-specific rule applies (no Turkish dotless
// i), whatever the process's locale is.
#pragma once

#include <string_view>

#include "util/core_err.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

// Fails only for a text of 2 GiB or more, which the case-mapping library
// cannot take in one piece.
Result<SharedStr> to_upper_case(std::string_view text);
Result<SharedStr> to_lower_case(std::string_view text);

}  // namespace pyvorlan
