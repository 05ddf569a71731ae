// The structural matcher: greedy repetition with give-back at the four
// levels, the order in which conditions are tested, errors that end the
// search, the directive of a content spec, the writing of the found
// structure, tables and rows far larger than the machine stack would allow
// a recursion per repetition, and the failure memo, which must change no
// result: random patterns against random tables, with the memo, without it,
// and against a plain recursive transcription of the search.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "matcher/structural_matcher.hpp"
#include "pattern/host_callable.hpp"
#include "util/regex.hpp"

namespace pyvorlan {
namespace {

using Kind = Quantifier::Kind;
using Cond = std::optional<CellPredicate>;
using CellP = std::shared_ptr<const CellPattern>;
using SubrowP = std::shared_ptr<const SubrowPattern>;
using RowP = std::shared_ptr<const RowPattern>;
using SubtableP = std::shared_ptr<const SubtablePattern>;
using TableP = std::shared_ptr<const TablePattern>;

// The quantifiers the cases share: kOne is the default-constructed one, which the cases use where
// an element must appear once.
const Quantifier kOne;
const Quantifier kOpt(Kind::zero_or_one);
const Quantifier kPlus(Kind::one_or_more);
const Quantifier kStar(Kind::zero_or_more);
// Quantifier::exactly returns a Result that is dereferenced here without a check; the file passes
// only counts 0 to 3.
Quantifier exactly(std::int64_t n) {
  return *Quantifier::exactly(n);
}

// A whole-text match: "a|b" holds for the texts a and b only.
CellPredicate is(const char* pattern) {
  // The matcher reports a bad pattern such as '(' as '^(?:()$', so the text is tested as an
  // anchored group and an alternation covers the whole cell.
  return CellPredicate(CellPredicate::RegexMatched{SharedStr(pattern)});
}
// Used by skip_if and by the hopeless pattern, whose "never" appears in no cell of the tables it
// is matched against.
CellPredicate contains(const char* text) {
  return CellPredicate(CellPredicate::Contains{SharedStr(text)});
}
CellPredicate not_blank() {
  return CellPredicate(CellPredicate::NotBlank{});
}

// ContentSpec::make returns a Result; the helper dereferences it and hands back the shared spec.
SharedContentSpec spec(ContentSpec::Case value) {
  return *ContentSpec::make(std::move(value));
}
SharedContentSpec atomic(ItemDerivationDirective idd) {
  // Only the directive varies between the specs built here; the other AtomicSpec fields stay empty
  // or null in every case.
  return spec(AtomicSpec{nullptr, {}, std::nullopt, idd});
}
SharedContentSpec val() {
  return atomic(ItemDerivationDirective::val);
}
// SKIP for the cells that satisfy `condition`, VAL for the others.
SharedContentSpec skip_if(CellPredicate condition) {
  // The positive branch comes first: the ResolveIdd cases show a holding condition choosing the
  // first spec and a failing one the second.
  return spec(ConditionalSpec{std::move(condition), atomic(ItemDerivationDirective::skip), val()});
}

// With the default content each cell the element takes is recorded as an assignment; passing
// nullptr or a skip spec leaves it out, as Reference::repeat for cells shows.
CellP cell(Quantifier q, Cond condition = {}, SharedContentSpec content = val()) {
  return make_shared_record<const CellPattern>(CellPattern{std::move(condition), content, q});
}
// The make functions of the patterns return Results; these builders dereference them, so every
// case must build a pattern they accept.
SubrowP subrow(Quantifier q, Cond condition, Vec<CellP> cells) {
  return *SubrowPattern::make(std::move(condition), q, std::move(cells));
}
RowP row(Quantifier q, Cond condition, Vec<SubrowP> subrows) {
  return *RowPattern::make(std::move(condition), q, std::move(subrows));
}
// A row of one plain subrow.
RowP row_of(Quantifier q, Cond condition, Vec<CellP> cells) {
  // The single subrow repeats once and has no condition, so the row's cells are matched by `cells`
  // alone.
  return row(q, std::move(condition), {subrow(kOne, {}, std::move(cells))});
}
SubtableP subtable(Quantifier q, Cond condition, Vec<RowP> rows) {
  return *SubtablePattern::make(std::move(condition), q, std::move(rows));
}
TableP table_pattern(Cond condition, Vec<SubtableP> subtables) {
  // The third argument of TablePattern::make is left empty in every pattern of this file.
  return *TablePattern::make(std::move(condition), std::move(subtables), {});
}
// The pattern of one subtable made of the given rows.
TableP rows_pattern(Vec<RowP> rows) {
  // One subtable, repeated once and without a condition, so the table's rows must be consumed by
  // `rows` in order.
  return table_pattern({}, {subtable(kOne, {}, std::move(rows))});
}

// Each inner vector becomes one row through add and end_row; rows may be given different numbers
// of texts, as the ApplyStructure table does.
SyntaxCore table_of(const std::vector<std::vector<std::string>>& texts) {
  CellRows rows;
  for (const auto& row_texts : texts) {
    for (const std::string& text : row_texts) rows.add(text);
    rows.end_row();
  }
  // No second argument is given to from_rows, and its Result is dereferenced without a check.
  return *SyntaxCore::from_rows(std::move(rows), std::nullopt);
}

// Cell patterns by name, so that a match state reads as a line of text.
class Names {
 public:
  // Returns the pattern unchanged, so a name can be attached inline where the cell is built.
  CellP operator()(const char* name, CellP pattern) {
    names_[pattern.get()] = name;
    return pattern;
  }

  // "A@0,0 B@0,1 | subtables 0-1 | subrows 0:0-1", "none", or "error: ...".
  std::string render(const Result<std::optional<MatchState>>& result) const {
    // An error of the search, such as an invalid regex, renders with its text, so a case can
    // expect it as a string.
    if (!result) return "error: " + std::string(result.error().text());
    // The search ran and found no match.
    if (!*result) return "none";
    const MatchState& state = **result;
    std::string out;
    // Assignments appear in the order the state holds them; a cell pattern that was never named
    // renders as "?", and a match with no assignments begins with "|".
    for (const CellAssignment& a : state.assignments) {
      const auto found = names_.find(a.pattern);
      out += (found == names_.end() ? std::string("?") : found->second) + "@" +
             std::to_string(a.row) + "," + std::to_string(a.col) + " ";
    }
    out += "| subtables";
    // Subtable ranges are inclusive row numbers, first to last.
    for (const MatchedSubtable& s : state.subtables) {
      out += " " + std::to_string(s.row_start) + "-" + std::to_string(s.row_end);
    }
    out += " | subrows";
    // A subrow renders as row:first-last column; its first column can exceed its last when the
    // subrows of a row wrap around, as in "0:2-1".
    for (const MatchedSubrow& s : state.subrows) {
      out += " " + std::to_string(s.row) + ":" + std::to_string(s.col_start) + "-" +
             std::to_string(s.col_end);
    }
    return out;
  }

 private:
  // Keyed by the pattern's address, which stays valid while the TableP built by the case holds the
  // cells.
  std::map<const CellPattern*, std::string> names_;
};

struct EdgeCase {
  const char* name;
  std::vector<std::vector<std::string>> rows;
  // Subrows (row, col_start, col_end) defined on the table before matching.
  std::vector<std::array<std::uint32_t, 3>> subrows;
  // Builds the pattern and registers cell names in the Names object that later renders the result.
  std::function<TableP(Names&)> pattern;
  // The result in Names::render's format.
  std::string expected;
};

// Prints only the case name, so gtest need not print the rows or the std::function.
void PrintTo(const EdgeCase& c, std::ostream* out) {
  *out << c.name;
}

class EdgeCases : public testing::TestWithParam<EdgeCase> {};

// Each case is run with the memo off and on, and both runs must give the same rendered state.
TEST_P(EdgeCases, MatchStateWithAndWithoutMemo) {
  const EdgeCase& c = GetParam();
  SyntaxCore table = table_of(c.rows);
  // Subrows are defined before matching; each definition must succeed, or the case stops.
  for (const auto& [r, start, end] : c.subrows) ASSERT_TRUE(table.define_subrow(r, start, end));
  Names names;
  const TableP pattern = c.pattern(names);
  for (const bool memoize : {false, true}) {
    // No host table is passed, which these cases allow because none of them uses a host predicate.
    EXPECT_EQ(names.render(syntax_match(*pattern, table, MatchOptions{nullptr, memoize})),
              c.expected)
        << "memoize " << memoize;
  }
}

// One subtable over the given rows, one row per line, one column.
std::vector<std::vector<std::string>> column(std::vector<std::string> texts) {
  // Each text becomes a row of one cell.
  std::vector<std::vector<std::string>> rows;
  for (std::string& text : texts) rows.push_back({std::move(text)});
  return rows;
}

// The case names become test names through CaseName.
INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeCases,
    testing::Values(
        EdgeCase{"cells_give_back_within_a_subrow",
                 {{"a", "b", "c"}},
                 {},
                 [](Names& n) {
                   // A+ takes a, b and c; B then finds no cell, A gives back c and B takes it, so
                   // the row ends at its last cell.
                   return rows_pattern(
                       {row_of(kOne, {}, {n("A", cell(kPlus)), n("B", cell(kOne))})});
                 },
                 "A@0,0 A@0,1 B@0,2 | subtables 0-0 | subrows 0:0-2"},
        // The first subrow's last cell element took every cell; the extent
        // of a repetition is never tried again.
        EdgeCase{"subrow_extent_is_final",
                 {{"a", "b", "c"}},
                 {},
                 [](Names& n) {
                   // A takes a, b and c in the first subrow, so B in the second finds no cell; the
                   // row fails instead of shortening the first subrow.
                   return rows_pattern({row(kOne, {},
                                            {subrow(kOne, {}, {n("A", cell(kPlus))}),
                                             subrow(kOne, {}, {n("B", cell(kOne))})})});
                 },
                 "none"},
        EdgeCase{"row_must_be_consumed_whole",
                 {{"a", "b", "c"}},
                 {},
                 [](Names& n) {
                   // A* takes a and b and stops at c, which is("a|b") refuses; the row is not
                   // consumed whole, so nothing matches.
                   return rows_pattern({row_of(kOne, {}, {n("A", cell(kStar, is("a|b")))})});
                 },
                 "none"},
        EdgeCase{"subtables_give_back_the_last_repetition",
                 column({"a", "b", "z"}),
                 {},
                 [](Names& n) {
                   // Each repetition of the first subtable is one row, and A+ fits every row, so
                   // the greedy phase takes rows 0 to 2; Z finds no row, the last repetition is
                   // given back and Z takes row 2, whose text is z.
                   return table_pattern(
                       {}, {subtable(kPlus, {}, {row_of(kOne, {}, {n("A", cell(kPlus))})}),
                            subtable(kOne, {}, {row_of(kOne, is("z"), {n("Z", cell(kOne))})})});
                 },
                 "A@0,0 A@1,0 Z@2,0 | subtables 0-0 1-1 2-2 | subrows 0:0-0 1:0-0 2:0-0"},
        EdgeCase{"subtable_extent_is_final",
                 column({"x", "y"}),
                 {},
                 [](Names& n) {
                   // The repeated row X fits both x and y, so the first subtable's one repetition
                   // spans both rows; the second subtable then finds no row left.
                   return table_pattern(
                       {}, {subtable(kOne, {}, {row_of(kPlus, {}, {n("X", cell(kOne))})}),
                            subtable(kOne, {}, {row_of(kOne, is("y"), {n("Y", cell(kOne))})})});
                 },
                 "none"},
        EdgeCase{"rows_left_over",
                 column({"x", "y"}),
                 {},
                 [](Names& n) {
                   // The rows repeat while is("x") holds, so they stop at row 1; the table must be
                   // consumed to its last row, so y left over means no match.
                   return table_pattern(
                       {}, {subtable(kStar, {}, {row_of(kOne, is("x"), {n("X", cell(kOne))})})});
                 },
                 "none"},
        EdgeCase{"conditional_spec_skips_a_cell",
                 {{"s", "t", "s"}},
                 {},
                 [](Names& n) {
                   // C+ takes all three cells; skip_if skips the two cells containing s, so only
                   // column 1 is recorded, but the subrow still spans columns 0 to 2.
                   return rows_pattern(
                       {row_of(kOne, {}, {n("C", cell(kPlus, {}, skip_if(contains("s"))))})});
                 },
                 "C@0,1 | subtables 0-0 | subrows 0:0-2"},
        EdgeCase{"cell_without_spec_records_nothing",
                 {{"a", "b"}},
                 {},
                 [](Names& n) {
                   // The element consumes both cells without recording any, so the rendering has
                   // no assignments and starts with "|".
                   return rows_pattern({row_of(kOne, {}, {n("S", cell(kPlus, {}, nullptr))})});
                 },
                 "| subtables 0-0 | subrows 0:0-1"},
        EdgeCase{"exactly_zero_takes_nothing",
                 {{"a", "b"}},
                 {},
                 [](Names& n) {
                   // exactly(0) ends its repetitions before trying a cell, leaving both cells to
                   // B.
                   return rows_pattern(
                       {row_of(kOne, {}, {n("A", cell(exactly(0))), n("B", cell(kPlus))})});
                 },
                 "B@0,0 B@0,1 | subtables 0-0 | subrows 0:0-1"},
        EdgeCase{"exactly_two_then_the_rest",
                 {{"a", "b", "c"}},
                 {},
                 [](Names& n) {
                   // A takes exactly a and b; B+ takes the one cell left.
                   return rows_pattern(
                       {row_of(kOne, {}, {n("A", cell(exactly(2))), n("B", cell(kPlus))})});
                 },
                 "A@0,0 A@0,1 B@0,2 | subtables 0-0 | subrows 0:0-2"},
        EdgeCase{"zero_or_one_gives_back",
                 {{"a"}},
                 {},
                 [](Names& n) {
                   // A? takes a, B finds no cell, A gives a back and B's is("a") holds on it.
                   return rows_pattern(
                       {row_of(kOne, {}, {n("A", cell(kOpt)), n("B", cell(kOne, is("a")))})});
                 },
                 "B@0,0 | subtables 0-0 | subrows 0:0-0"},
        EdgeCase{"minimum_not_reached",
                 {{"a", "c"}},
                 {},
                 [](Names& n) {
                   // The second cell c fails is("a"), so A repeats once, below its minimum of 2,
                   // and the row fails before B* is tried.
                   return rows_pattern({row_of(
                       kOne, {}, {n("A", cell(exactly(2), is("a"))), n("B", cell(kStar))})});
                 },
                 "none"},
        // The first subrow repeats once without consuming a cell: its
        // minimum of 3 counts as met and it records no subrow.
        EdgeCase{"zero_width_subrow_repetition",
                 {{"y", "y"}},
                 {},
                 [](Names& n) {
                   // C* takes no y, so the subrow's one repetition consumes nothing; the search
                   // stops repeating there and lowers the minimum to 0, as Reference::sequence
                   // does.
                   return rows_pattern({row(kOne, {},
                                            {subrow(exactly(3), {}, {n("C", cell(kStar, is("x")))}),
                                             subrow(kOne, {}, {n("D", cell(kPlus))})})});
                 },
                 "D@0,0 D@0,1 | subtables 0-0 | subrows 0:0-1"},
        EdgeCase{"zero_width_subtable_repetition",
                 column({"a", "b"}),
                 {},
                 [](Names& n) {
                   // The rows Q* find no q, so the first subtable's repetition is zero-width and
                   // records no range; the second subtable takes both rows as one range 0-1.
                   return table_pattern(
                       {}, {subtable(kPlus, {}, {row_of(kStar, is("q"), {n("Q", cell(kOne))})}),
                            subtable(kOne, {}, {row_of(kPlus, {}, {n("A", cell(kOne))})})});
                 },
                 "A@0,0 A@1,0 | subtables 0-1 | subrows 0:0-0 1:0-0"},
        // The conditions of subtables and subrows are tested after their
        // inner sequence took its extent, which they cannot shorten.
        EdgeCase{"subtable_condition_after_its_rows",
                 column({"a", ""}),
                 {},
                 [](Names& n) {
                   // The rows A take both rows before not_blank is tested; row 1 is blank, the
                   // subtable fails, and the shorter extent that would leave row 1 to B is never
                   // tried.
                   return table_pattern(
                       {}, {subtable(kOne, not_blank(), {row_of(kPlus, {}, {n("A", cell(kOne))})}),
                            subtable(kStar, {}, {row_of(kOne, {}, {n("B", cell(kOne))})})});
                 },
                 "none"},
        EdgeCase{"subrow_condition_after_its_cells",
                 {{"a", ""}},
                 {},
                 [](Names& n) {
                   // As for subtables: A+ takes both cells, not_blank fails on the blank one, and
                   // the subrow cannot end after column 0 instead.
                   return rows_pattern({row(kOne, {},
                                            {subrow(kOne, not_blank(), {n("A", cell(kPlus))}),
                                             subrow(kStar, {}, {n("B", cell(kOne))})})});
                 },
                 "none"},
        EdgeCase{"row_condition_on_every_cell",
                 {{"a", "a"}, {"a", "b"}},
                 {},
                 [](Names& n) {
                   // is("a") must hold on each cell of the row: row 0 passes, row 1 has b, so A*
                   // stops after one row and B takes row 1.
                   return rows_pattern({row_of(kStar, is("a"), {n("A", cell(kPlus))}),
                                        row_of(kOne, {}, {n("B", cell(kPlus))})});
                 },
                 "A@0,0 A@0,1 B@1,0 B@1,1 | subtables 0-1 | subrows 0:0-1 1:0-1"},
        // The cell list follows the row's subrows in their order: columns
        // 2, 3, 0, 1, so one subrow repetition spans from column 2 to 1.
        EdgeCase{"cell_list_follows_the_subrows",
                 {{"a", "b", "c", "d"}},
                 {{0, 2, 3}, {0, 0, 1}},
                 [](Names& n) {
                   // C takes column 2, whose text is c, and R+ takes columns 3, 0 and 1; the
                   // subrow is recorded from its first cell's column to its last cell's, hence
                   // 2-1.
                   return rows_pattern(
                       {row_of(kOne, {}, {n("C", cell(kOne, is("c"))), n("R", cell(kPlus))})});
                 },
                 "C@0,2 R@0,3 R@0,0 R@0,1 | subtables 0-0 | subrows 0:2-1"},
        EdgeCase{"columns_outside_every_subrow_are_invisible",
                 {{"a", "b", "c"}},
                 {{0, 1, 1}},
                 [](Names& n) { return rows_pattern({row_of(kOne, {}, {n("B", cell(kOne))})}); },
                 "B@0,1 | subtables 0-0 | subrows 0:1-1"}),
    test_support::CaseName{});

TEST(StructuralMatcher, TableConditionIsTestedBeforeAnyRepetition) {
  // Row 1 is blank, so the table condition fails.
  const SyntaxCore table = table_of({{"a"}, {""}});
  const TableP pattern =
      table_pattern(not_blank(), {subtable(kStar, {}, {row_of(kStar, {}, {cell(kStar)})})});
  MatchStats stats;
  // Called with stats, so the test can count repetitions.
  const auto result = syntax_match(*pattern, table, MatchOptions{}, stats);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  // Zero repetitions show the table condition decided the result before any subtable was tried.
  EXPECT_EQ(stats.repetitions, 0u);
}

// Predicates that call back into the host, answered by the test: each
// records its name and cell, and holds for the cells whose text it accepts.
struct FakeCallable {
  // Recorded in each call and used as the predicate's name.
  std::string name;
  // Decides the predicate from the cell text; it can also return an error to end the search.
  std::function<Result<bool>(std::string_view text)> answer;
};

class HostPredicates : public testing::Test {
 protected:
  // The hook receives every custom predicate test; it is installed for each test and reset to
  // nullptr after, together with the call log.
  void SetUp() override { set_cell_test_hook(&hook); }
  void TearDown() override {
    set_cell_test_hook(nullptr);
    calls.clear();
  }

  // The ForeignObject carries the fake's address, which the hook casts back, so the fake must
  // outlive the match.
  CellPredicate predicate(FakeCallable& fake) {
    return CellPredicate(CellPredicate::Custom{
        SharedStr(fake.name),
        HostCallable(make_shared_record<const ForeignObject>(static_cast<void*>(&fake)))});
  }

  // The host object of the table is the table itself.
  static Result<bool> hook(const HostCallable& predicate, HostTable host, std::uint32_t row,
                           std::uint32_t col) {
    // Recovers the FakeCallable from the address stored by predicate().
    auto& fake = *static_cast<FakeCallable*>(predicate.get());
    calls.push_back(fake.name + "(" + std::to_string(row) + "," + std::to_string(col) + ")");
    // The host handle is the table passed in MatchOptions, so it is read back as a SyntaxCore to
    // fetch the cell text.
    return fake.answer(static_cast<const SyntaxCore*>(host)->cell(row, col).text());
  }

  // Static so that the static hook can append to it; inline lets it be defined inside the class.
  static inline std::vector<std::string> calls;
};

Result<bool> always(std::string_view) {
  return true;
}

TEST_F(HostPredicates, ConditionsAreTestedInTheOrderOfTheSearch) {
  // Only Q can refuse a cell: it holds only on c, which forces exactly one give-back.
  FakeCallable t{"T", always}, r{"R", always}, s{"S", always},
      p{"P", [](std::string_view) -> Result<bool> { return true; }},
      q{"Q", [](std::string_view text) -> Result<bool> { return text == "c"; }};
  const SyntaxCore table = table_of({{"a", "b", "c"}});
  const TableP pattern = table_pattern(
      {}, {subtable(kOne, predicate(t),
                    {row(kOne, predicate(r),
                         {subrow(kOne, predicate(s),
                                 {cell(kPlus, predicate(p)), cell(kOne, predicate(q))})})})});
  // The table is given as the host through a cast away from const; the hook only reads from it.
  const auto result =
      syntax_match(*pattern, table, MatchOptions{const_cast<SyntaxCore*>(&table), false});
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result);
  // The row's condition first; then P greedily on every cell, Q finding
  // no cell past the end (no test), P giving one back, Q on the last cell;
  // the subrow's and the subtable's conditions last, over what matched.
  EXPECT_EQ(calls, (std::vector<std::string>{"R(0,0)", "R(0,1)", "R(0,2)", "P(0,0)", "P(0,1)",
                                             "P(0,2)", "Q(0,2)", "S(0,0)", "S(0,1)", "S(0,2)",
                                             "T(0,0)", "T(0,1)", "T(0,2)"}));
}

TEST_F(HostPredicates, AnErrorEndsTheMatchAtOnce) {
  // Static so its address is a fixed identity that the error must carry back unchanged.
  static int raised = 0;
  const ForeignRef exception = make_shared_record<const ForeignObject>(static_cast<void*>(&raised));
  FakeCallable p{"P", [&](std::string_view text) -> Result<bool> {
                   // The error is returned for the cell boom, the second cell of row 0.
                   if (text == "boom") return fail(CoreErr::carried(exception));
                   return true;
                 }};
  const SyntaxCore table = table_of({{"a", "boom", "c"}, {"d", "e", "f"}});
  // The second subtable would match every row if the search went on.
  const TableP pattern =
      table_pattern({}, {subtable(kStar, {}, {row_of(kOne, {}, {cell(kPlus, predicate(p))})}),
                         subtable(kStar, {}, {row_of(kOne, {}, {cell(kPlus)})})});
  for (const bool memoize : {false, true}) {
    calls.clear();
    const auto result =
        syntax_match(*pattern, table, MatchOptions{const_cast<SyntaxCore*>(&table), memoize});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CoreErr::Kind::carried_exception);
    EXPECT_EQ(result.error().exception(), exception);
    // No test follows the failing one: P(0,2) and row 1 are never reached, with or without the
    // memo.
    EXPECT_EQ(calls, (std::vector<std::string>{"P(0,0)", "P(0,1)"}));
  }
}

TEST_F(HostPredicates, ContentSpecConditionsDecideBeforeTheCellIsRecorded) {
  // C holds only on s, so skip_if skips s and records t.
  FakeCallable c{"C", [](std::string_view text) -> Result<bool> { return text == "s"; }};
  const SyntaxCore table = table_of({{"s", "t"}});
  Names names;
  const TableP pattern = rows_pattern(
      {row_of(kOne, {}, {names("K", cell(kPlus, not_blank(), skip_if(predicate(c))))})});
  const auto result =
      syntax_match(*pattern, table, MatchOptions{const_cast<SyntaxCore*>(&table), false});
  // K takes both cells, but the s cell is skipped by the content spec, leaving one assignment.
  EXPECT_EQ(names.render(result), "K@0,1 | subtables 0-0 | subrows 0:0-1");
  // C is tested once per cell K takes, before the cell is recorded.
  EXPECT_EQ(calls, (std::vector<std::string>{"C(0,0)", "C(0,1)"}));
}

TEST(StructuralMatcher, HostPredicateWithoutTheHostTableIsAnError) {
  static int object = 0;
  const CellPredicate custom(CellPredicate::Custom{
      SharedStr("d"),
      HostCallable(make_shared_record<const ForeignObject>(static_cast<void*>(&object)))});
  const SyntaxCore table = table_of({{"a"}});
  // MatchOptions{} gives no host table, so the custom predicate cannot be evaluated and the search
  // returns the error.
  const auto result =
      syntax_match(*rows_pattern({row_of(kOne, {}, {cell(kOne, custom)})}), table, MatchOptions{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Custom cell predicate requires a table context");
}

// A regex condition that does not compile fails at its first test, even
// where the search would have found a match without it.
struct RegexErrorCase {
  const char* name;
  std::function<TableP(CellPredicate bad)> pattern;
};

void PrintTo(const RegexErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class InvalidRegex : public testing::TestWithParam<RegexErrorCase> {};

TEST_P(InvalidRegex, EndsTheMatchWithItsError) {
  // The matcher's error must equal the one full_match gives for the same pattern.
  const Result<bool> expected = full_match("(", "");
  ASSERT_FALSE(expected);
  // The prefix shows the pattern wrapped as an anchored group.
  ASSERT_TRUE(expected.error().text().starts_with("Invalid regex '^(?:()$': "));
  const SyntaxCore table = table_of({{"a", "b"}, {"c", "d"}});
  const TableP pattern = GetParam().pattern(is("("));
  for (const bool memoize : {false, true}) {
    const auto result = syntax_match(*pattern, table, MatchOptions{nullptr, memoize});
    ASSERT_FALSE(result);
    // A regex error is a message error, unlike a host predicate's carried exception.
    EXPECT_EQ(result.error().kind(), CoreErr::Kind::message);
    EXPECT_EQ(result.error().text(), expected.error().text());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidRegex,
    testing::Values(
        RegexErrorCase{"table_condition",
                       [](CellPredicate bad) {
                         // The table condition is tested before any repetition, so the error comes
                         // before the star elements could match.
                         return table_pattern(
                             bad, {subtable(kStar, {}, {row_of(kStar, {}, {cell(kStar)})})});
                       }},
        RegexErrorCase{"cell_condition_reached_on_give_back",
                       [](CellPredicate bad) {
                         // cell(kPlus) takes both cells of a row, so the bad condition is first
                         // tested when a cell is given back.
                         return rows_pattern({row_of(kPlus, {}, {cell(kPlus), cell(kOne, bad)})});
                       }},
        RegexErrorCase{"row_condition_of_a_later_row",
                       [](CellPredicate bad) {
                         // Row 0 is taken by the first element; the bad row condition is first
                         // tested on row 1.
                         return rows_pattern(
                             {row_of(kOne, {}, {cell(kPlus)}), row_of(kStar, bad, {cell(kPlus)})});
                       }},
        RegexErrorCase{"subrow_condition",
                       [](CellPredicate bad) {
                         // The subrow's condition is tested only after cell(kPlus) has taken the
                         // row.
                         return rows_pattern({row(kPlus, {}, {subrow(kOne, bad, {cell(kPlus)})})});
                       }},
        RegexErrorCase{"subtable_condition",
                       [](CellPredicate bad) {
                         return table_pattern(
                             {}, {subtable(kOne, bad, {row_of(kPlus, {}, {cell(kPlus)})})});
                       }},
        RegexErrorCase{"content_spec_condition",
                       [](CellPredicate bad) {
                         // The skip_if condition is tested on the first cell taken, before the
                         // cell is recorded.
                         return rows_pattern({row_of(kPlus, {}, {cell(kPlus, {}, skip_if(bad))})});
                       }}),
    test_support::CaseName{});

struct DirectiveCase {
  const char* name;
  std::function<SharedContentSpec()> spec;
  const char* text;
  ItemDerivationDirective expected;
};

void PrintTo(const DirectiveCase& c, std::ostream* out) {
  *out << c.name;
}

class ResolveIdd : public testing::TestWithParam<DirectiveCase> {};

TEST_P(ResolveIdd, WalksConditionsToTheDirective) {
  // Column 0 holds "other" and column 1 the case's text; resolve_idd is asked about (0, 1).
  const SyntaxCore table = table_of({{"other", GetParam().text}});
  // No host table is passed, since the cases use only built-in predicates.
  const Result<ItemDerivationDirective> idd = resolve_idd(*GetParam().spec(), table, 0, 1, nullptr);
  ASSERT_TRUE(idd);
  EXPECT_EQ(*idd, GetParam().expected);
}

using D = ItemDerivationDirective;

// A comma-delimited spec over one atomic; the cases expect the atomic's directive.
SharedContentSpec delimited(D idd) {
  return spec(*DelimitedSpec::make(SharedStr(","), make_shared_record<const AtomicSpec>(AtomicSpec{
                                                       nullptr, {}, std::nullopt, idd})));
}
SharedContentSpec compound() {
  // One segment whose atomic says skip, yet the case expects val: a compound spec resolves to val
  // whatever its segments say.
  return spec(
      *CompoundSpec::make({*CompoundSegment::make(SharedStr(""), atomic(D::skip))}, SharedStr("")));
}
SharedContentSpec conditional(CellPredicate condition, SharedContentSpec positive,
                              SharedContentSpec negative) {
  return spec(ConditionalSpec{std::move(condition), std::move(positive), std::move(negative)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveIdd,
    testing::Values(
        DirectiveCase{"atomic_attr", [] { return atomic(D::attr); }, "x", D::attr},
        DirectiveCase{"atomic_aux", [] { return atomic(D::aux); }, "x", D::aux},
        DirectiveCase{"atomic_skip", [] { return atomic(D::skip); }, "x", D::skip},
        DirectiveCase{"delimited_takes_its_atomic", [] { return delimited(D::skip); }, "x",
                      D::skip},
        DirectiveCase{"compound_is_val", compound, "x", D::val},
        DirectiveCase{"conditional_positive",
                      [] { return conditional(is("x"), atomic(D::attr), atomic(D::skip)); }, "x",
                      D::attr},
        DirectiveCase{"conditional_negative",
                      [] { return conditional(is("x"), atomic(D::attr), atomic(D::skip)); }, "y",
                      D::skip},
        // The condition is tested on the cell asked about, column 1.
        DirectiveCase{"nested_conditionals",
                      [] {
                        // is("y") holds on y, so the positive branch is taken; contains("z") fails
                        // on y, so the delimited spec gives attr.
                        return conditional(
                            is("y"), conditional(contains("z"), atomic(D::aux), delimited(D::attr)),
                            atomic(D::skip));
                      },
                      "y", D::attr}),
    test_support::CaseName{});

TEST(ResolveIdd, ConditionErrorIsReturned) {
  const SyntaxCore table = table_of({{"x"}});
  const Result<ItemDerivationDirective> idd =
      resolve_idd(*conditional(is("("), val(), val()), table, 0, 0, nullptr);
  ASSERT_FALSE(idd);
  // The invalid pattern's error is returned instead of a directive.
  EXPECT_TRUE(idd.error().text().starts_with("Invalid regex '^(?:()$': "));
}

// The partitions of a table as text: "0-1 2-4 / 0:0-3 1:2-3,0-0".
std::string partitions(const SyntaxCore& table) {
  std::string out;
  // Appends an inclusive range as first-last.
  const auto range = [&](std::uint32_t start, std::uint32_t end) {
    out.append(std::to_string(start)).append("-").append(std::to_string(end));
  };
  // Subtable ranges come first, separated by spaces.
  for (const RowRange& s : table.subtables()) {
    if (!out.empty()) out.append(" ");
    range(s.row_start, s.row_end);
  }
  // " /" separates the subtables from the subrows, which are listed per row.
  out.append(" /");
  for (std::uint32_t r = 0; r < table.num_rows(); ++r) {
    out.append(" ").append(std::to_string(r)).append(":");
    // Subrows of one row are joined by commas with no leading one.
    const char* separator = "";
    for (const ColRange& s : table.subrows(r)) {
      out.append(separator);
      range(s.col_start, s.col_end);
      separator = ",";
    }
  }
  return out;
}

struct StructureCase {
  const char* name;
  Vec<MatchedSubtable> subtables;
  Vec<MatchedSubrow> subrows;
  std::string expected;
};

void PrintTo(const StructureCase& c, std::ostream* out) {
  *out << c.name;
}

class ApplyStructure : public testing::TestWithParam<StructureCase> {};

TEST_P(ApplyStructure, WritesThePartitions) {
  // Five rows; row 0 has four cells and the expected strings show each row with a default subrow
  // over columns 0 to 3.
  SyntaxCore table = table_of({{"", "", "", ""}, {""}, {""}, {""}, {""}});
  MatchState state;
  state.subtables = GetParam().subtables;
  state.subrows = GetParam().subrows;
  // Writes the matched subtables and subrows into the table's partitions.
  const Result<void> applied = apply_structure(table, state);
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_EQ(partitions(table), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyStructure,
    testing::Values(
        StructureCase{"empty_state_changes_nothing", {}, {}, "0-4 / 0:0-3 1:0-3 2:0-3 3:0-3 4:0-3"},
        // Row starts sorted and without repeats; each subtable then ends
        // where the next begins.
        StructureCase{"subtable_starts_sorted_unique",
                      {{2, 3}, {0, 1}, {0, 0}, {2, 2}},
                      {},
                      "0-1 2-4 / 0:0-3 1:0-3 2:0-3 3:0-3 4:0-3"},
        // By row, then by first column; equal keys keep their order.
        StructureCase{"subrows_sorted_stably",
                      {},
                      {{3, 2, 3}, {0, 1, 1}, {3, 0, 1}, {3, 2, 2}, {0, 0, 0}},
                      "0-4 / 0:0-0,1-1 1:0-3 2:0-3 3:0-1,2-3,2-2 4:0-3"},
        // The table drops a whole-row subrow when another one comes.
        StructureCase{"whole_row_subrow_then_another",
                      {},
                      {{1, 0, 3}, {1, 2, 3}},
                      "0-4 / 0:0-3 1:2-3 2:0-3 3:0-3 4:0-3"}),
    test_support::CaseName{});

TEST(ApplyStructure, ReturnsTheErrorOfTheTable) {
  SyntaxCore table = table_of({{"", "", "", ""}});
  MatchState state;
  // Column 2 to column 1 is refused by the table, and apply_structure passes its error on.
  state.subrows = {{0, 2, 1}};
  const Result<void> applied = apply_structure(table, state);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().text(), "colEnd must be in [colStart, numCols-1]: 1");
}

// Sizes that a recursion per repetition would not survive: the greedy
// phase is a loop, and give-back pops records off a vector.
TEST(StructuralMatcher, LongRowTakesEveryCell) {
  // A hundred thousand cells in one row.
  constexpr std::uint32_t kCells = 100'000;
  CellRows rows;
  for (std::uint32_t i = 0; i < kCells; ++i) rows.add("x");
  rows.end_row();
  const SyntaxCore table = *SyntaxCore::from_rows(std::move(rows), std::nullopt);
  const TableP pattern = rows_pattern({row_of(kOne, {}, {cell(kPlus)})});
  const auto result = syntax_match(*pattern, table, MatchOptions{});
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result);
  // One assignment per cell, the last at the last column.
  ASSERT_EQ((*result)->assignments.size(), kCells);
  EXPECT_EQ((*result)->assignments.back().col, kCells - 1);
}

TEST(StructuralMatcher, LongRowGivesEveryCellBack) {
  // C takes every cell; D fits only the first, so C gives back all of them.
  constexpr std::uint32_t kCells = 100'000;
  CellRows rows;
  rows.add("d");
  for (std::uint32_t i = 1; i < kCells; ++i) rows.add("x");
  rows.end_row();
  const SyntaxCore table = *SyntaxCore::from_rows(std::move(rows), std::nullopt);
  // C, D and E are kept as separate pointers, so the assignments can be checked by pattern.
  const CellP c = cell(kStar), d = cell(kOne, is("d")), e = cell(kStar);
  const TableP pattern = rows_pattern({row_of(kOne, {}, {c, d, e})});
  for (const bool memoize : {false, true}) {
    // C takes every cell, D finds none past the end, and C gives back one cell at a time until it
    // holds none and D takes the d in column 0.
    const auto result = syntax_match(*pattern, table, MatchOptions{nullptr, memoize});
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result);
    const Vec<CellAssignment>& assignments = (*result)->assignments;
    ASSERT_EQ(assignments.size(), kCells);
    // C records nothing, D takes column 0 and E takes columns 1 to the end.
    EXPECT_EQ(assignments[0], (CellAssignment{d.get(), 0, 0}));
    EXPECT_EQ(assignments[1], (CellAssignment{e.get(), 0, 1}));
    EXPECT_EQ(assignments.back(), (CellAssignment{e.get(), 0, kCells - 1}));
  }
}

TEST(StructuralMatcher, MillionRowsWithAGiveBack) {
  // A million rows, one cell each, the last with the text last.
  constexpr std::uint32_t kRows = 1'000'000;
  CellRows rows;
  for (std::uint32_t i = 0; i + 1 < kRows; ++i) {
    rows.add("r");
    rows.end_row();
  }
  rows.add("last");
  rows.end_row();
  const SyntaxCore table = *SyntaxCore::from_rows(std::move(rows), std::nullopt);
  const CellP any = cell(kOne), last = cell(kOne);
  // The star row takes every row, including the last; the last element finds no row, one
  // repetition is given back and is("last") holds on it.
  const TableP pattern = rows_pattern({row_of(kStar, {}, {any}), row_of(kOne, is("last"), {last})});
  const auto result = syntax_match(*pattern, table, MatchOptions{nullptr, true});
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result);
  const MatchState& state = **result;
  ASSERT_EQ(state.assignments.size(), kRows);
  EXPECT_EQ(state.assignments[kRows - 2], (CellAssignment{any.get(), kRows - 2, 0}));
  EXPECT_EQ(state.assignments.back(), (CellAssignment{last.get(), kRows - 1, 0}));
  // One subtable spanning all rows.
  EXPECT_EQ(state.subtables, (Vec<MatchedSubtable>{{0, kRows - 1}}));
  // Each row records its own subrow.
  EXPECT_EQ(state.subrows.size(), kRows);
}

// `elements` rows that fit any row, then one that fits none: without the
// memo every way of sharing the rows among the elements is tried.
TableP hopeless_pattern(int elements) {
  Vec<RowP> rows;
  // Each star row fits any row, so the elements can share the rows in every way.
  for (int i = 0; i < elements; ++i) rows.push_back(row_of(kStar, {}, {cell(kOne)}));
  // No row contains never, so every way ends in the same failure.
  rows.push_back(row_of(kOne, contains("never"), {cell(kOne)}));
  return rows_pattern(std::move(rows));
}

SyntaxCore rows_of_x(std::uint32_t count) {
  // A column of `count` cells, each x.
  return table_of(column(std::vector<std::string>(count, "x")));
}

TEST(FailureMemo, TwentyStarsOverFortyRowsVisitEachSubSearchOnce) {
  constexpr std::uint64_t kElements = 20, kRows = 40;
  const SyntaxCore table = rows_of_x(kRows);
  MatchStats stats;
  // With the memo on, a failed sub-search at the same element and position is not searched again.
  const auto result =
      syntax_match(*hopeless_pattern(kElements), table, MatchOptions{nullptr, true}, stats);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  // Each (element, row) pair runs its greedy phase at most once, over at
  // most every row; a row repetition tries one subrow and two cells.
  EXPECT_LE(stats.repetitions, (kElements + 1) * (kRows + 1) * (kRows + 1) * 4);
  // The memo is consulted and answers at least once.
  EXPECT_GT(stats.memo_hits, 0u);
}

TEST(FailureMemo, SameOutcomeForLessWork) {
  const SyntaxCore table = rows_of_x(10);
  const TableP pattern = hopeless_pattern(5);
  MatchStats with, without;
  const auto memoized = syntax_match(*pattern, table, MatchOptions{nullptr, true}, with);
  const auto plain = syntax_match(*pattern, table, MatchOptions{nullptr, false}, without);
  ASSERT_TRUE(memoized && plain);
  EXPECT_FALSE(*memoized);
  EXPECT_FALSE(*plain);
  // With the memo off there are no memo hits.
  EXPECT_EQ(without.memo_hits, 0u);
  // C(15, 5) = 3003 ways to share 10 rows among 5 elements, each ending in
  // a failed attempt of the last row.
  EXPECT_GT(without.repetitions, 3003u);
  // The memo must cut the work by more than a factor of 5.
  EXPECT_LT(with.repetitions * 5, without.repetitions);
}

// ---------------------------------------------------------------------------
// The differential test: the search as a plain recursion over the
// description, against the matcher with and without the memo.

class Reference {
 public:
  // Holds the table by reference, so the table must outlive the Reference.
  explicit Reference(const SyntaxCore& table) : table_(table) {}

  // Mirrors the matcher's order: the table condition on every cell first, then the subtables from
  // row 0.
  std::optional<MatchState> run(const TablePattern& pattern) {
    if (pattern.condition) {
      for (std::uint32_t r = 0; r < table_.num_rows(); ++r) {
        if (!row_holds(r, *pattern.condition)) return std::nullopt;
      }
    }
    const auto [matched, end] = sequence(*pattern.subtables, 0, 0);
    // The subtables must end exactly at the last row.
    if (!matched || end != table_.num_rows()) return std::nullopt;
    // The assignments, subtables and subrows built during the search.
    return state_;
  }

 private:
  bool holds(const CellPredicate& p, GridPos at) {
    // The result of test_cell is dereferenced, so the generated conditions must test without
    // error; none of them is a host predicate.
    return *test_cell(p, table_.cell(at.row, at.col), at.row, at.col, nullptr);
  }
  bool row_holds(std::uint32_t r, const CellPredicate& p) {
    // Only the cells inside the row's subrows are tested, the same cells the matcher sees.
    for (const GridPos at : table_.cells_of_row(r)) {
      if (!holds(p, at)) return false;
    }
    return true;
  }

  template <class E>
  std::pair<bool, std::size_t> sequence(const Vec<std::shared_ptr<const E>>& elements,
                                        std::size_t i, std::size_t start) {
    // No elements left: the empty rest matches where it starts.
    if (i == elements.size()) return {true, start};
    std::int64_t min = elements[i]->quantifier.min();
    const std::int64_t max = elements[i]->quantifier.max();
    std::int64_t count = 0;
    std::size_t pos = start;
    std::vector<std::pair<std::size_t, MatchState::Saved>> records;
    while (count < max) {
      // The state is saved before each repetition, so a failed or given-back repetition leaves no
      // assignments or ranges behind.
      const MatchState::Saved saved = state_.save();
      const std::optional<std::size_t> end = repeat(elements[i], pos);
      if (!end) {
        state_.restore(saved);
        break;
      }
      records.emplace_back(pos, saved);
      ++count;
      // A repetition that consumed nothing would repeat forever; the loop stops there and the
      // minimum counts as met.
      const bool zero = *end == pos;
      pos = *end;
      if (zero) {
        min = 0;
        break;
      }
    }
    // Too few repetitions: fail without trying the next elements.
    if (count < min) return {false, start};
    // The last element keeps its greedy extent; whether that extent ends in the right place is
    // checked by the caller.
    if (i + 1 == elements.size()) return {true, pos};
    // Nothing was taken, so nothing can be given back.
    if (count == 0) return sequence(elements, i + 1, pos);
    // Gives back the latest repetition each time the rest fails, until the count reaches the
    // minimum. With A+ then B over a, b, c: count 3 fails, count 2 at position 2 lets B take c.
    for (;;) {
      const auto rest = sequence(elements, i + 1, pos);
      if (rest.first) return rest;
      if (count <= min) return {false, start};
      --count;
      state_.restore(records.back().second);
      pos = records.back().first;
      records.pop_back();
    }
  }

  // The rows are matched first; the condition is then tested on every cell of the rows they took,
  // and cannot shorten that extent.
  std::optional<std::size_t> repeat(const SubtableP& p, std::size_t pos) {
    const auto [matched, end] = sequence(*p->children, 0, pos);
    if (!matched) return std::nullopt;
    if (p->condition) {
      for (std::size_t r = pos; r < end; ++r) {
        if (!row_holds(static_cast<std::uint32_t>(r), *p->condition)) return std::nullopt;
      }
    }
    // A zero-width repetition records no subtable.
    if (end > pos) {
      state_.subtables.push_back(
          {static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(end - 1)});
    }
    return end;
  }
  std::optional<std::size_t> repeat(const RowP& p, std::size_t pos) {
    // Consumes exactly one table row.
    if (pos >= table_.num_rows()) return std::nullopt;
    // A row's condition is tested on every cell before its subrows are tried.
    if (p->condition && !row_holds(static_cast<std::uint32_t>(pos), *p->condition)) {
      return std::nullopt;
    }
    // The cells of this row, in the order of its subrows, become the positions its subrows and
    // cells use.
    cells_ = table_.cells_of_row(static_cast<std::uint32_t>(pos));
    const auto [matched, end] = sequence(*p->children, 0, 0);
    // The subrows must take every cell of the row.
    if (!matched || end != cells_.size()) return std::nullopt;
    return pos + 1;
  }
  std::optional<std::size_t> repeat(const SubrowP& p, std::size_t pos) {
    // Cells first, then the condition over the cells they took.
    const auto [matched, end] = sequence(*p->children, 0, pos);
    if (!matched) return std::nullopt;
    if (p->condition) {
      for (std::size_t i = pos; i < end; ++i) {
        if (!holds(*p->condition, cells_[i])) return std::nullopt;
      }
    }
    if (end > pos)
      state_.subrows.push_back({cells_[pos].row, cells_[pos].col, cells_[end - 1].col});
    return end;
  }
  std::optional<std::size_t> repeat(const CellP& p, std::size_t pos) {
    if (pos >= cells_.size()) return std::nullopt;
    const GridPos at = cells_[pos];
    // The cell's condition is tested before its content spec.
    if (p->condition && !holds(*p->condition, at)) return std::nullopt;
    if (p->content_spec &&
        *resolve_idd(*p->content_spec, table_, at.row, at.col, nullptr) != D::skip) {
      state_.assignments.push_back({p.get(), at.row, at.col});
    }
    return pos + 1;
  }

  const SyntaxCore& table_;
  MatchState state_;
  // Rebuilt by each row repetition and read by that row's subrows and cells.
  Vec<GridPos> cells_;
};

// A small deterministic generator (splitmix64), the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Each call advances the state by a fixed step and mixes it, so a seed gives the same sequence
  // on every platform.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Takes the remainder, so n must be nonzero; every call here passes at least 1.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  bool one_in(std::uint32_t n) { return below(n) == 0; }

 private:
  std::uint64_t state_;
};

// Blank, x, y, and both, so each generated condition can hold or fail.
const char* const kTexts[] = {"", "x", "y", "xy"};

Quantifier random_quantifier(Random& random) {
  // Six outcomes; the last two give exactly(0), exactly(1) or exactly(2).
  switch (random.below(6)) {
    case 0:
      return kOne;
    case 1:
      return kOpt;
    case 2:
      return kPlus;
    case 3:
      return kStar;
    default:
      return exactly(random.below(3));
  }
}

Cond random_condition(Random& random) {
  // Five times in six the element has no condition.
  if (!random.one_in(6)) return std::nullopt;
  switch (random.below(5)) {
    case 0:
      return contains("x");
    case 1:
      return CellPredicate(CellPredicate::NotContains{SharedStr("y")});
    case 2:
      return CellPredicate(CellPredicate::Blank{});
    case 3:
      return not_blank();
    default:
      return is("x|xy");
  }
}

SharedContentSpec random_content(Random& random) {
  switch (random.below(4)) {
    case 0:
      return nullptr;
    case 1:
      return val();
    case 2:
      return atomic(D::skip);
    default:
      return skip_if(contains("y"));
  }
}

// Builds 1 to `most` elements, so no level of a pattern is empty.
template <class Make>
auto some(Random& random, std::uint32_t most, Make make) {
  Vec<decltype(make())> out;
  const std::uint32_t n = 1 + random.below(most);
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(make());
  return out;
}

TableP random_pattern(Random& random) {
  auto make_cell = [&] {
    return cell(random_quantifier(random), random_condition(random), random_content(random));
  };
  auto make_subrow = [&] {
    return subrow(random_quantifier(random), random_condition(random), some(random, 3, make_cell));
  };
  auto make_row = [&] {
    return row(random_quantifier(random), random_condition(random), some(random, 2, make_subrow));
  };
  auto make_subtable = [&] {
    return subtable(random_quantifier(random), random_condition(random), some(random, 3, make_row));
  };
  // A table condition appears in 1 of 18 patterns: one in three, then one in six.
  Cond table_condition = random.one_in(3) ? random_condition(random) : std::nullopt;
  return table_pattern(std::move(table_condition), some(random, 2, make_subtable));
}

SyntaxCore random_table(Random& random) {
  // 1 to 4 rows of 1 to 3 cells.
  const std::uint32_t num_rows = 1 + random.below(4), num_cols = 1 + random.below(3);
  CellRows rows;
  for (std::uint32_t r = 0; r < num_rows; ++r) {
    for (std::uint32_t c = 0; c < num_cols; ++c) rows.add(kTexts[random.below(4)]);
    rows.end_row();
  }
  SyntaxCore table = *SyntaxCore::from_rows(std::move(rows), std::nullopt);
  // One table in four gets 0 to 2 subrows per row, each within the row's columns.
  if (random.one_in(4)) {
    for (std::uint32_t r = 0; r < num_rows; ++r) {
      for (std::uint32_t n = random.below(3); n > 0; --n) {
        const std::uint32_t start = random.below(num_cols);
        const std::uint32_t end = start + random.below(num_cols - start);
        EXPECT_TRUE(table.define_subrow(r, start, end));
      }
    }
  }
  return table;
}

TEST(FailureMemo, ChangesNoResult) {
  std::uint64_t matched = 0, not_matched = 0, memo_hits = 0;
  // Each seed builds one pattern and one table, so a failure names the seed that reproduces it.
  for (std::uint64_t seed = 0; seed < 40'000; ++seed) {
    Random random(seed);
    const TableP pattern = random_pattern(random);
    const SyntaxCore table = random_table(random);
    // The plain recursion gives the expected state, including the order of assignments and ranges.
    const std::optional<MatchState> expected = Reference(table).run(*pattern);
    MatchStats stats;
    const auto plain = syntax_match(*pattern, table, MatchOptions{nullptr, false});
    const auto memoized = syntax_match(*pattern, table, MatchOptions{nullptr, true}, stats);
    ASSERT_TRUE(plain && memoized) << "seed " << seed;
    // The matcher without the memo must agree with the reference.
    ASSERT_EQ(*plain, expected) << "seed " << seed;
    // The memo must change no result.
    ASSERT_EQ(*memoized, expected) << "seed " << seed;
    (expected ? matched : not_matched) += 1;
    memo_hits += stats.memo_hits;
  }
  // The random cases reach both outcomes and the memo's shortcut.
  EXPECT_GT(matched, 2'000u);
  EXPECT_GT(not_matched, 2'000u);
  EXPECT_GT(memo_hits, 0u);
}

}  // namespace
}  // namespace pyvorlan
