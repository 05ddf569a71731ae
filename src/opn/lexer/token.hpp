// Tokens of the OPN language.
//
// A token list ends with exactly one Eof token. Tokens are kept small (a
// long text has millions of them): the texts of Str and FragmentId tokens
// live once in the list's text table and a token holds an index into it; an
// Int token holds its value, which the lexer keeps within 0..2147483647.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/memory.hpp"

namespace pyvorlan::opn {

// The token kinds; the enumerator names are the names shown in parser
// messages ("found Comma").
enum class Tok : std::uint8_t {
  Plus,
  Minus,
  Caret,
  Mult,
  Amp,
  LParen,
  RParen,
  LCurly,
  RCurly,
  LSquare,
  RSquare,
  LAngle,
  RAngle,
  Colon,
  Comma,
  Question,
  VBar,
  Excl,
  Tilda,
  DoublePeriod,
  Dot,
  Assign,
  Arrow,
  Hash,
  At,
  Int,
  Str,
  FragmentId,
  KwAttr,
  KwVal,
  KwAux,
  KwSkip,
  KwFill,
  KwPrefix,
  KwSuffix,
  KwAvp,
  KwRec,
  KwConcat,
  KwJoin,
  KwLt,
  KwRt,
  KwAv,
  KwBw,
  KwRow,
  KwCol,
  KwSr,
  KwSc,
  KwSt,
  KwNcl,
  KwCl,
  KwStr,
  KwExt,
  KwBlank,
  KwNorm,
  KwAnch,
  KwSplit,
  KwSubstr,
  KwRepl,
  KwUc,
  KwLc,
  KwTrim,
  KwR,
  KwC,
  KwP,
  Eof,
};

inline constexpr std::size_t kTokKinds = static_cast<std::size_t>(Tok::Eof) + 1;

// The kind's name ("LSquare", "KwVal", "Eof").
std::string_view tok_name(Tok kind) noexcept;

// Long texts have millions of tokens, so a token is kept to 16 bytes: its
// position is 32-bit, which holds for every text the lexer accepts (fewer
// than 2^32 - 1 bytes, so fewer than 2^32 lines or characters in a line).
struct Token {
  std::uint32_t line = 1;  // 1-based
  std::uint32_t col = 0;   // 0-based, in characters
  // Int: the value; Str and FragmentId: the index of the text in the list's
  // text table; otherwise 0.
  std::uint32_t value = 0;
  Tok kind = Tok::Eof;
};

static_assert(sizeof(Token) == 16);

struct TokenList {
  Vec<Token> tokens;  // never empty once lexed: the last one is Eof
  Vec<String> texts;  // the values of Str and FragmentId tokens

  const String& text(const Token& token) const { return texts[token.value]; }
  std::int64_t int_value(const Token& token) const { return token.value; }
};

// How a token is shown in parser messages: its kind name, and for the three
// kinds with a value that value in parentheses: Int(12), Str("a b"),
// FragmentId("hdr"). Texts are written in double quotes with a backslash
// before a double quote or backslash and control characters escaped.
String debug_text(const TokenList& list, const Token& token);

// A text in double quotes, escaped as in debug_text.
String quoted_debug(std::string_view text);

}  // namespace pyvorlan::opn
