// Regex helpers: whole-text matching, replacement, splitting, the pattern
// dialect and the shared cache of compiled patterns.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <ostream>
#include <string_view>
#include <thread>
#include <vector>

#include "case_name.hpp"
#include "printable.hpp"
#include "util/regex.hpp"
#include "util/regex_cache.hpp"
#include "util/regex_dialect.hpp"

namespace pyvorlan {
namespace {

// Concatenates piece the given number of times; zero or fewer gives an empty string.
String repeated(std::string_view piece, int times) {
  String out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// `times` groups around `core`.
String nested(int times, std::string_view core) {
  // For example nested(3, "a") is "(((a)))", three levels of capturing group.
  return repeated("(", times) + String(core) + repeated(")", times);
}

// The error text of a result that must have failed.
template <class T>
String error_of(const Result<T>& result) {
  // A success gives "(no error)" instead of calling error(), so comparing against an expected
  // message fails with a readable value.
  if (result) return "(no error)";
  return result.error().text();
}

using test_support::CaseName;
using test_support::escaped;

struct MatchCase {
  std::string_view name;
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

// gtest calls this overload to print a failing parameter, showing the pattern and text through
// escaped rather than as raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << std::string_view(escaped(c.pattern)) << " on " << std::string_view(escaped(c.text));
}

class FullMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(FullMatch, MatchesTheWholeText) {
  const MatchCase& c = GetParam();
  // A pattern that fails to compile gives a failed Result, separate from a false verdict, so the
  // assertion stops before *result is read.
  const Result<bool> result = full_match(c.pattern, c.text);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, c.matches);
}

// The whole text must match: "$" means the very end, so "a$" rejects "a\n"; the dot skips a line
// feed unless (?s) is on, and takes a whole UTF-8 character such as "é".
INSTANTIATE_TEST_SUITE_P(
    Basics, FullMatch,
    testing::Values(MatchCase{"EmptyOnEmpty", "", "", true},
                    MatchCase{"EmptyRejectsText", "", "a", false},
                    MatchCase{"CaseSensitive", "a", "A", false},
                    MatchCase{"OneAlternativeIsNotBoth", "a|b", "ab", false},
                    MatchCase{"SecondAlternative", "a|b", "b", true},
                    MatchCase{"FinalLineFeedMustMatch", "abc", "abc\n", false},
                    MatchCase{"EscapedLineFeed", "abc\\n", "abc\n", true},
                    MatchCase{"DotSkipsLineFeed", "a.c", "a\nc", false},
                    MatchCase{"DotAllFlag", "(?s)a.c", "a\nc", true},
                    MatchCase{"CaseInsensitiveFlag", "(?i)a", "A", true},
                    MatchCase{"ScopedFlagEndsWithGroup", "(?i:a)b", "AB", false},
                    MatchCase{"ScopedFlagInsideGroup", "(?i:a)b", "Ab", true},
                    MatchCase{"DollarIsTheVeryEnd", "a$", "a\n", false},
                    MatchCase{"MultiLineDollar", "(?m)a$\\n", "a\n", true},
                    MatchCase{"NoPartialMatch", "b", "abc", false},
                    MatchCase{"DotTakesWholeCharacter", "a.c", "aéc", true},
                    // Simple case folding: the Kelvin sign folds to k, but
                    // "ß" does not expand to "ss".
                    MatchCase{"KelvinSignFoldsToK", "(?i)k", "\u212A", true},
                    MatchCase{"SharpSDoesNotExpand", "(?i)straße", "STRASSE", false},
                    MatchCase{"WordBoundaries", "\\bfoo\\b", "foo", true}),
    CaseName());

// Shorthands are Unicode-wide: \d takes any decimal digit such as U+0663, \w also takes marks,
// connector punctuation, letter numbers like U+2160 and U+200C and U+200D, and \s is the
// White_Space set, so U+3000 and U+00A0 count but U+200B does not.
INSTANTIATE_TEST_SUITE_P(
    Shorthands, FullMatch,
    testing::Values(MatchCase{"DigitArabicIndic", "\\d", "\u0663", true},
                    MatchCase{"DigitRejectsLetter", "\\d", "x", false},
                    MatchCase{"NonDigitRejectsArabicIndic", "\\D", "\u0663", false},
                    MatchCase{"NonDigitLetter", "\\D", "x", true},
                    MatchCase{"WordAccented", "\\w+", "héllo", true},
                    MatchCase{"WordUnderscoreAndDigits", "\\w+", "a_1\u0663", true},
                    MatchCase{"WordJoiner", "\\w", "\u200D", true},
                    MatchCase{"WordLetterNumber", "\\w", "\u2160", true},
                    MatchCase{"WordRejectsHyphen", "\\w", "-", false},
                    MatchCase{"NonWordHyphen", "\\W", "-", true},
                    MatchCase{"NonWordRejectsAccented", "\\W", "é", false},
                    MatchCase{"SpaceIdeographic", "\\s", "\u3000", true},
                    MatchCase{"SpaceNoBreak", "\\s", "\u00A0", true},
                    MatchCase{"SpaceRejectsZeroWidth", "\\s", "\u200B", false},
                    MatchCase{"NonSpaceRejectsIdeographic", "\\S", "\u3000", false},
                    MatchCase{"NonSpaceLetter", "\\S", "x", true},
                    // Inside classes.
                    MatchCase{"DigitClass", "[\\d]+", "\u06634", true},
                    MatchCase{"NotDigitClassRejectsDigit", "[^\\d]", "\u0663", false},
                    MatchCase{"NotDigitClassLetter", "[^\\d]", "x", true},
                    MatchCase{"NonDigitClassRejectsDigit", "[\\D]", "5", false},
                    MatchCase{"NotNonDigitClassDigit", "[^\\D]", "\u0663", true},
                    MatchCase{"SpaceClassWithLetter", "[x\\s]+", "x\u3000x", true},
                    MatchCase{"NotSpaceClassRejectsSeparator", "[^\\s]", "\u2028", false},
                    MatchCase{"NotNonSpaceClassSeparator", "[^\\S]", "\u2028", true},
                    MatchCase{"NotNonSpaceClassRejectsLetter", "[^\\S]", "a", false},
                    MatchCase{"NonSpaceClassRejectsWideSpace", "[\\S]", "\u3000", false},
                    MatchCase{"WordClass", "[\\w]+", "héllo", true},
                    MatchCase{"NotWordClassRejectsAccented", "[^\\w]", "é", false},
                    MatchCase{"NotWordClassSpace", "[^\\w]", " ", true},
                    MatchCase{"NonWordClassSpace", "[\\W]", " ", true},
                    MatchCase{"NonWordClassRejectsAccented", "[\\W]", "é", false},
                    MatchCase{"NotNonWordClassAccented", "[^\\W]", "é", true},
                    MatchCase{"NotNonWordClassRejectsSpace", "[^\\W]", " ", false},
                    MatchCase{"NonWordOrA", "[a\\W]+", "a a-", true},
                    MatchCase{"NonWordOrARejectsB", "[a\\W]", "b", false},
                    MatchCase{"NonWordOrATwice", "[a\\W]{2}", " a", true},
                    // A "-" after an expanded shorthand stays a literal.
                    MatchCase{"HyphenAfterDigit", "[\\d-z]+", "1-z", true},
                    MatchCase{"HyphenAfterDigitIsNoRange", "[\\d-z]", "y", false},
                    MatchCase{"HyphenAfterSpace", "[\\s-z]+", " -z", true},
                    MatchCase{"HyphenAfterSpaceIsNoRange", "[\\s-z]", "y", false},
                    MatchCase{"HyphenAfterNonWord", "[\\W-z]+", " -z", true},
                    MatchCase{"HyphenAfterNonWordIsNoRange", "[\\W-z]", "y", false}),
    CaseName());

// An escaped backslash followed by d matches a backslash and the letter d, a span from \Q to \E or
// to the end is literal, a "]" first in a class is a member, and [[:digit:]] stays ASCII.
INSTANTIATE_TEST_SUITE_P(
    NotShorthands, FullMatch,
    testing::Values(MatchCase{"EscapedBackslashThenD", "\\\\d", "\\d", true},
                    MatchCase{"EscapedBackslashNoDigit", "\\\\d", "5", false},
                    MatchCase{"EscapedBackslashThenDigit", "\\\\\\d", "\\5", true},
                    MatchCase{"BackslashDClass", "[\\\\d]", "d", true},
                    MatchCase{"BackslashDClassNoDigit", "[\\\\d]", "5", false},
                    MatchCase{"QuotedShorthand", "\\Q\\d\\E", "\\d", true},
                    MatchCase{"QuotedShorthandNoDigit", "\\Q\\d\\E", "5", false},
                    MatchCase{"QuoteToTheEnd", "\\Qa.b", "a.b", true},
                    MatchCase{"QuoteToTheEndDotLiteral", "\\Qa.b", "axb", false},
                    MatchCase{"BracketFirstInClass", "[]a]+", "]a", true},
                    MatchCase{"BracketFirstInNegatedClass", "[^]a]", "]", false},
                    MatchCase{"PosixDigitIsAscii", "[[:digit:]]", "\u0663", false},
                    MatchCase{"PosixDigitWithLetter", "[[:digit:]x]+", "5x", true},
                    MatchCase{"HexEscape", "\\x{64}", "d", true},
                    MatchCase{"OneLetterProperty", "\\pN", "\u0663", true},
                    MatchCase{"ScriptPropertyInClass", "[\\p{Greek}d]+", "αd", true}),
    CaseName());

// Both (?<name>…) and (?P<name>…) name a group; under (?x), spaces (Unicode spaces included) and
// comments from # to a line feed drop out, except when escaped, inside a class or inside \Q…\E,
// and a space inside a count, as in "a{1, 2}", is allowed.
INSTANTIATE_TEST_SUITE_P(
    GroupsAndFlags, FullMatch,
    testing::Values(MatchCase{"AngleNamedGroup", "(?<y>\\d+)", "12", true},
                    MatchCase{"BothNamedGroupForms", "(?P<y>\\d+)-(?<z>x)", "1-x", true},
                    MatchCase{"NonCapturingGroup", "(?:ab)+", "abab", true},
                    MatchCase{"FreeSpacing", "(?x) a b # comment", "ab", true},
                    MatchCase{"FreeSpacingDropsSpaces", "(?x) a b # comment", "a b", false},
                    MatchCase{"CommentEndsAtLineFeed", "(?x)a # c\nb", "ab", true},
                    MatchCase{"EscapedSpace", "(?x)a\\ b", "a b", true},
                    MatchCase{"EscapedHash", "(?x)a\\#", "a#", true},
                    MatchCase{"SpaceInClass", "(?x)[ ]", " ", true},
                    MatchCase{"HashInClass", "(?x)[#]", "#", true},
                    MatchCase{"SpacesInQuote", "(?x)\\Q a \\E", " a ", true},
                    MatchCase{"SpaceInCount", "(?x)a{1, 2}", "aa", true},
                    MatchCase{"UnicodeSpacesDropped", "(?x)\u3000a\u2003", "a", true},
                    MatchCase{"EscapedIdeographicSpace", "(?x)a\\\u3000", "a\u3000", true},
                    // Free spacing holds to the end of the group that turned it on.
                    MatchCase{"ScopedSpacing", "(?x:a b) c", "ab c", true},
                    MatchCase{"ScopedSpacingEnds", "(?x:a b) c", "abc", false},
                    MatchCase{"SpacingEndsWithOuterGroup", "((?x)a b) c", "ab c", true},
                    MatchCase{"SpacingTurnedOff", "(?x)a(?-x) b", "a b", true},
                    MatchCase{"SpacingOffKeepsSpace", "(?x)a(?-x) b", "ab", false},
                    MatchCase{"CombinedFlags", "(?ix) A b", "ab", true},
                    MatchCase{"FlagOnAndOff", "(?x-i) A", "A", true},
                    MatchCase{"FreeSpacingOff", "(?i-x)a b", "A b", true},
                    MatchCase{"ScopedCombinedFlags", "(?xi:A b)C", "abC", true},
                    MatchCase{"ScopedCombinedFlagsEnd", "(?xi:A b)C", "abc", false},
                    MatchCase{"HashWithoutFreeSpacing", "a#b", "a#b", true},
                    MatchCase{"UngreedyFlag", "(?U)a+", "aaa", true}),
    CaseName());

struct ReplaceCase {
  std::string_view name;
  std::string_view pattern;
  std::string_view replacement;
  std::string_view text;
  std::string_view expected;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
  *os << std::string_view(escaped(c.pattern)) << " by " << std::string_view(escaped(c.replacement))
      << " in " << std::string_view(escaped(c.text));
}

class ReplaceAll : public testing::TestWithParam<ReplaceCase> {};

// replace_all takes pattern, replacement and text in that order and returns the new text.
TEST_P(ReplaceAll, ExpandsEveryMatch) {
  const ReplaceCase& c = GetParam();
  const Result<String> result = replace_all(c.pattern, c.replacement, c.text);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(std::string_view(*result), c.expected);
}

// In a replacement, $ takes every digit after it as one group number, leading zeros allowed, so
// "$0001" is group 1; a group past the last one, or one that did not take part, expands to
// nothing; a $ without digits and the character after a backslash are copied literally, a whole
// multibyte "€" included, and a backslash at the very end vanishes.
INSTANTIATE_TEST_SUITE_P(
    Replacement, ReplaceAll,
    testing::Values(
        ReplaceCase{"SwappedGroups", "(\\d+)-(\\d+)", "$2-$1", "10-20", "20-10"},
        ReplaceCase{"GroupsThenLiteral", "(\\d+)-(\\d+)", "$2$1x", "10-20", "2010x"},
        ReplaceCase{"EscapedDollar", "(\\d+)-(\\d+)", "\\$1", "10-20", "$1"},
        ReplaceCase{"MissingGroup", "(\\d+)-(\\d+)", "$9", "10-20", ""},
        ReplaceCase{"FinalDollar", "(\\d+)-(\\d+)", "cost: $", "10-20", "cost: $"},
        ReplaceCase{"GroupZero", "(\\d+)-(\\d+)", "$0!", "a 1-2 b", "a 1-2! b"},
        ReplaceCase{"NoBracedReference", "(\\d+)-(\\d+)", "${1}", "1-2", "${1}"},
        ReplaceCase{"DollarBeforeGroup", "(\\d+)-(\\d+)", "$$1", "1-2", "$1"},
        ReplaceCase{"GroupThenFinalDollar", "(\\d+)-(\\d+)", "$1$", "1-2", "1$"},
        ReplaceCase{"EscapedBackslashThenGroup", "(\\d+)-(\\d+)", "\\\\$1", "1-2", "\\1"},
        ReplaceCase{"FinalBackslashDropped", "(\\d+)-(\\d+)", "\\a\\", "1-2", "a"},
        ReplaceCase{"HugeGroupNumber", "(\\d+)-(\\d+)", "$99999999999999999999999", "1-2", ""},
        // 2^64 + 1: a number kept in 64 bits would wrap around to group 1.
        ReplaceCase{"GroupNumberPastSizeMax", "(\\d+)-(\\d+)", "$18446744073709551617", "1-2", ""},
        ReplaceCase{"LeadingZeros", "(\\d+)-(\\d+)", "$0001", "7-8", "7"},
        ReplaceCase{"LeadingZeroGroupOne", "(a)", "$01", "a", "a"},
        // Greedy digits: "$10" is group 10, not group 1 then "0".
        ReplaceCase{"GreedyDigits", "(a)", "$10", "a", ""},
        ReplaceCase{"LoneBackslash", "a", "\\", "banana", "bnn"},
        ReplaceCase{"GroupTwice", "(a)", "$1$1", "banana", "baanaanaa"},
        ReplaceCase{"LoneDollar", "a", "$", "aa", "$$"},
        ReplaceCase{"NoMatch", "x", "y", "abc", "abc"},
        ReplaceCase{"UnmatchedGroup", "a(x)?", "[$1]", "ab", "[]b"},
        ReplaceCase{"NamedGroupByNumber", "(?<n>b)", "<$1>", "abc", "a<b>c"},
        ReplaceCase{"EscapedMultibyte", "é", "\\€", "éaé", "€a€"}),
    CaseName());

// Matches run left to right, taking the first alternative that fits; an empty match can occur at
// each character boundary except right after a match, so "a*" on "baaac" gives "-" at 0, keeps
// "b", replaces "aaa", skips the empty match before "c" and adds "-" at the end: "-b-c-". Under
// (?U), "a+?" is greedy and takes "aaa" in one match.
INSTANTIATE_TEST_SUITE_P(
    MatchSequence, ReplaceAll,
    testing::Values(ReplaceCase{"LeftmostFirst", "a|ab", "X", "ab", "Xb"},
                    ReplaceCase{"EmptyAtEveryPosition", "", "-", "ab", "-a-b-"},
                    ReplaceCase{"NoEmptyMatchRightAfterMatch", "a*", "-", "baaac", "-b-c-"},
                    ReplaceCase{"EmptyInEmpty", "", "-", "", "-"},
                    ReplaceCase{"EmptyBetweenWholeCharacters", "", "-", "é€", "-é-€-"},
                    ReplaceCase{"EmptyMatchStepsByCharacter", "x*", "-", "aé", "-a-é-"},
                    ReplaceCase{"DotPerCharacter", ".", "x", "héllo", "xxxxx"},
                    ReplaceCase{"CaretOnlyAtStart", "^a", "X", "aaa", "Xaa"},
                    ReplaceCase{"DollarOnlyAtEnd", "a$", "X", "aaa", "aaX"},
                    ReplaceCase{"MultiLineCaret", "(?m)^a", "X", "a\na", "X\nX"},
                    ReplaceCase{"WordBoundary", "\\bx", "Y", "x xx", "Y Yx"},
                    ReplaceCase{"UnicodeSpaceRun", "\\s+", " ", "a\u3000\t b", "a b"},
                    // Free spacing may separate a repetition from its
                    // non-greedy marker; (?U) swaps greediness.
                    ReplaceCase{"SpacedNonGreedyMarker", "(?x)a+ ?", "X", "aaa", "XXX"},
                    ReplaceCase{"SpacedNonGreedyCount", "(?x)a{1, 3} ?", "X", "aaa", "XXX"},
                    ReplaceCase{"UngreedyFlag", "(?U)a+", "X", "aaa", "XXX"},
                    ReplaceCase{"UngreedyFlagSwapsMarker", "(?U)a+?", "X", "aaa", "X"}),
    CaseName());

struct SplitCase {
  std::string_view name;
  std::string_view pattern;
  std::string_view text;
  Vec<std::string_view> pieces;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << std::string_view(escaped(c.pattern)) << " in " << std::string_view(escaped(c.text));
}

class SplitRegex : public testing::TestWithParam<SplitCase> {};

// split_regex returns the pieces between matches with leading and trailing empty pieces kept, so n
// matches give n + 1 pieces.
TEST_P(SplitRegex, KeepsEveryPiece) {
  const SplitCase& c = GetParam();
  const Result<Vec<std::string_view>> result = split_regex(c.pattern, c.text);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, c.pieces);
}

// The empty pattern on "ab" matches at 0, 1 and 2, three matches giving "", "a", "b", ""; \d+ on
// "a12b3" matches "12" and "3", leaving "a", "b" and a final "". No match leaves the text whole as
// one piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitRegex,
    testing::Values(SplitCase{"EmptyText", ",", "", {""}}, SplitCase{"NoMatch", ",", "a", {"a"}},
                    SplitCase{"EmptyPiecesKept", ",", "a,,b,", {"a", "", "b", ""}},
                    SplitCase{"SpacesAroundSeparator", "\\s*;\\s*", "x ; y", {"x", "y"}},
                    SplitCase{"LeadingAndTrailingPieces", "\\s*;\\s*", ";x;", {"", "x", ""}},
                    SplitCase{"EmptyAtEveryPosition", "", "ab", {"", "a", "b", ""}},
                    SplitCase{"EmptyInEmpty", "", "", {"", ""}},
                    SplitCase{"EmptyMatchStepsByCharacter", "x*", "aé", {"", "a", "é", ""}},
                    SplitCase{"FinalMatch", "\\d+", "a12b3", {"a", "b", ""}},
                    SplitCase{"UnicodeSpace", "\\s", "a\u3000b", {"a", "b"}}),
    CaseName());

struct InvalidCase {
  std::string_view name;
  std::string_view pattern;
  std::string_view error;  // the whole message, or its start when ending in "..."
};

void PrintTo(const InvalidCase& c, std::ostream* os) {
  *os << std::string_view(escaped(c.pattern));
}

class InvalidPattern : public testing::TestWithParam<InvalidCase> {};

// An expected text ending in "..." fixes only the start: the message must begin with the part
// before the dots and go on past it.
TEST_P(InvalidPattern, FailsWithTheMessageEveryTime) {
  const InvalidCase& c = GetParam();
  const bool prefix = c.error.ends_with("...");
  const std::string_view expected = prefix ? c.error.substr(0, c.error.size() - 3) : c.error;
  // Twice: a failed pattern is not cached, and the second use must fail
  // the same way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // The text only needs to exist; every pattern in these cases fails to compile.
    const Result<Vec<std::string_view>> result = split_regex(c.pattern, "text");
    ASSERT_FALSE(result);
    // Invalid patterns are reported as message errors, not as another CoreErr kind.
    EXPECT_EQ(result.error().kind(), CoreErr::Kind::message);
    const std::string_view text = result.error().text();
    if (prefix) {
      EXPECT_TRUE(text.starts_with(expected)) << text;
      EXPECT_GT(text.size(), expected.size()) << "no description";
    } else {
      EXPECT_EQ(text, expected);
    }
  }
}

// Messages read "Invalid regex '<pattern>': <reason>", with the pattern quoted as written, before
// translation, and the reason often followed by the offending fragment.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidPattern,
    testing::Values(
        InvalidCase{"UnclosedGroup", "(", "Invalid regex '(': missing ): ("},
        InvalidCase{"UnopenedGroup", "a)", "Invalid regex 'a)': unexpected ): a)"},
        InvalidCase{"UnclosedClass", "[a", "Invalid regex '[a': missing ]: [a"},
        InvalidCase{"BackReference", "(a)\\1",
                    "Invalid regex '(a)\\1': invalid escape sequence: \\1"},
        InvalidCase{"LookAhead", "a(?=b)", "Invalid regex 'a(?=b)': invalid perl operator: (?="},
        InvalidCase{"LookBehind", "(?<=a)b", "Invalid regex '(?<=a)b': invalid perl operator: (?<"},
        InvalidCase{"NamedBackReference", "(?<n>a)(?P=n)", "Invalid regex '(?<n>a)(?P=n)': ..."},
        InvalidCase{"RepetitionOfNothing", "*",
                    "Invalid regex '*': no argument for repetition operator: *"},
        // "(?x)" is taken out for RE2; the repetition must still have no
        // argument rather than fall to the "a".
        InvalidCase{"RepetitionOfFlag", "a(?x)*",
                    "Invalid regex 'a(?x)*': no argument for repetition operator: *"},
        InvalidCase{"CountOfFlag", "a(?x){2}",
                    "Invalid regex 'a(?x){2}': no argument for repetition operator: {2}"},
        InvalidCase{"EmptyFlagNegation", "(?x-)a", "Invalid regex '(?x-)a': ..."},
        InvalidCase{"FinalBackslash", "a\\", "Invalid regex 'a\\': trailing \\"},
        InvalidCase{"RangeToShorthand", "[a-\\d]",
                    "Invalid regex '[a-\\d]': bad character class range: a-\\d"},
        InvalidCase{"NegatedClassNonWord", "[^a\\W]",
                    "Invalid regex '[^a\\W]': \\W cannot be combined with other items in a negated "
                    "class: [^a\\W]"},
        InvalidCase{"TooLarge", "\\pL{600}",
                    "Invalid regex '\\pL{600}': pattern too large - compile failed"}),
    CaseName());

// full_match compiles its pattern wrapped as "^(?:…)$" and quotes that wrapped text in errors,
// while replace_all quotes the pattern as given; the loop shows a second call fails the same way.
TEST(InvalidPattern, FullMatchQuotesTheAnchoredPattern) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Result<bool> result = full_match("(", "x");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("Invalid regex '^(?:()$': "))
        << result.error().text();
  }
  const Result<String> replaced = replace_all("a(", "b", "a");
  EXPECT_TRUE(error_of(replaced).starts_with("Invalid regex 'a(': ")) << error_of(replaced);
  // The pattern ends in a lone backslash, so the reason is "trailing \" and the quoted wrapped
  // text has its closing ")" right after that backslash.
  EXPECT_EQ(error_of(full_match("a\\", "a")), "Invalid regex '^(?:a\\)$': trailing \\");
}

TEST(RegexCache, WholeTextEntriesAreKeptApartFromPlainOnes) {
  // The anchors go around the translated pattern, so a comment cannot
  // swallow them; the same anchored text as a plain pattern keeps its
  // comment to the end, anchors included.
  ASSERT_TRUE(full_match("(?x)a # comment", "a").value_or(false));
  // Had full_match stored its entry under the anchored text, this lookup would return that
  // success; compiled plainly instead, the comment runs through ")$" and leaves the group open.
  EXPECT_TRUE(error_of(cached_regex("^(?:(?x)a # comment)$"))
                  .starts_with("Invalid regex '^(?:(?x)a # comment)$': missing ): "));
  // The converse: with a plain entry planted for "^(?:a)$", full_match("a") still matches.
  ASSERT_TRUE(cached_regex("^(?:a)$"));
  EXPECT_TRUE(full_match("a", "a").value_or(false));
}

TEST(RegexLimits, CompiledSizeUpToTenMebibytes) {
  // RE2's default budget (8 MiB) refuses this one; ours must accept it.
  const Result<bool> fits = full_match("\\pL{500}", repeated("a", 500));
  // \pL{600} still fails for size, so the accepted budget lies between 500 and 600 repetitions of
  // a letter class.
  ASSERT_TRUE(fits) << fits.error().text();
  EXPECT_TRUE(*fits);
}

TEST(RegexLimits, NestingUpTo250) {
  const String nesting_error =
      "nesting too deep: groups, classes and repetitions may nest at most 250 levels";
  struct Case {
    String pattern;
    bool valid;
  };
  // With 250 levels the most allowed, nested(249, "a*") is 249 groups plus one repetition, 250
  // levels, and nested(248, "(a)*") reaches 250 with its inner group and its repetition.
  const Case cases[] = {
      {nested(250, "a"), true},
      {nested(251, "a"), false},
      {repeated("(?:", 250) + "a" + repeated(")", 250), true},
      {repeated("(?i:", 251) + "a" + repeated(")", 251), false},
      // A repetition and a class are a level each.
      {nested(249, "a*"), true},
      {nested(250, "a*"), false},
      // A non-greedy marker belongs to its repetition, even across spacing.
      {nested(249, "a*?"), true},
      {"(?x)" + nested(249, "a{2} ?"), true},
      {nested(249, "[a]"), true},
      {nested(250, "[a]"), false},
      {nested(248, "(a)*"), true},
      {nested(249, "(a)*"), false},
      // Siblings do not add up; only depth counts.
      {nested(250, "a") + nested(250, "b") + "|" + nested(250, "c"), true},
      // Flag groups and "(?x)" spacing are not levels.
      {"(?x)" + nested(250, " (?i) a "), true},
      {repeated("(", 100000), false},
      {repeated("(?:", 100000) + repeated(")", 100000), false},
      {repeated("[a]", 100000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 32));
    // cached_regex compiles the pattern as given, with no anchors, so the error quotes exactly
    // c.pattern.
    const Result<CompiledRegex> result = cached_regex(c.pattern);
    if (c.valid) {
      EXPECT_TRUE(result) << result.error().text();
    } else {
      // Every invalid case fails with the nesting message, even 100000 unbalanced "(", reported as
      // too deep rather than as a missing ")".
      EXPECT_EQ(error_of(result), "Invalid regex '" + c.pattern + "': " + nesting_error);
    }
  }
  // The anchors full_match adds are not a level of the user's pattern.
  EXPECT_TRUE(full_match(nested(250, "a"), "a").value_or(false));
  // The anchors add a group, yet 250 levels of the user's pattern pass; 251 fail, and the message
  // quotes the anchored text.
  EXPECT_EQ(error_of(full_match(nested(251, "a"), "a")),
            "Invalid regex '^(?:" + nested(251, "a") + ")$': " + nesting_error);
}

TEST(RegexCache, SharesOneCompiledExpressionPerPattern) {
  const Result<CompiledRegex> first = cached_regex("(cache)-(test)");
  const Result<CompiledRegex> second = cached_regex("(cache)-(test)");
  ASSERT_TRUE(first && second);
  // Both lookups hand back the same compiled object, compared through get().
  EXPECT_EQ(first->get(), second->get());
  // Two capturing groups, read straight from the shared RE2 object.
  EXPECT_EQ((*first)->NumberOfCapturingGroups(), 2);
  // Keys are compared byte for byte.
  const Result<CompiledRegex> other = cached_regex("(cache)-(test) ");
  ASSERT_TRUE(other);
  EXPECT_NE(first->get(), other->get());
}

// \d becomes \p{Nd}, (?<name> becomes (?P<name>, x leaves flag groups along with the spaces it
// dropped, \W in a class becomes a negated class of the word set, a "-" after an expanded
// shorthand is escaped, a \Q with no \E gets one at the end, and text inside \Q…\E is left alone.
TEST(RegexDialect, TranslatesOnlyWhatRe2LacksOrReadsDifferently) {
  struct Case {
    std::string_view pattern;
    std::string_view translated;
  };
  const Case cases[] = {
      {"a+b*?c{2,3}", "a+b*?c{2,3}"},
      {"\\d\\D", "\\p{Nd}\\P{Nd}"},
      {"(?<year>\\d)", "(?P<year>\\p{Nd})"},
      {"(?x) a (?i) b", "a(?i)b"},
      {"(?ix-s:a b)", "(?i-s:ab)"},
      {"(?-x)a b", "a b"},
      {"\\Q(?<x\\E", "\\Q(?<x\\E"},
      {"[\\W]", "[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}\\p{Nl}\\x{200C}\\x{200D}]"},
      {"[^\\W]", "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}\\p{Nl}\\x{200C}\\x{200D}]"},
      {"[\\d-]", "[\\p{Nd}\\-]"},
      {"\\Qa b", "\\Qa b\\E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Result<String> result = translate_regex(c.pattern);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(std::string_view(*result), c.translated);
  }
}

// Checks all six spellings of the space shorthands over many code points, so the translated
// classes and their complements agree with Unicode White_Space.
TEST(RegexDialect, SpaceShorthandsAreExactComplements) {
  // Unicode White_Space, written out independently of the translator.
  auto white_space = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  };
  const char* patterns[] = {"\\s", "[\\s]", "[^\\S]", "\\S", "[\\S]", "[^\\s]"};
  std::vector<CompiledRegex> compiled;
  for (const char* pattern : patterns) {
    Result<CompiledRegex> re = cached_regex(String("^(?:") + pattern + ")$");
    ASSERT_TRUE(re) << re.error().text();
    compiled.push_back(*re);
  }
  std::vector<char32_t> code_points;
  // Every code point up to U+3100 covers each White_Space point, the highest being U+3000; the
  // extra points probe both sides of the surrogate range, which UTF-8 cannot encode, and the top
  // of Unicode.
  for (char32_t c = 0; c <= 0x3100; ++c) code_points.push_back(c);
  for (char32_t c : {0xD7FFu, 0xE000u, 0xFEFFu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    code_points.push_back(c);
  }
  for (char32_t c : code_points) {
    char bytes[4];
    std::size_t length;
    // Hand-written UTF-8: one byte below U+0080, two below U+0800, three below U+10000, four
    // above; U+3000 becomes E3 80 80.
    if (c < 0x80) {
      bytes[0] = static_cast<char>(c);
      length = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (c >> 6));
      bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
      length = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (c >> 12));
      bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
      length = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (c >> 18));
      bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
      length = 4;
    }
    const re2::StringPiece text(bytes, length);
    for (std::size_t i = 0; i < compiled.size(); ++i) {
      // For the first three patterns a match is expected exactly when c is White_Space, for the
      // last three exactly when it is not.
      const bool expected = white_space(c) == (i < 3);
      // The anchors inside each pattern make this unanchored search over the whole text a
      // whole-text test.
      if (compiled[i]->Match(text, 0, length, re2::RE2::UNANCHORED, nullptr, 0) != expected) {
        ADD_FAILURE() << patterns[i] << " wrong for U+" << std::hex << static_cast<unsigned>(c);
      }
    }
  }
}

// Each round runs one full_match and one replace_all, so the threads share both whole-text and
// plain cache entries.
TEST(RegexCache, ConcurrentUseGivesRightAnswers) {
  // Each thread compiles some patterns first (racing the others for the same
  // new entries) and then keeps matching.
  struct Probe {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  // The probes mix Unicode digits, case folding, word characters and a wide space, so each
  // translated shorthand is used under contention.
  const Probe probes[] = {
      {"concurrent-\\d+", "concurrent-\u0663\u0664", true},
      {"concurrent-\\d+", "concurrent-x", false},
      {"(?i)concurrent-[a-c]+", "CONCURRENT-abc", true},
      {"(?i)concurrent-[a-c]+", "concurrent-abd", false},
      {"concurrent-\\w{3}", "concurrent-héé", true},
      {"concurrent-\\s", "concurrent-\u3000", true},
  };
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  // Wrong answers from every thread go into one atomic counter, checked once after all threads
  // join.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread captures t by value and the rest by reference, which holds because every thread
    // is joined before the test returns.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Index (t + round) % 6 starts threads 0 to 5 on different probes, and threads 6 and 7 on
        // the same ones as 0 and 1.
        const Probe& probe = probes[(t + round) % std::size(probes)];
        const Result<bool> result = full_match(probe.pattern, probe.text);
        if (!result || *result != probe.matches) wrong.fetch_add(1);
        // \d replaces "1", U+0663 and "2", each a decimal digit, giving "a#b##".
        const Result<String> replaced = replace_all("\\d", "#", "a1b\u06632");
        if (!replaced || *replaced != "a#b##") wrong.fetch_add(1);
      }
    });
  }
  // Joining every thread before reading the counter makes its final value complete.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace pyvorlan
