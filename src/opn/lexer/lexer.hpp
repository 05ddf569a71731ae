// The OPN lexer: an OPN text to its token list.
//
// The text is UTF-8 (it comes from a Python str, so it holds no lone
// surrogate); positions count characters, not bytes. Lexing stops at the
// first error, which carries the position of the offending character or of
// the start of the offending token.
#pragma once

#include <string_view>

#include "opn/lexer/token.hpp"
#include "opn/opn_error.hpp"

namespace pyvorlan::opn {

OpnResult<TokenList> tokenize(std::string_view text);

}  // namespace pyvorlan::opn
