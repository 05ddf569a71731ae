// The OPN lexer: token kinds and values, positions in characters, and the
// lexical errors with their positions.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <ostream>
#include <string_view>

#include "case_name.hpp"
#include "opn/lexer/lexer.hpp"
#include "opn_error_case.hpp"
#include "printable.hpp"
#include "util/memory.hpp"

namespace pyvorlan::opn {
namespace {

using namespace std::string_literals;
using test_support::CaseName;
using test_support::escaped;

// The tokens as their parser debug texts, separated by spaces.
String shown(const TokenList& list) {
  // Joins the tokens' debug texts with single spaces. The trailing Eof token that tokenize appends
  // is included, so even an empty text shows "Eof".
  String out;
  for (const Token& token : list.tokens) {
    if (!out.empty()) out += ' ';
    out += debug_text(list, token);
  }
  return out;
}

// One lexing case: `name` becomes the test name through CaseName, `text` is lexed, and `tokens` is
// the expected output of `shown`.
struct KindCase {
  std::string_view name;
  std::string_view text;
  std::string_view tokens;
};

// Lets gtest print the parameter of a failing case. The text is escaped so that control characters
// and NULs stay readable.
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << "'" << std::string_view(escaped(c.text)) << "'";
}

class LexKinds : public testing::TestWithParam<KindCase> {};

// On failure only, the streamed message reads `error()`, and that is the case where the result
// holds one.
TEST_P(LexKinds, GivesTheTokens) {
  const KindCase& c = GetParam();
  const OpnResult<TokenList> lexed = tokenize(c.text);
  ASSERT_TRUE(lexed) << lexed.error().message;
  EXPECT_EQ(shown(*lexed), c.tokens);
}

// Some cases here: a lone `_` is KwSkip, and a word run ends at a digit or an underscore ("R2",
// "r_c"). "..." is read greedily from the left as DoublePeriod then Dot. A string keeps its own
// kind of quote by doubling it, or by a preceding backtick. Leading zeros are dropped from the
// value. 2147483647 is the largest accepted integer.
INSTANTIATE_TEST_SUITE_P(
    Cases, LexKinds,
    testing::Values(
        KindCase{"Empty", "", "Eof"},
        KindCase{"OnlySeparatorsAndComments", " \t\r\n// note\n//x\r  // end", "Eof"},
        KindCase{"CommentAlone", "// note", "Eof"},
        KindCase{"ByteOrderMarkAnywhere", "\xEF\xBB\xBFVAL\xEF\xBB\xBF ATTR\xEF\xBB\xBF",
                 "KwVal KwAttr Eof"},
        KindCase{"CommentEndsAtCarriageReturn", "VAL// x\rATTR", "KwVal KwAttr Eof"},
        KindCase{"SingleCharacters", "+^*&(){}[]<>:,?|!~=#@_",
                 "Plus Caret Mult Amp LParen RParen LCurly RCurly LSquare RSquare LAngle "
                 "RAngle Colon Comma Question VBar Excl Tilda Assign Hash At KwSkip Eof"},
        KindCase{"ArrowIsOneToken", "->", "Arrow Eof"},
        KindCase{"MinusThenAngle", "- >", "Minus RAngle Eof"},
        KindCase{"MinusAlone", "-^", "Minus Caret Eof"},
        KindCase{"ThreeDots", "...", "DoublePeriod Dot Eof"},
        KindCase{"DotAlone", ". .", "Dot Dot Eof"},
        KindCase{"KeywordsUpper",
                 "ATTR VAL AUX SKIP FILL PREFIX SUFFIX AVP REC CONCAT JOIN LT RT AV BW ROW COL "
                 "SR SC ST NCL CL STR EXT BLANK NORM ANCH SPLIT SUBSTR REPL UC LC TRIM R C P",
                 "KwAttr KwVal KwAux KwSkip KwFill KwPrefix KwSuffix KwAvp KwRec KwConcat "
                 "KwJoin KwLt KwRt KwAv KwBw KwRow KwCol KwSr KwSc KwSt KwNcl KwCl KwStr KwExt "
                 "KwBlank KwNorm KwAnch KwSplit KwSubstr KwRepl KwUc KwLc KwTrim KwR KwC KwP Eof"},
        KindCase{"KeywordsAnyCase", "val Val vAL concat Substr r c p",
                 "KwVal KwVal KwVal KwConcat KwSubstr KwR KwC KwP Eof"},
        KindCase{"RowIsAKeyword", "row", "KwRow Eof"},
        KindCase{"DigitsEndAWord", "R2", "KwR Int(2) Eof"},
        KindCase{"UnderscoreEndsAWord", "r_c", "KwR KwSkip KwC Eof"},
        KindCase{"IntegerLimit", "2147483647", "Int(2147483647) Eof"},
        KindCase{"LeadingZeros", "007 0", "Int(7) Int(0) Eof"},
        KindCase{"SignIsSeparate", "-1 +2", "Minus Int(1) Plus Int(2) Eof"},
        KindCase{"FragmentId", "$hdr_1x $A", "FragmentId(\"hdr_1x\") FragmentId(\"A\") Eof"},
        KindCase{"FragmentIdsBackToBack", "$a$b", "FragmentId(\"a\") FragmentId(\"b\") Eof"},
        KindCase{"SingleQuoted", "'a b'", "Str(\"a b\") Eof"},
        KindCase{"EmptyStrings", "'' \"\"", "Str(\"\") Str(\"\") Eof"},
        KindCase{"DoubledSingleQuote", "'it''s'", "Str(\"it's\") Eof"},
        KindCase{"DoubledDoubleQuote", "\"say \"\"hi\"\"\"", "Str(\"say \\\"hi\\\"\") Eof"},
        KindCase{"OtherQuoteNeedsNoEscape", "\"it's\" 'a\"b'", "Str(\"it's\") Str(\"a\\\"b\") Eof"},
        KindCase{"BacktickKeepsQuote", "'a`'b'", "Str(\"a`'b\") Eof"},
        KindCase{"BacktickKeepsOtherQuote", "'a`\"b'", "Str(\"a`\\\"b\") Eof"},
        KindCase{"BacktickInDoubleQuotes", "\"`\"\"", "Str(\"`\\\"\") Eof"},
        KindCase{"BacktickAlone", "'a`b'", "Str(\"a`b\") Eof"},
        KindCase{"BacktickQuoteThenDoubled", "'`'''' ]", "Str(\"`''\") RSquare Eof"},
        KindCase{"BackslashIsPlain", "'a\\'", "Str(\"a\\\\\") Eof"},
        KindCase{"LineBreakInString", "'a\nb'", "Str(\"a\\nb\") Eof"},
        KindCase{"TypographicQuotes", "\u201Ca'\"b\u201D", "Str(\"a'\\\"b\") Eof"},
        KindCase{"TypographicEndsAtDoublePrime", "\u201Cx\u2033 \u201C\u201D",
                 "Str(\"x\") Str(\"\") Eof"}),
    CaseName());

// A typographic literal has no escape: a second closing mark after it is a
// stray character, not part of the value.
TEST(LexKindsExtra, StrayClosingQuoteIsUnrecognised) {
  // Columns count characters. The opening mark is column 0, `a` column 1 and the first closing
  // mark column 2, so the stray second one is reported at column 3 even though each mark is
  // several bytes.
  const OpnResult<TokenList> lexed = tokenize("\u201Ca\u201D\u201D");
  ASSERT_FALSE(lexed);
  EXPECT_EQ(lexed.error().message, "token recognition error at: '\u201D'");
  EXPECT_EQ(lexed.error().col, 3);
}

// The token list grows by the density read so far; a text that turns
// dense after a sparse start must still keep every token, in place.
TEST(LexGrowth, SparseThenDenseTextKeepsEveryToken) {
  // Each sparse line holds one bracket padded with spaces, so the first part yields few tokens per
  // byte. The dense part then packs one token per byte. An estimate taken from the sparse part
  // would be far too small for the rest.
  constexpr std::size_t kSparse = 20'000;
  constexpr std::size_t kDense = 200'000;
  String text;
  for (std::size_t i = 0; i < kSparse; ++i) text += "[                              \n";
  text += String(kDense, '[');
  const OpnResult<TokenList> lexed = tokenize(text);
  ASSERT_TRUE(lexed) << lexed.error().message;
  // Every bracket is kept, plus the Eof token.
  ASSERT_EQ(lexed->tokens.size(), kSparse + kDense + 1);
  // Lines start at 1, so the last sparse bracket (index kSparse - 1) sits on line kSparse.
  EXPECT_EQ(lexed->tokens[kSparse - 1].line, kSparse);
  const Token& last = lexed->tokens[kSparse + kDense - 1];
  EXPECT_EQ(last.kind, Tok::LSquare);
  // The dense run follows the last newline, on line kSparse + 1. Columns start at 0, so its last
  // bracket is at kDense - 1.
  EXPECT_EQ(last.line, kSparse + 1);
  EXPECT_EQ(last.col, kDense - 1);
  EXPECT_EQ(lexed->tokens.back().kind, Tok::Eof);
}

// Token positions are 32-bit, so a text of 2^32 - 1 bytes (which could
// hold 2^32 lines) is refused before any of it is read: its pages are
// reserved, never touched.
TEST(LexLimits, TextOfFourGibibytesLessOneIsRefused) {
  // 2^32 - 1 is the smallest length the lexer must refuse; the message below accepts at most one
  // byte less.
  constexpr std::size_t kBytes = (std::size_t{1} << 32) - 1;
  // Anonymous, read-only and MAP_NORESERVE: only address space is taken. The lexer has to refuse
  // the text from its length alone, because reading it would fault in pages.
  void* pages =
      mmap(nullptr, kBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // Skips rather than fails where that much address space cannot be mapped.
  if (pages == MAP_FAILED) GTEST_SKIP() << "no room to map 4 GiB of address space";
  const OpnResult<TokenList> lexed =
      tokenize(std::string_view(static_cast<const char*>(pages), kBytes));
  // Unmapped before the assertions, so an ASSERT that returns early does not leave 4 GiB mapped.
  munmap(pages, kBytes);
  ASSERT_FALSE(lexed);
  EXPECT_EQ(lexed.error().message,
            "text too long: 4294967295 bytes, at most 4294967294 are accepted");
}

TEST(LexValues, NulAndNonBmpCharactersStayInStrings) {
  // The `s` suffix makes std::string literals, so the embedded NUL is part of the text instead of
  // ending it. The expected tokens are the quoted string, the typographic string and Eof.
  const OpnResult<TokenList> lexed = tokenize("'a\0b\U0001F600' \u201C\U0001F600\u201D"s);
  ASSERT_TRUE(lexed) << lexed.error().message;
  ASSERT_EQ(lexed->tokens.size(), 3u);
  // Compared as std::string_view against an `s` literal so the NUL and the bytes after it take
  // part in the comparison.
  EXPECT_EQ(std::string_view(lexed->text(lexed->tokens[0])), "a\0b\U0001F600"s);
  EXPECT_EQ(lexed->text(lexed->tokens[1]), "\U0001F600");
  // The debug text writes the NUL as `\0` and leaves the non-BMP character as it is.
  EXPECT_EQ(debug_text(*lexed, lexed->tokens[0]), "Str(\"a\\0b\U0001F600\")");
}

// Holds the text as std::string so that a case built with `s` can keep a NUL.
struct PositionCase {
  std::string_view name;
  std::string text;
  // (line, col) of every token, Eof included.
  Vec<std::pair<std::int64_t, std::int64_t>> positions;
};

void PrintTo(const PositionCase& c, std::ostream* os) {
  *os << "'" << std::string_view(escaped(c.text)) << "'";
}

class LexPositions : public testing::TestWithParam<PositionCase> {};

// Collects the (line, col) of every token in order, Eof included, and compares the whole list.
TEST_P(LexPositions, CountCharacters) {
  const PositionCase& c = GetParam();
  const OpnResult<TokenList> lexed = tokenize(c.text);
  ASSERT_TRUE(lexed) << lexed.error().message;
  Vec<std::pair<std::int64_t, std::int64_t>> positions;
  for (const Token& token : lexed->tokens) positions.emplace_back(token.line, token.col);
  EXPECT_EQ(positions, c.positions);
}

// Traced examples. In "VAL\n  ATTR", ATTR is at (2, 2) and Eof at (2, 6). "\r\t" counts two
// columns, so VAL starts at column 2. The four-character string "'éx€'"-style literal ends at
// column 3, so `]` is at column 5. A doubled quote counts as two columns: "'a''b'" is six columns,
// so `]` is at 7. "->..R" gives Arrow at 0, DoublePeriod at 2, KwR at 4 and Eof at 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, LexPositions,
    testing::Values(
        PositionCase{"EmptyText", "", {{1, 0}}},
        PositionCase{"EofAfterLastCharacter", "VAL  ", {{1, 0}, {1, 5}}},
        PositionCase{"LineFeedResetsColumn", "VAL\n  ATTR", {{1, 0}, {2, 2}, {2, 6}}},
        PositionCase{"CarriageReturnAndTabAreColumns", "\r\tVAL", {{1, 2}, {1, 5}}},
        PositionCase{"CrLfIsOneLine", "[\r\n]", {{1, 0}, {2, 0}, {2, 1}}},
        PositionCase{"ByteOrderMarkIsAColumn", "\xEF\xBB\xBFVAL", {{1, 1}, {1, 4}}},
        PositionCase{
            "MultiByteCharactersAreOneColumn", "'\u00E9\u20AC' ]", {{1, 0}, {1, 5}, {1, 6}}},
        PositionCase{"NonBmpCharacterIsOneColumn", "'\U0001F600' VAL", {{1, 0}, {1, 4}, {1, 7}}},
        PositionCase{"NulInStringIsOneColumn", "'a\0b' VAL"s, {{1, 0}, {1, 6}, {1, 9}}},
        PositionCase{"LineBreakInsideString", "'a\nbc' VAL", {{1, 0}, {2, 4}, {2, 7}}},
        PositionCase{"DoubledQuotesCountTwice", "'a''b' ]", {{1, 0}, {1, 7}, {1, 8}}},
        PositionCase{"CommentSkipped", "[ // x\n]", {{1, 0}, {2, 0}, {2, 1}}},
        PositionCase{"TwoCharacterTokens", "->..R", {{1, 0}, {1, 2}, {1, 4}, {1, 5}}}),
    CaseName());

// ErrorCase holds a case name, the text, and the expected message, line and column.
class LexErrors : public testing::TestWithParam<ErrorCase> {};

// The first error ends lexing: no tokens are returned, and the error's position is compared
// exactly.
TEST_P(LexErrors, StopWithMessageAtPosition) {
  const ErrorCase& c = GetParam();
  const OpnResult<TokenList> lexed = tokenize(c.text);
  ASSERT_FALSE(lexed);
  EXPECT_EQ(std::string_view(lexed.error().message), c.message);
  EXPECT_EQ(lexed.error().line, c.line);
  EXPECT_EQ(lexed.error().col, c.col);
}

// An unknown word is reported as its whole run of letters, which ends at an underscore or digit as
// in "a_b" → 'a'. Positions are in characters: after the three-character string the stray
// character is at column 3. An out-of-range integer echoes its digits as written, leading zeros
// included. An unclosed string is reported at its opening quote, both in the message and in the
// position.
INSTANTIATE_TEST_SUITE_P(
    Cases, LexErrors,
    testing::Values(
        ErrorCase{"UnknownWord", "x", "token recognition error at: 'x'", 1, 0},
        ErrorCase{"UnknownWordAfterLineBreak", "[\n  x", "token recognition error at: 'x'", 2, 2},
        ErrorCase{"WordIsWholeRun", "VAL rows", "token recognition error at: 'rows'", 1, 4},
        ErrorCase{"WordEndsAtUnderscore", "a_b", "token recognition error at: 'a'", 1, 0},
        ErrorCase{"WordEndsAtDigit", "ab1", "token recognition error at: 'ab'", 1, 0},
        ErrorCase{"LongWordKeepsCase", "Blanked", "token recognition error at: 'Blanked'", 1, 0},
        ErrorCase{"SingleSlash", "/", "token recognition error at: '/'", 1, 0},
        ErrorCase{"SlashThenSpace", "VAL / /", "token recognition error at: '/'", 1, 4},
        ErrorCase{"Percent", "[ [ VAL ] ] %", "token recognition error at: '%'", 1, 12},
        ErrorCase{"Semicolon", ";", "token recognition error at: ';'", 1, 0},
        ErrorCase{"Backslash", "\\", "token recognition error at: '\\'", 1, 0},
        ErrorCase{"BacktickOutsideString", "`'", "token recognition error at: '`'", 1, 0},
        ErrorCase{"NonAsciiLetter", "[\u00E9", "token recognition error at: '\u00E9'", 1, 1},
        ErrorCase{"NonAsciiDigit", "\u0663", "token recognition error at: '\u0663'", 1, 0},
        ErrorCase{"NonBmpCharacter", "'\U0001F600'\U0001F600",
                  "token recognition error at: '\U0001F600'", 1, 3},
        ErrorCase{"NulOutsideString", "[\0"s, "token recognition error at: '\0'"s, 1, 1},
        ErrorCase{"DollarAlone", "$", "token recognition error at: '$'", 1, 0},
        ErrorCase{"DollarThenDigit", "VAL $1", "token recognition error at: '$'", 1, 4},
        ErrorCase{"DollarThenUnderscore", "$_a", "token recognition error at: '$'", 1, 0},
        ErrorCase{"IntegerTooLarge", "[ 2147483648",
                  "Invalid integer literal 2147483648: out of int range", 1, 2},
        ErrorCase{"IntegerFarTooLarge", "99999999999999999999",
                  "Invalid integer literal 99999999999999999999: out of int range", 1, 0},
        ErrorCase{"IntegerDigitsAsWritten", "0002147483648",
                  "Invalid integer literal 0002147483648: out of int range", 1, 0},
        ErrorCase{"UnclosedSingleQuote", "VAL\n  'abc", "unclosed string literal starting at 2:2",
                  2, 2},
        ErrorCase{"UnclosedDoubleQuote", "\"a'", "unclosed string literal starting at 1:0", 1, 0},
        ErrorCase{"UnclosedAfterDoubledQuote", "'a''", "unclosed string literal starting at 1:0", 1,
                  0},
        ErrorCase{"UnclosedAfterBacktickQuote", "'a`'", "unclosed string literal starting at 1:0",
                  1, 0},
        ErrorCase{"UnclosedTypographic", "[ \u201Cab\"'", "unclosed string literal starting at 1:2",
                  1, 2},
        ErrorCase{"StrayRightQuote", "\u201D", "token recognition error at: '\u201D'", 1, 0}),
    CaseName());

// A run of 100,000 nines is far past any integer type. It must come back as the range error, with
// the whole run echoed in the message.
TEST(LexErrorsExtra, HugeDigitRunIsReportedNotOverflowed) {
  const std::string digits(100000, '9');
  const OpnResult<TokenList> lexed = tokenize(digits);
  ASSERT_FALSE(lexed);
  EXPECT_EQ(std::string_view(lexed.error().message),
            std::string("Invalid integer literal ") + digits + ": out of int range");
}

// One case for `quoted_debug`: the raw text and its expected quoted rendering.
struct DebugCase {
  std::string_view name;
  std::string text;
  std::string_view shown;
};

void PrintTo(const DebugCase& c, std::ostream* os) {
  *os << "'" << std::string_view(escaped(c.text)) << "'";
}

// Checks `quoted_debug` on its own, apart from tokens.
class QuotedDebug : public testing::TestWithParam<DebugCase> {};

// The text is used as given, not lexed.
TEST_P(QuotedDebug, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted_debug(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedDebug,
    testing::Values(DebugCase{"Plain", "a b", "\"a b\""},
                    DebugCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                    DebugCase{"SingleQuoteKept", "it's", "\"it's\""},
                    DebugCase{"NamedControls", "\n\r\t\0"s, "\"\\n\\r\\t\\0\""},
                    DebugCase{"OtherControls", "\x01\x1F\x7F\u0085",
                              "\"\\u{1}\\u{1f}\\u{7f}\\u{85}\""},
                    DebugCase{"NonAsciiKept", "\u00E9\U0001F600", "\"\u00E9\U0001F600\""}),
    CaseName());

}  // namespace
}  // namespace pyvorlan::opn
