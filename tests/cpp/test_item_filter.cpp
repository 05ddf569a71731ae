// Item filters against a small table with uneven subrows and subtables:
// every term kind, conditions with their short-circuits, errors passed on,
// and offsets at the ends of the signed 64-bit range.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <limits>
#include <optional>
#include <ostream>
#include <string_view>

#include "case_name.hpp"
#include "kept_text.hpp"
#include "pattern/host_callable.hpp"
#include "pattern/item_filter.hpp"
#include "syntax/syntax_core.hpp"

namespace pyvorlan {
namespace {

using Kind = FilterTerm::Kind;
// These values push anchor-plus-offset sums past the signed 64-bit range. The cases that use them
// expect the answer given by the true, unwrapped sum, not a match found through a wrapped one.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// 8 rows of 6 columns.
//   subtables: rows 0-2 and 3-5; rows 6 and 7 are in none.
//   subrows:   row 2 has (0, 1) and (2, 4), so column 5 is in none;
//              row 7 has no subrow at all; every other row is one subrow.
const SyntaxCore& table() {
  // The table is built once, on the first call, and is never freed, so every test and every
  // FilterContext in this program refers to the same SyntaxCore. The result of create is moved out
  // without a check, so building an 8 by 6 table must succeed.
  static const SyntaxCore* core = [] {
    Result<SyntaxCore> created = SyntaxCore::create(8, 6);
    auto* made = new SyntaxCore(std::move(*created));
    // There is one RowData per row. Row 7 is never given a subrow, and the BothInNoSubrow and
    // SameSubrowNone cases depend on that.
    Vec<RowData> rows(8);
    for (std::uint32_t r = 0; r < 8; ++r) {
      // Row 2 is split into columns 0-1 and 2-4. LeftOfOtherSubrow (anchor column 3, candidate
      // column 1) is false because the two cells are in different subrows. RightOfIntoNoSubrow
      // (column 3 to column 5) is false because column 5 is in no subrow.
      if (r == 2) {
        rows[r].subrows.push_back(ColRange{0, 1});
        rows[r].subrows.push_back(ColRange{2, 4});
      } else if (r != 7) {
        rows[r].subrows.push_back(ColRange{0, 5});
      }
    }
    // The subtables are inclusive row ranges. Rows 6 and 7 are in neither, so
    // AboveBothInNoSubtable and SameSubtableNone are false even though both items share a column
    // or have no subtable.
    made->set_partitions(Vec<RowRange>{RowRange{0, 2}, RowRange{3, 5}}, std::move(rows));
    return made;
  }();
  return *core;
}

// Only the cell is set here. Index, text and tags keep CellItem's defaults, and the other helpers
// start from at(0, 0) so that only the field under test differs.
CellItem at(std::uint32_t row, std::uint32_t col) {
  CellItem item;
  item.row = row;
  item.col = col;
  return item;
}

// The pos_* terms read only this index. The cell is the same for every such item.
CellItem with_index(std::uint32_t index) {
  CellItem item = at(0, 0);
  item.index = index;
  return item;
}

CellItem with_text(std::string_view text) {
  CellItem item = at(0, 0);
  item.text = kept_text(text);
  return item;
}

// Items hold a raw pointer to their tag list, so each list must outlive every copy of the item. A
// deque is used because emplace_back on a deque keeps references to earlier elements valid, so
// earlier items' pointers stay good.
CellItem with_tags(std::initializer_list<std::string_view> tags) {
  // Items point to their tag lists; these live as long as the test program.
  static std::deque<Vec<SharedStr>> lists;
  Vec<SharedStr>& list = lists.emplace_back();
  for (std::string_view tag : tags) list.emplace_back(tag);
  CellItem item = at(0, 0);
  item.tags = &list;
  return item;
}

// Wraps the regex, substring or tag in a SharedStr for the FilterTerm constructor that takes text.
FilterTerm text_term(Kind kind, std::string_view text) {
  return FilterTerm(kind, SharedStr(text));
}

// One parameter row holds the term, the anchor item that offsets and relations are measured from,
// the candidate being tested, and the answer the term must give.
struct TermCase {
  const char* name;
  FilterTerm term;
  CellItem anchor;
  CellItem candidate;
  bool expected;
};

// gtest finds this overload by argument-dependent lookup and prints only the case name in failure
// messages, instead of the raw bytes of the struct.
void PrintTo(const TermCase& c, std::ostream* out) {
  *out << c.name;
}

class Term : public testing::TestWithParam<TermCase> {};

// Every term runs against the one shared table with no host table. An error result fails the case
// and shows its text, so a term that errors is never counted as false.
TEST_P(Term, DecidesAsSpecified) {
  const TermCase& c = GetParam();
  Result<bool> passed = evaluate(c.term, c.anchor, c.candidate, FilterContext{table()});
  ASSERT_TRUE(passed) << passed.error().text();
  EXPECT_EQ(*passed, c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Spatial, Term, testing::Values(
    TermCase{"LeftOfSameSubrow", FilterTerm(Kind::left_of), at(2, 3), at(2, 2), true},
    TermCase{"LeftOfOtherSubrow", FilterTerm(Kind::left_of), at(2, 3), at(2, 1), false},
    TermCase{"LeftOfWholeRow", FilterTerm(Kind::left_of), at(0, 3), at(0, 0), true},
    TermCase{"LeftOfBothInNoSubrow", FilterTerm(Kind::left_of), at(7, 3), at(7, 1), true},
    TermCase{"LeftOfOtherRow", FilterTerm(Kind::left_of), at(0, 3), at(1, 1), false},
    TermCase{"LeftOfSelf", FilterTerm(Kind::left_of), at(0, 3), at(0, 3), false},
    TermCase{"RightOf", FilterTerm(Kind::right_of), at(0, 3), at(0, 5), true},
    TermCase{"RightOfLeft", FilterTerm(Kind::right_of), at(0, 3), at(0, 2), false},
    TermCase{"RightOfIntoNoSubrow", FilterTerm(Kind::right_of), at(2, 3), at(2, 5), false},
    TermCase{"AboveSameSubtable", FilterTerm(Kind::above), at(5, 0), at(3, 0), true},
    TermCase{"AboveOtherSubtable", FilterTerm(Kind::above), at(5, 0), at(1, 0), false},
    TermCase{"AboveOtherColumn", FilterTerm(Kind::above), at(5, 0), at(4, 1), false},
    TermCase{"AboveBelow", FilterTerm(Kind::above), at(3, 0), at(5, 0), false},
    TermCase{"AboveBothInNoSubtable", FilterTerm(Kind::above), at(7, 0), at(6, 0), false},
    TermCase{"Below", FilterTerm(Kind::below), at(3, 2), at(5, 2), true},
    TermCase{"BelowSelf", FilterTerm(Kind::below), at(3, 2), at(3, 2), false},
    TermCase{"BelowOtherSubtable", FilterTerm(Kind::below), at(2, 2), at(3, 2), false},
    TermCase{"SameSubrow", FilterTerm(Kind::same_subrow), at(0, 1), at(0, 4), true},
    TermCase{"SameSubrowSelf", FilterTerm(Kind::same_subrow), at(0, 1), at(0, 1), false},
    TermCase{"SameSubrowSplit", FilterTerm(Kind::same_subrow), at(2, 1), at(2, 2), false},
    TermCase{"SameSubrowNone", FilterTerm(Kind::same_subrow), at(7, 0), at(7, 5), true},
    TermCase{"SameSubcol", FilterTerm(Kind::same_subcol), at(0, 2), at(2, 2), true},
    TermCase{"SameSubcolSelf", FilterTerm(Kind::same_subcol), at(0, 2), at(0, 2), false},
    TermCase{"SameSubcolOtherSubtable", FilterTerm(Kind::same_subcol), at(0, 2), at(3, 2), false},
    TermCase{"SameSubtable", FilterTerm(Kind::same_subtable), at(0, 0), at(2, 5), true},
    TermCase{"SameSubtableSelf", FilterTerm(Kind::same_subtable), at(0, 0), at(0, 0), false},
    TermCase{"SameSubtableNone", FilterTerm(Kind::same_subtable), at(6, 0), at(7, 0), false},
    TermCase{"SameRowAcrossSubrows", FilterTerm(Kind::same_row), at(2, 0), at(2, 5), true},
    TermCase{"SameRowSelf", FilterTerm(Kind::same_row), at(2, 0), at(2, 0), false},
    TermCase{"SameColAcrossSubtables", FilterTerm(Kind::same_col), at(0, 4), at(7, 4), true},
    TermCase{"SameColSelf", FilterTerm(Kind::same_col), at(0, 4), at(0, 4), false},
    TermCase{"NotSameCellSelf", FilterTerm(Kind::not_same_cell), at(1, 1), at(1, 1), false},
    TermCase{"NotSameCellOther", FilterTerm(Kind::not_same_cell), at(1, 1), at(1, 2), true},
    TermCase{"SameCellSelf", FilterTerm(Kind::same_cell), at(1, 1), at(1, 1), true},
    TermCase{"SameCellOther", FilterTerm(Kind::same_cell), at(1, 1), at(2, 1), false}),
    test_support::CaseName());

// Offsets compare the candidate with anchor plus offset. Relative ranges are inclusive bounds
// around the anchor, and a single argument leaves the range open above. Absolute ranges and
// pos_range ignore the anchor. For example, with anchor column 4, col_range(-1, 1) covers columns
// 3 to 5, so column 3 passes and column 2 fails. Inverted bounds (3, 2) match nothing. In
// ColRangeHugeTo, 4 + (kMax - 1) cannot be represented, yet column 0 still passes because it is at
// or above 4 - 5.
INSTANTIATE_TEST_SUITE_P(Numeric, Term, testing::Values(
    TermCase{"ColExact", FilterTerm(Kind::col_exact, 3), at(0, 0), at(0, 3), true},
    TermCase{"ColExactOther", FilterTerm(Kind::col_exact, 3), at(0, 3), at(0, 2), false},
    TermCase{"ColExactNegative", FilterTerm(Kind::col_exact, -1), at(0, 0), at(0, 0), false},
    // 2**32 + 3 must not wrap onto column 3.
    TermCase{"ColExactBeyond32Bits", FilterTerm(Kind::col_exact, 4294967299), at(0, 0), at(0, 3), false},
    TermCase{"ColOffset", FilterTerm(Kind::col_offset, 2), at(0, 1), at(0, 3), true},
    TermCase{"ColOffsetOther", FilterTerm(Kind::col_offset, 2), at(0, 1), at(0, 2), false},
    TermCase{"ColOffsetNegative", FilterTerm(Kind::col_offset, -1), at(0, 1), at(0, 0), true},
    TermCase{"ColOffsetMax", FilterTerm(Kind::col_offset, kMax), at(0, 1), at(0, 0), false},
    TermCase{"ColOffsetMin", FilterTerm(Kind::col_offset, kMin), at(0, 5), at(0, 0), false},
    TermCase{"ColRangeBelow", FilterTerm(Kind::col_range, -1, 1), at(0, 4), at(0, 2), false},
    TermCase{"ColRangeLow", FilterTerm(Kind::col_range, -1, 1), at(0, 4), at(0, 3), true},
    TermCase{"ColRangeAnchor", FilterTerm(Kind::col_range, -1, 1), at(0, 4), at(0, 4), true},
    TermCase{"ColRangeHigh", FilterTerm(Kind::col_range, -1, 1), at(0, 4), at(0, 5), true},
    TermCase{"ColRangeOpen", FilterTerm(Kind::col_range, 0), at(0, 4), at(0, 5), true},
    TermCase{"ColRangeOpenBelow", FilterTerm(Kind::col_range, 0), at(0, 4), at(0, 3), false},
    // A.col + to and A.col + from leave the 64-bit range.
    TermCase{"ColRangeHugeTo", FilterTerm(Kind::col_range, -5, kMax - 1), at(0, 4), at(0, 0), true},
    TermCase{"ColRangeMinFrom", FilterTerm(Kind::col_range, kMin, -5), at(0, 4), at(0, 0), false},
    TermCase{"ColRangeHugeFrom", FilterTerm(Kind::col_range, kMax - 1, kMax - 1), at(0, 4), at(0, 5), false},
    TermCase{"ColAbsoluteRangeOpen", FilterTerm(Kind::col_absolute_range, 2), at(0, 5), at(0, 2), true},
    TermCase{"ColAbsoluteRangeOpenBelow", FilterTerm(Kind::col_absolute_range, 2), at(0, 0), at(0, 1), false},
    TermCase{"ColAbsoluteRangeAbove", FilterTerm(Kind::col_absolute_range, 2, 3), at(0, 0), at(0, 4), false},
    TermCase{"ColAbsoluteRangeUpTo", FilterTerm(Kind::col_absolute_range, 2, 3), at(0, 0), at(0, 3), true},
    TermCase{"ColAbsoluteRangeInverted", FilterTerm(Kind::col_absolute_range, 3, 2), at(0, 0), at(0, 3), false},
    TermCase{"RowExact", FilterTerm(Kind::row_exact, 5), at(0, 0), at(5, 0), true},
    TermCase{"RowExactOther", FilterTerm(Kind::row_exact, 5), at(5, 0), at(4, 0), false},
    TermCase{"RowOffset", FilterTerm(Kind::row_offset, -2), at(5, 0), at(3, 0), true},
    TermCase{"RowOffsetOther", FilterTerm(Kind::row_offset, -2), at(5, 0), at(4, 0), false},
    TermCase{"RowOffsetMin", FilterTerm(Kind::row_offset, kMin), at(5, 0), at(0, 0), false},
    TermCase{"RowAbsoluteRange", FilterTerm(Kind::row_absolute_range, 1, 2), at(0, 0), at(2, 0), true},
    TermCase{"RowAbsoluteRangeAbove", FilterTerm(Kind::row_absolute_range, 1, 2), at(0, 0), at(3, 0), false},
    TermCase{"RowAbsoluteRangeOpen", FilterTerm(Kind::row_absolute_range, 6), at(0, 0), at(7, 0), true},
    TermCase{"RowAbsoluteRangeOpenBelow", FilterTerm(Kind::row_absolute_range, 6), at(7, 0), at(5, 0), false},
    TermCase{"PosExact", FilterTerm(Kind::pos_exact, 1), with_index(0), with_index(1), true},
    TermCase{"PosExactOther", FilterTerm(Kind::pos_exact, 1), with_index(1), with_index(0), false},
    TermCase{"PosOffset", FilterTerm(Kind::pos_offset, 1), with_index(2), with_index(3), true},
    TermCase{"PosOffsetOther", FilterTerm(Kind::pos_offset, 1), with_index(2), with_index(2), false},
    TermCase{"PosOffsetMax", FilterTerm(Kind::pos_offset, kMax), with_index(1), with_index(0), false},
    TermCase{"PosRangeIgnoresAnchor", FilterTerm(Kind::pos_range, 1), with_index(9), with_index(7), true},
    TermCase{"PosRangeBelow", FilterTerm(Kind::pos_range, 1), with_index(0), with_index(0), false},
    TermCase{"PosRangeAbove", FilterTerm(Kind::pos_range, 1, 2), with_index(0), with_index(3), false},
    TermCase{"PosRangeUpTo", FilterTerm(Kind::pos_range, 1, 2), with_index(0), with_index(2), true}),
    test_support::CaseName());

// A regex must match the whole text: "12a" fails "[0-9]+" and "a1" fails too, and
// not_regex_matched gives the opposite. contains is a case-sensitive substring test, and an empty
// needle is found in every text, so NotContainsEmpty is false. blank accepts ASCII whitespace but
// not U+00A0. A tag must equal a list entry exactly, including its '#'. same_str compares the
// anchor's text with the candidate's, case-sensitively.
INSTANTIATE_TEST_SUITE_P(Textual, Term, testing::Values(
    TermCase{"RegexWhole", text_term(Kind::regex_matched, "[0-9]+"), at(0, 0), with_text("123"), true},
    TermCase{"RegexPrefixOnly", text_term(Kind::regex_matched, "[0-9]+"), at(0, 0), with_text("12a"), false},
    TermCase{"RegexSuffixOnly", text_term(Kind::regex_matched, "[0-9]+"), at(0, 0), with_text("a1"), false},
    TermCase{"NotRegexPartial", text_term(Kind::not_regex_matched, "[0-9]+"), at(0, 0), with_text("12a"), true},
    TermCase{"NotRegexWhole", text_term(Kind::not_regex_matched, "[0-9]+"), at(0, 0), with_text("123"), false},
    TermCase{"Contains", text_term(Kind::contains, "b"), at(0, 0), with_text("abc"), true},
    TermCase{"ContainsNot", text_term(Kind::contains, "b"), at(0, 0), with_text("xyz"), false},
    TermCase{"ContainsEmptyInEmpty", text_term(Kind::contains, ""), at(0, 0), with_text(""), true},
    TermCase{"ContainsIsCaseSensitive", text_term(Kind::contains, "B"), at(0, 0), with_text("abc"), false},
    TermCase{"NotContains", text_term(Kind::not_contains, "b"), at(0, 0), with_text("xyz"), true},
    TermCase{"NotContainsPresent", text_term(Kind::not_contains, "b"), at(0, 0), with_text("abc"), false},
    TermCase{"NotContainsEmpty", text_term(Kind::not_contains, ""), at(0, 0), with_text("abc"), false},
    TermCase{"BlankEmpty", FilterTerm(Kind::blank), at(0, 0), with_text(""), true},
    TermCase{"BlankWhitespace", FilterTerm(Kind::blank), at(0, 0), with_text(" \t\n"), true},
    TermCase{"BlankNoBreakSpace", FilterTerm(Kind::blank), at(0, 0), with_text("\u00a0"), false},
    TermCase{"NotBlank", FilterTerm(Kind::not_blank), at(0, 0), with_text("x"), true},
    TermCase{"NotBlankEmpty", FilterTerm(Kind::not_blank), at(0, 0), with_text(""), false},
    TermCase{"Tagged", text_term(Kind::tagged, "#x"), at(0, 0), with_tags({"#a", "#x"}), true},
    TermCase{"TaggedWithoutHash", text_term(Kind::tagged, "x"), at(0, 0), with_tags({"#x"}), false},
    TermCase{"TaggedIsCaseSensitive", text_term(Kind::tagged, "#a"), at(0, 0), with_tags({"#A"}), false},
    TermCase{"TaggedNoTags", text_term(Kind::tagged, "#x"), at(0, 0), at(0, 0), false},
    TermCase{"NotTagged", text_term(Kind::not_tagged, "x"), at(0, 0), with_tags({"#x"}), true},
    TermCase{"NotTaggedPresent", text_term(Kind::not_tagged, "#x"), at(0, 0), with_tags({"#x"}), false},
    TermCase{"SameStr", FilterTerm(Kind::same_str), with_text("ab"), with_text("ab"), true},
    TermCase{"SameStrCase", FilterTerm(Kind::same_str), with_text("ab"), with_text("aB"), false}),
    test_support::CaseName());
// clang-format on

constexpr std::string_view kBrokenMessage = "Invalid regex '^(?:()$': missing ): ^(?:()$";

// Both regex kinds must return the same error. The negated term does not turn a failed compile
// into true, and the error kind is a plain message.
TEST(TermErrors, InvalidRegexIsAnErrorForBothRegexTerms) {
  for (Kind kind : {Kind::regex_matched, Kind::not_regex_matched}) {
    Result<bool> passed =
        evaluate(text_term(kind, "("), at(0, 0), with_text("x"), FilterContext{table()});
    ASSERT_FALSE(passed);
    EXPECT_EQ(passed.error().kind(), CoreErr::Kind::message);
    // The regex layer quotes the pattern as it compiled it, anchored.
    EXPECT_EQ(passed.error().text(), kBrokenMessage);
  }
}

// ---- conditions ----

const FilterTerm kTrue(Kind::not_same_cell);  // true for the two items below
// These two terms never look at text. same_cell is false for the distinct cells (0, 0) and (0, 1)
// that Condition uses. kBroken always fails with kBrokenMessage, so getting a value instead of
// that error shows kBroken was never reached.
const FilterTerm kFalse(Kind::same_cell);
const FilterTerm kBroken = text_term(Kind::regex_matched, "(");

// Each row pairs one condition with its expected outcome, where nullopt means the evaluation must
// fail.
struct ConditionCase {
  const char* name;
  FilterCond condition;
  // true, false, or nullopt for an error.
  std::optional<bool> expected;
};

void PrintTo(const ConditionCase& c, std::ostream* out) {
  *out << c.name;
}

class Condition : public testing::TestWithParam<ConditionCase> {};

// The anchor (0, 0) and candidate (0, 1) are fixed, so kTrue and kFalse decide every case. Within
// or_of, each group is an and of its terms and the groups are tried in order. An empty group is
// true, while or_of with no groups is false. AndStopsAtFalse gives false without reaching kBroken.
// AndErrorBeforeFalse fails because kBroken comes first.
TEST_P(Condition, EvaluatesInOrderAndStopsEarly) {
  const ConditionCase& c = GetParam();
  Result<bool> passed = evaluate(c.condition, at(0, 0), at(0, 1), FilterContext{table()});
  // A nullopt expectation requires the kBroken message itself, not just any failure.
  if (!c.expected) {
    ASSERT_FALSE(passed);
    EXPECT_EQ(passed.error().text(), kBrokenMessage);
    return;
  }
  ASSERT_TRUE(passed) << passed.error().text();
  EXPECT_EQ(*passed, *c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Forms, Condition, testing::Values(
    ConditionCase{"BareTrue", FilterCond(FilterCond::Bare{kTrue}), true},
    ConditionCase{"BareFalse", FilterCond(FilterCond::Bare{kFalse}), false},
    ConditionCase{"BareError", FilterCond(FilterCond::Bare{kBroken}), std::nullopt},
    ConditionCase{"DefaultIsEmptyAnd", FilterCond(), true},
    ConditionCase{"EmptyAnd", FilterCond::and_of({}), true},
    ConditionCase{"AndAllTrue", FilterCond::and_of({kTrue, kTrue}), true},
    ConditionCase{"AndStopsAtFalse", FilterCond::and_of({kTrue, kFalse, kBroken}), false},
    ConditionCase{"AndErrorBeforeFalse", FilterCond::and_of({kBroken, kFalse}), std::nullopt},
    ConditionCase{"EmptyOr", FilterCond::or_of({}), false},
    ConditionCase{"OrOfEmptyGroup", FilterCond::or_of(Vec<FilterTerms>(1)), true},
    ConditionCase{"OrNoGroupTrue", FilterCond::or_of({{kFalse}, {kTrue, kFalse}}), false},
    ConditionCase{"OrStopsAtTrueGroup", FilterCond::or_of({{kTrue}, {kBroken}}), true},
    ConditionCase{"OrGroupStopsAtFalse", FilterCond::or_of({{kFalse, kBroken}, {kTrue}}), true},
    ConditionCase{"OrErrorInLaterGroup", FilterCond::or_of({{kFalse}, {kBroken}}), std::nullopt}),
    test_support::CaseName());
// clang-format on

TEST(ConditionCallsHost, FindsCallbacksAnywhere) {
  // calls_host is checked on structure only, since nothing here is evaluated and no hook is set. A
  // callback makes it true whether it is bare, inside and_of, in any or_of group, or a Custom
  // condition. An or_of holding an empty group and no callback stays false.
  const FilterTerm callback(Kind::external, SharedStr("f"), HostCallable(ForeignRef()));
  EXPECT_FALSE(FilterCond(FilterCond::Bare{kTrue}).calls_host());
  EXPECT_TRUE(FilterCond(FilterCond::Bare{callback}).calls_host());
  EXPECT_FALSE(FilterCond::and_of({kTrue, kFalse}).calls_host());
  EXPECT_TRUE(FilterCond::and_of({kTrue, callback}).calls_host());
  EXPECT_FALSE(FilterCond::or_of({{kTrue}, {}}).calls_host());
  EXPECT_TRUE(FilterCond::or_of({{kTrue}, {kFalse, callback}}).calls_host());
  EXPECT_TRUE(
      FilterCond(FilterCond::Custom{SharedStr("d"), HostCallable(ForeignRef())}).calls_host());
}

// ---- callbacks ----

// Stands in for the binding layer: records each call and answers by the
// candidate's column (an odd column passes; column 5 raises).
struct Recorded {
  // This is the address taken from predicate.get(). Comparing it with &object shows the hook
  // received the callable held by the term, not some other one.
  void* predicate;
  CellItem anchor;
  CellItem candidate;
  HostTable table;
};
// fake_hook is a plain function with no state, so its record is kept globally. Callbacks clears it
// in SetUp and again before each condition.
Vec<Recorded> calls;

Result<bool> fake_hook(const HostCallable& predicate, const CellItem& anchor,
                       const CellItem& candidate, HostTable table) {
  // The call is recorded before the answer is chosen, so a call that raises still counts.
  // WhatTheCallbackRaisedEndsTheEvaluation expects exactly one call.
  calls.push_back({predicate.get(), anchor, candidate, table});
  if (candidate.col == 5) return fail(CoreErr("raised by the callback"));
  return candidate.col % 2 == 1;
}

class Callbacks : public testing::Test {
 protected:
  // The hook is installed per test and removed in TearDown. Tests outside this fixture, such as
  // CallbacksWithoutHost, then find no hook installed.
  void SetUp() override {
    calls.clear();
    set_item_filter_hook(&fake_hook);
  }
  void TearDown() override { set_item_filter_hook(nullptr); }

  int object = 0;  // the identity of the stand-in callable
  HostCallable callable{make_shared_record<const ForeignObject>(&object)};
  // Its address is the host table placed in the context. Each recorded call must carry exactly
  // this pointer.
  int table_object = 0;
  FilterContext context{table(), &table_object};
};

// An external term, a custom term and a Custom condition must each reach the hook exactly once,
// with the anchor before the candidate. The candidate (3, 1) has an odd column, so the callback
// passes it. The candidate (3, 2) has an even column, so the callback refuses it, and the
// condition's answer follows.
TEST_F(Callbacks, BothCallbackTermsAndTheCustomConditionCallWithAnchorFirst) {
  const FilterCond conditions[] = {
      FilterCond(FilterCond::Bare{FilterTerm(Kind::external, SharedStr("n"), callable)}),
      FilterCond(FilterCond::Bare{FilterTerm(Kind::custom, SharedStr("d"), callable)}),
      FilterCond(FilterCond::Custom{SharedStr("d"), callable}),
  };
  for (const FilterCond& condition : conditions) {
    // Clearing here makes the size check count only this condition's first evaluation. The refused
    // evaluation below adds a call that is not checked.
    calls.clear();
    Result<bool> passed = evaluate(condition, at(1, 2), at(3, 1), context);
    ASSERT_TRUE(passed);
    EXPECT_TRUE(*passed);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].predicate, &object);
    EXPECT_EQ(calls[0].anchor.row, 1u);
    EXPECT_EQ(calls[0].anchor.col, 2u);
    EXPECT_EQ(calls[0].candidate.row, 3u);
    EXPECT_EQ(calls[0].candidate.col, 1u);
    EXPECT_EQ(calls[0].table, &table_object);
    // The answer is the callback's.
    Result<bool> refused = evaluate(condition, at(1, 2), at(3, 2), context);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
  }
}

// The first group's callback raises on column 5. The error ends the evaluation even though the
// second group, kTrue alone, would pass, and the hook runs only once.
TEST_F(Callbacks, WhatTheCallbackRaisedEndsTheEvaluation) {
  const FilterTerm callback(Kind::external, SharedStr("n"), callable);
  Result<bool> passed =
      evaluate(FilterCond::or_of({{callback}, {kTrue}}), at(0, 0), at(0, 5), context);
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().text(), "raised by the callback");
  EXPECT_EQ(calls.size(), 1u);
}

// kFalse comes first in the and, so the callback is never invoked and nothing is recorded.
TEST_F(Callbacks, TermsAfterAFalseOneAreNotCalled) {
  const FilterTerm callback(Kind::external, SharedStr("n"), callable);
  Result<bool> passed =
      evaluate(FilterCond::and_of({kFalse, callback}), at(0, 0), at(0, 1), context);
  ASSERT_TRUE(passed);
  EXPECT_FALSE(*passed);
  EXPECT_TRUE(calls.empty());
}

// No hook is set here, so an external term fails with this message instead of returning a boolean.
TEST(CallbacksWithoutHost, FailWithAMessage) {
  const FilterTerm callback(Kind::external, SharedStr("n"), HostCallable(ForeignRef()));
  Result<bool> passed = evaluate(callback, at(0, 0), at(0, 1), FilterContext{table()});
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().text(), "no host interpreter to call the callback");
}

}  // namespace
}  // namespace pyvorlan
