// Literal splitting and whitespace normalisation.
#include <gtest/gtest.h>

#include <ostream>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "printable.hpp"
#include "util/text.hpp"

namespace pyvorlan {
namespace {

using Pieces = Vec<std::string_view>;

struct SplitCase {
  std::string_view name;
  std::string_view delimiter;
  std::string_view text;
  Pieces pieces;
};

using test_support::CaseName;
using test_support::escaped;

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << "'" << std::string_view(escaped(c.delimiter)) << "' in '"
      << std::string_view(escaped(c.text)) << "'";
}

class SplitLiteral : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitLiteral, GivesPiecesAndTheirCount) {
  const SplitCase& c = GetParam();
  const Pieces pieces = split_literal(c.delimiter, c.text);
  EXPECT_EQ(pieces, c.pieces);
  EXPECT_EQ(count_literal_pieces(c.delimiter, c.text), c.pieces.size());
  for (std::string_view piece : pieces) {
    // Views into the text, not copies.
    EXPECT_GE(piece.data(), c.text.data());
    EXPECT_LE(piece.data() + piece.size(), c.text.data() + c.text.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitLiteral,
    testing::Values(SplitCase{"EmptyPiecesKept", ",", "a,,b,", {"a", "", "b", ""}},
                    SplitCase{"EmptyText", ",", "", {""}},
                    SplitCase{"NoDelimiter", ",", "a", {"a"}},
                    SplitCase{"OnlyDelimiter", ",", ",", {"", ""}},
                    SplitCase{"TwoByteDelimiter", ", ", "a, b,c, ", {"a", "b,c", ""}},
                    // Occurrences do not overlap and are taken from the left.
                    SplitCase{"NoOverlap", "aa", "aaaaa", {"", "", "a"}},
                    SplitCase{"TakenFromTheLeft", "::", ":::x", {"", ":x"}},
                    SplitCase{"MultibyteDelimiter", "é", "aébéé", {"a", "b", "", ""}},
                    // An empty delimiter matches before every character and at
                    // the end; characters are never cut.
                    SplitCase{"EmptyDelimiter", "", "ab", {"", "a", "b", ""}},
                    SplitCase{"EmptyBetweenCharacters", "", "é€", {"", "é", "€", ""}},
                    SplitCase{"EmptyInEmpty", "", "", {"", ""}}),
    CaseName());

struct NormCase {
  std::string_view text;
  std::string_view expected;
};

TEST(NormWhitespace, TrimsBlanksAndCollapsesAsciiRuns) {
  const NormCase cases[] = {
      {"  a \t\n b  ", "a b"},
      {"\u3000a\u3000", "a"},
      {"a\u3000\u3000b", "a\u3000\u3000b"},
      {"\u00A0a", "\u00A0a"},
      {" \t \t", ""},
      {"", ""},
      {"\u0085\u2028", ""},
      {"a", "a"},
      {"a  b   c", "a b c"},
      {"a\r\nb", "a b"},
      // Non-ASCII blanks inside neither collapse nor join an ASCII run.
      {"a \u3000 b", "a \u3000 b"},
      {"a\u0085b", "a\u0085b"},
      // U+001C-U+001F are trimmed at the ends but are not ASCII whitespace.
      {"\x1F"
       "a\x1F"
       "b\x1C",
       "a\x1F"
       "b"},
      {"\u2003x y\u2003", "x y"},
      {"\u00A0 ", "\u00A0"},
  };
  for (const NormCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::string_view(norm_whitespace(c.text)), c.expected);
  }
}

}  // namespace
}  // namespace pyvorlan
