// The OPN parser: a token list to the syntax tree of a table text.
//
// A recursive-descent parser that checks form only. Where the grammar has
// alternatives it tries them in order and goes back to where an attempt
// began when the attempt fails; the error reported is that of the last
// alternative tried. Every error carries the position of the token it names.
//
// Parenthesised provider filters are the one construct that nests without a
// fixed bound; beyond kMaxFilterNesting levels parsing stops with a
// "nesting too deep" error at the offending "(" (no going-back point absorbs
// it), so no input can exhaust the stack. All other constructs are read in
// loops, and each going-back point re-reads only the construct it guards, so
// the time is linear in the length of the text.
#pragma once

#include <cstdint>
#include <string_view>

#include "opn/ast.hpp"
#include "opn/lexer/token.hpp"
#include "opn/opn_error.hpp"

namespace pyvorlan::opn {

inline constexpr std::uint32_t kMaxFilterNesting = 200;

// Parses a whole token list (ending with Eof) as a table text.
OpnResult<TableAst> parse(const TokenList& tokens);

// Lexes and parses `text`.
OpnResult<TableAst> parse_text(std::string_view text);

}  // namespace pyvorlan::opn
