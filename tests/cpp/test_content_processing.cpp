// Content processing on hand-made match states: the items each kind of
// content spec derives from a cell's text (texts, byte spans, indices,
// types), the mismatch of a missing compound delimiter, the action
// templates and the context items their literals stand for, and the
// narrowing bounds read off provider filters.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "matcher/content_processing.hpp"
#include "semantics/narrowing_bounds.hpp"
#include "util/regex.hpp"

namespace pyvorlan {
namespace {

using Idd = ItemDerivationDirective;
using Kind = FilterTerm::Kind;
// The two ends of int64, used to push offsets and exact positions past the narrowing limit in the
// Bounds cases.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// --- building blocks -------------------------------------------------------

SyntaxCore table_of(std::initializer_list<std::initializer_list<std::string_view>> rows) {
  // Each inner list becomes one row; end_row closes it before the next row's cells are added.
  CellRows cells;
  for (const auto& row : rows) {
    for (std::string_view text : row) cells.add(text);
    cells.end_row();
  }
  // Unwraps the Result from from_rows and moves the table out, so the helper suits only rows the
  // core accepts.
  return std::move(*SyntaxCore::from_rows(std::move(cells), std::nullopt));
}

// Wraps one spec case in a shared ContentSpec, unwrapping make's result.
SharedContentSpec spec_of(ContentSpec::Case value) {
  return *ContentSpec::make(std::move(value));
}

AtomicSpec atom(Idd idd, Vec<ActionSpec> actions = {},
                std::optional<Extractor> extractor = std::nullopt) {
  // No tags, the given actions and extractor, and the directive that decides whether the text
  // becomes a value, attribute or auxiliary item, or is skipped.
  return AtomicSpec{nullptr, std::move(actions), std::move(extractor), idd};
}

SharedContentSpec atomic(Idd idd, std::optional<Extractor> extractor = std::nullopt) {
  return spec_of(atom(idd, {}, std::move(extractor)));
}

// One delimiter and one atomic spec that applies to every piece the delimiter cuts.
SharedContentSpec delimited(std::string_view delimiter, AtomicSpec inner) {
  return spec_of(*DelimitedSpec::make(SharedStr(delimiter),
                                      make_shared_record<const AtomicSpec>(std::move(inner))));
}

// Each pair is the delimiter that opens a segment and that segment's spec; an empty delimiter
// opens at the current position. The trailing text, when found, ends the last segment, and the
// cases show it is not required.
SharedContentSpec compound(
    std::initializer_list<std::pair<std::string_view, SharedContentSpec>> parts,
    std::string_view trailing = "") {
  Vec<CompoundSegment> segments;
  for (const auto& [delimiter, spec] : parts) {
    segments.push_back(*CompoundSegment::make(SharedStr(delimiter), spec));
  }
  return spec_of(*CompoundSpec::make(std::move(segments), SharedStr(trailing)));
}

SharedContentSpec conditional(CellPredicate condition, SharedContentSpec positive,
                              SharedContentSpec negative) {
  // The condition is tested on each cell's text and picks the positive or the negative spec for
  // that cell.
  return spec_of(ConditionalSpec{std::move(condition), std::move(positive), std::move(negative)});
}

CellPredicate contains(std::string_view text) {
  return CellPredicate(CellPredicate::Contains{SharedStr(text)});
}

std::shared_ptr<const CellPattern> pattern_of(SharedContentSpec spec) {
  // A pattern with only its content spec set, which is all that derivation reads here.
  return make_shared_record<const CellPattern>(CellPattern{std::nullopt, std::move(spec), {}});
}

// Every cell of every row assigned to `pattern`, row by row.
MatchState all_cells(const SyntaxCore& table, const std::shared_ptr<const CellPattern>& pattern) {
  // The assignments keep a raw pointer to the pattern, so the shared_ptr must outlive the state
  // and anything derived from it.
  MatchState state;
  for (std::uint32_t r = 0; r < table.num_rows(); ++r) {
    for (std::uint32_t c = 0; c < table.num_cols(); ++c) {
      // Row-major order, so the items come out in row-major order too unless a spec skips some.
      state.assignments.push_back(CellAssignment{pattern.get(), r, c});
    }
  }
  return state;
}

FilterCond bare(FilterTerm term) {
  return FilterCond(FilterCond::Bare{std::move(term)});
}

FilterCond all_of(std::initializer_list<FilterTerm> terms) {
  return FilterCond::and_of(FilterTerms(terms));
}

// Defaults to taking one candidate in row-major order, the most common shape in these tests.
ProviderSpec cell_provider(ProviderKind kind, FilterCond condition, std::int64_t cardinality = 1,
                           TraversalOrder order = TraversalOrder::row_major) {
  return *ProviderSpec::make(cardinality, order, std::move(condition), kind, std::nullopt);
}

ProviderSpec literal(std::string_view text, ItemType type,
                     std::optional<std::string_view> value = std::nullopt) {
  // A value makes this a pair literal; as the later tests show, a pair literal gets its own
  // context item for each anchor.
  return ProviderSpec::context(
      CtxLiteral{SharedStr(text), type, value ? std::optional(SharedStr(*value)) : std::nullopt});
}

ActionSpec action(OperationType operation, Vec<ProviderSpec> providers,
                  std::optional<std::string_view> delimiter = std::nullopt, RecordKey key = {},
                  bool inherited = false) {
  // The two unset optionals stay empty throughout these tests; value() unwraps a make that must
  // succeed.
  return ActionSpec::make(
             operation, delimiter ? std::optional(SharedStr(*delimiter)) : std::nullopt,
             std::move(providers), std::nullopt, std::nullopt, std::move(key), inherited)
      .value();
}

CtxItem ctx(std::string_view text, ItemType type) {
  // A caller's context item with no constant value.
  return CtxItem{SharedStr(text), std::nullopt, type};
}

// --- items from texts ------------------------------------------------------

struct Item {
  // A flattened CellItem for comparison. Index is the item's number among the items cut from its
  // cell; start and end are its byte span in the raw cell text.
  std::string_view text;
  std::uint32_t col;
  std::uint32_t index;
  std::uint32_t start;
  std::uint32_t end;
  ItemType type = ItemType::value;
  friend bool operator==(const Item&, const Item&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Item& item) {
    return out << "{\"" << item.text << "\" col " << item.col << " index " << item.index << " ("
               << item.start << ", " << item.end << ") type " << int(item.type) << "}";
  }
};

struct DeriveCase {
  const char* name;
  std::vector<std::string_view> cells;  // one row
  SharedContentSpec spec;
  std::vector<Item> items;
  // When set, the expected items are ignored and only the error kind and text are checked.
  const char* mismatch = nullptr;  // set: the run ends in this content mismatch
};

// Prints only the case name, so failures do not try to print the spec.
void PrintTo(const DeriveCase& c, std::ostream* out) {
  *out << c.name;
}

class Derive : public testing::TestWithParam<DeriveCase> {};

// Builds a one-row table, assigns every cell to a pattern of the case's spec, and compares the
// derived items. Plain content specs must never create actions or context items.
TEST_P(Derive, ItemsAsTheSpecSays) {
  const DeriveCase& c = GetParam();
  CellRows cells;
  for (std::string_view text : c.cells) cells.add(text);
  cells.end_row();
  const SyntaxCore table = std::move(*SyntaxCore::from_rows(std::move(cells), std::nullopt));
  Result<SharedSemantics> made =
      construct_semantics(all_cells(table, pattern_of(c.spec)), {}, table, nullptr);
  // Derivation stops at the first mismatch, so no partial semantics are returned.
  if (c.mismatch != nullptr) {
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), CoreErr::Kind::content_mismatch);
    EXPECT_EQ(made.error().text(), c.mismatch);
    return;
  }
  ASSERT_TRUE(made) << made.error().text();
  std::vector<Item> got;
  for (const CellItem& item : (*made)->cell_items) {
    // Every case has one row, so the row is checked here rather than stored in each Item.
    EXPECT_EQ(item.row, 0u);
    got.push_back(
        Item{item.text.view(), item.col, item.index, item.span_start, item.span_end, item.type});
  }
  EXPECT_EQ(got, c.items);
  EXPECT_TRUE((*made)->actions.empty());
  EXPECT_TRUE((*made)->context_items.empty());
}

const auto kAttr = ItemType::attribute;
const auto kAux = ItemType::auxiliary;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Atomic, Derive, testing::Values(
    DeriveCase{"Value", {"abc"}, atomic(Idd::val), {{"abc", 0, 0, 0, 3}}},
    DeriveCase{"Attribute", {"abc"}, atomic(Idd::attr), {{"abc", 0, 0, 0, 3, kAttr}}},
    DeriveCase{"Auxiliary", {"abc"}, atomic(Idd::aux), {{"abc", 0, 0, 0, 3, kAux}}},
    DeriveCase{"EmptyText", {""}, atomic(Idd::val), {{"", 0, 0, 0, 0}}},
    DeriveCase{"Skip", {"abc"}, atomic(Idd::skip), {}},
    DeriveCase{"CellsInOrder", {"a", "b"}, atomic(Idd::val), {{"a", 0, 0, 0, 1}, {"b", 1, 0, 0, 1}}},
    // The span covers the raw text; only the item's text is extracted.
    DeriveCase{"ExtractorKeepsSpan", {" ab "}, atomic(Idd::val, Extractor(Extractor::Trimmed{})),
               {{"ab", 0, 0, 0, 4}}},
    DeriveCase{"SpanInBytes", {"héllo"}, atomic(Idd::val, Extractor(Extractor::UpperCase{})),
               {{"HÉLLO", 0, 0, 0, 6}}}),
    test_support::CaseName());

// Pieces keep their byte spans in the raw text. For "a,,b" the spans are (0,1), (2,2) and (3,4);
// the empty piece between the two commas is kept with index 1. A text without the delimiter is a
// single piece.
INSTANTIATE_TEST_SUITE_P(Delimited, Derive, testing::Values(
    DeriveCase{"EmptyPieceKept", {"a,,b"}, delimited(",", atom(Idd::val)),
               {{"a", 0, 0, 0, 1}, {"", 0, 1, 2, 2}, {"b", 0, 2, 3, 4}}},
    DeriveCase{"NoDelimiter", {"ab"}, delimited(",", atom(Idd::attr)), {{"ab", 0, 0, 0, 2, kAttr}}},
    DeriveCase{"EmptyText", {""}, delimited(",", atom(Idd::val)), {{"", 0, 0, 0, 0}}},
    DeriveCase{"EdgesAreEmptyPieces", {",a,"}, delimited(",", atom(Idd::val)),
               {{"", 0, 0, 0, 0}, {"a", 0, 1, 1, 2}, {"", 0, 2, 3, 3}}},
    DeriveCase{"LongDelimiter", {"a::b"}, delimited("::", atom(Idd::val)),
               {{"a", 0, 0, 0, 1}, {"b", 0, 1, 3, 4}}},
    DeriveCase{"MultiByte", {"é;ü"}, delimited(";", atom(Idd::val)),
               {{"é", 0, 0, 0, 2}, {"ü", 0, 1, 3, 5}}},
    DeriveCase{"ExtractorPerPiece", {" a , b"}, delimited(",", atom(Idd::val, {}, Extractor(Extractor::Trimmed{}))),
               {{"a", 0, 0, 0, 3}, {"b", 0, 1, 4, 6}}},
    DeriveCase{"Skip", {"a,b"}, delimited(",", atom(Idd::skip)), {}}),
    test_support::CaseName());

// For "12-34", the first segment runs from 0 to the '-' at 2, and the second starts after it at 3
// and ends at 5. Positions in mismatch messages are byte offsets: "é-x" is four bytes, so the
// search for the third segment's '-' fails at 4, its end. With a non-empty first delimiter, the
// search starts at 0. Indices run on across segments and pieces, skipped ones included.
INSTANTIATE_TEST_SUITE_P(Compound, Derive, testing::Values(
    DeriveCase{"TwoSegments", {"12-34"}, compound({{"", atomic(Idd::val)}, {"-", atomic(Idd::val)}}),
               {{"12", 0, 0, 0, 2}, {"34", 0, 1, 3, 5}}},
    DeriveCase{"MissingDelimiter", {"1234"}, compound({{"", atomic(Idd::val)}, {"-", atomic(Idd::val)}}),
               {}, "Expected delimiter '-' not found in cell text at pos 4: '1234'"},
    DeriveCase{"RepeatedDelimiter", {"1-2-3"},
               compound({{"", atomic(Idd::val)}, {"-", atomic(Idd::attr)}, {"-", atomic(Idd::aux)}}),
               {{"1", 0, 0, 0, 1}, {"2", 0, 1, 2, 3, kAttr}, {"3", 0, 2, 4, 5, kAux}}},
    DeriveCase{"TrailingEndsLastSegment", {"x)y"}, compound({{"", atomic(Idd::val)}}, ")"),
               {{"x", 0, 0, 0, 1}}},
    DeriveCase{"TrailingNotRequired", {"xy"}, compound({{"", atomic(Idd::val)}}, ")"),
               {{"xy", 0, 0, 0, 2}}},
    DeriveCase{"TrailingAfterSecond", {"(a)b"}, compound({{"(", atomic(Idd::val)}}, ")"),
               {{"a", 0, 0, 1, 2}}},
    // The first segment may have a delimiter of its own, searched from 0.
    DeriveCase{"FirstDelimiterMissing", {"ab"}, compound({{"<", atomic(Idd::val)}}),
               {}, "Expected delimiter '<' not found in cell text at pos 0: 'ab'"},
    DeriveCase{"EmptyDelimiterBetween", {"ab"}, compound({{"", atomic(Idd::val)}, {"", atomic(Idd::attr)}}),
               {{"ab", 0, 0, 0, 2}, {"ab", 0, 1, 0, 2, kAttr}}},
    DeriveCase{"DelimitedSegment", {"k: a,b"},
               compound({{"", atomic(Idd::attr)}, {": ", delimited(",", atom(Idd::val))}}),
               {{"k", 0, 0, 0, 1, kAttr}, {"a", 0, 1, 3, 4}, {"b", 0, 2, 5, 6}}},
    // Skipped segments and pieces still count for the indices after them.
    DeriveCase{"SkippedPiecesCount", {"a,b:c"},
               compound({{"", delimited(",", atom(Idd::skip))}, {":", atomic(Idd::val)}}),
               {{"c", 0, 2, 4, 5}}},
    DeriveCase{"SkippedSegmentCounts", {"a:c"},
               compound({{"", atomic(Idd::skip)}, {":", atomic(Idd::val)}}),
               {{"c", 0, 1, 2, 3}}},
    DeriveCase{"MismatchAfterMultiByte", {"é-x"},
               compound({{"", atomic(Idd::val)}, {"-", atomic(Idd::val)}, {"-", atomic(Idd::val)}}),
               {}, "Expected delimiter '-' not found in cell text at pos 4: 'é-x'"},
    DeriveCase{"MismatchInSecondCell", {"1-2", "3"},
               compound({{"", atomic(Idd::val)}, {"-", atomic(Idd::val)}}),
               {}, "Expected delimiter '-' not found in cell text at pos 1: '3'"}),
    test_support::CaseName());

// The branch is chosen per cell. "1-2" contains '-', so it is split into two items; "3" does not,
// so it becomes one auxiliary item. In the nested case, "c" fails both tests and reaches skip, so
// it gives no item.
INSTANTIATE_TEST_SUITE_P(Conditional, Derive, testing::Values(
    DeriveCase{"BranchPerCell", {"1-2", "3"},
               conditional(contains("-"), compound({{"", atomic(Idd::val)}, {"-", atomic(Idd::val)}}),
                           atomic(Idd::aux)),
               {{"1", 0, 0, 0, 1}, {"2", 0, 1, 2, 3}, {"3", 1, 0, 0, 1, kAux}}},
    DeriveCase{"Nested", {"a", "b", "c"},
               conditional(contains("a"), atomic(Idd::val),
                           conditional(contains("b"), atomic(Idd::attr), atomic(Idd::skip))),
               {{"a", 0, 0, 0, 1}, {"b", 1, 0, 0, 1, kAttr}}}),
    test_support::CaseName());
// clang-format on

TEST(ConstructSemantics, PassesPredicateAndExtractorErrorsOn) {
  const SyntaxCore table = table_of({{"x"}});
  // A callback predicate on a table that no host object owns.
  const CellPredicate custom(CellPredicate::Custom{SharedStr("d"), HostCallable(ForeignRef())});
  // The final argument passes no table context, which the custom predicate needs before it can
  // call the host.
  Result<SharedSemantics> made = construct_semantics(
      all_cells(table, pattern_of(conditional(custom, atomic(Idd::val), atomic(Idd::val)))), {},
      table, nullptr);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), CoreErr::Kind::message);
  EXPECT_EQ(made.error().text(), "Custom cell predicate requires a table context");

  // An unbalanced pattern in a replacing extractor is only compiled when a cell is derived, so the
  // regex error surfaces from construct_semantics.
  const Extractor bad(Extractor::Replaced{SharedStr("("), SharedStr("")});
  made =
      construct_semantics(all_cells(table, pattern_of(atomic(Idd::val, bad))), {}, table, nullptr);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), CoreErr::Kind::message);
  // Only the prefix is checked, because the rest of the message comes from the regex library.
  EXPECT_TRUE(made.error().text().starts_with("Invalid regex '(': ")) << made.error().text();
}

TEST(ConstructSemantics, RefusesAnAssignmentOutsideTheTable) {
  const SyntaxCore table = table_of({{"x"}});
  const auto pattern = pattern_of(atomic(Idd::val));
  MatchState state;
  // Column 1 of a one-column table: the check is on the assignment, before any cell is read.
  state.assignments.push_back(CellAssignment{pattern.get(), 0, 1});
  Result<SharedSemantics> made = construct_semantics(state, {}, table, nullptr);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "Cell assignment outside the table: (0, 1)");
}

TEST(ConstructSemantics, ItemsCarryTheSpecsTagsAndFollowTheAssignments) {
  const SyntaxCore table = table_of({{"a", "b"}, {"c", "d"}});
  auto tags = make_shared_record<const Vec<SharedStr>>(Vec<SharedStr>{SharedStr("#t")});
  const auto tagged = pattern_of(spec_of(AtomicSpec{tags, {}, std::nullopt, Idd::val}));
  MatchState state;
  // Assignments in the reverse of row-major order, so the items must follow the assignments and
  // not the table.
  state.assignments = {CellAssignment{tagged.get(), 1, 1}, CellAssignment{tagged.get(), 0, 0}};
  Result<SharedSemantics> made = construct_semantics(state, {}, table, nullptr);
  ASSERT_TRUE(made);
  const Vec<CellItem>& items = (*made)->cell_items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text.get(), "d");
  EXPECT_EQ(items[1].text.get(), "a");
  EXPECT_EQ(std::pair(items[0].row, items[0].col), std::pair(1u, 1u));
  // One list for every item of the spec in this table, not a copy per item;
  // the semantics' own copy, which they keep alive for their items.
  ASSERT_NE(items[0].tags, nullptr);
  EXPECT_EQ(*items[0].tags, *tags);
  EXPECT_EQ(items[1].tags, items[0].tags);
  EXPECT_NE(items[0].tags, tags.get());
  ASSERT_EQ((*made)->tag_lists.size(), 1u);
  EXPECT_EQ((*made)->tag_lists[0].get(), items[0].tags);
  // (0, 0) came after (1, 1): the ids are not the row-major order, so the
  // interpreter must sort row-first actions by their cells.
  EXPECT_FALSE((*made)->items_in_row_major_order);
}

TEST(ConstructSemantics, MarksItemsDerivedInRowMajorOrder) {
  const SyntaxCore table = table_of({{"a", "b;c"}, {"d", "e"}});
  // "b;c" splits into two pieces, so four cells give five items, still in row-major order: a, b,
  // c, d, e.
  const auto split = pattern_of(delimited(";", atom(Idd::val)));
  Result<SharedSemantics> made = construct_semantics(all_cells(table, split), {}, table, nullptr);
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)->cell_items.size(), 5u);
  EXPECT_TRUE((*made)->items_in_row_major_order);
}

TEST(ConstructSemantics, ItemsOutgrowingALargeRoomFaultedInAheadAreAllKept) {
  // Room is taken for one item per assignment: tens of megabytes here, whose
  // pages are faulted in on a worker while the items fill them. Every cell
  // gives two items, so the items move to a larger block half-way, and the
  // worker must be stopped first.
  constexpr std::uint32_t kRows = 500'000;
  CellRows cells;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    // Even rows split into two-byte pieces and odd rows into one-byte pieces, so a misplaced item
    // shows as wrong text as well as a wrong row.
    cells.add(r % 2 == 0 ? "ab;cd" : "e;f");
    cells.end_row();
  }
  const SyntaxCore table = std::move(*SyntaxCore::from_rows(std::move(cells), std::nullopt));
  Result<SharedSemantics> made = construct_semantics(
      all_cells(table, pattern_of(delimited(";", atom(Idd::val)))), {}, table, nullptr);
  ASSERT_TRUE(made);
  const Vec<CellItem>& items = (*made)->cell_items;
  ASSERT_EQ(items.size(), 2u * kRows);
  // Item i belongs to row i / 2, and even i is that row's first piece. For example, i = 3 gives
  // row 1, an odd row, second piece, so "f".
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    const std::uint32_t row = i / 2;
    const char* expected = row % 2 == 0 ? (i % 2 == 0 ? "ab" : "cd") : (i % 2 == 0 ? "e" : "f");
    ASSERT_EQ(items[i].text.view(), expected) << "item " << i;
    ASSERT_EQ(items[i].row, row) << "item " << i;
  }
}

TEST(ConstructSemantics, KeepsTheItemsLongTextsAliveAfterTheTable) {
  // The items refer to their texts; the semantics own the ones with a count
  // (and only those: short texts live inside the items).
  const std::string_view text = "a text longer than a cell holds inline; short";
  auto table = std::make_unique<SyntaxCore>(table_of({{text, "ab"}}));
  Result<SharedSemantics> made = construct_semantics(
      all_cells(*table, pattern_of(delimited(";", atom(Idd::val)))), {}, *table, nullptr);
  ASSERT_TRUE(made);
  // Dropping the table before reading the items shows that the semantics keep the long text alive
  // on their own.
  table.reset();
  const Vec<CellItem>& items = (*made)->cell_items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].text.get(), "a text longer than a cell holds inline");
  EXPECT_EQ(items[1].text.get(), " short");
  EXPECT_EQ(items[2].text.get(), "ab");
  // One entry, although two items were cut from the long cell, and none for the inline "ab".
  EXPECT_EQ((*made)->cell_texts.size(), 1u);
}

TEST(ConstructSemantics, AWholeUnchangedTextSharesTheCellsText) {
  const std::string_view text = "a text longer than a cell holds inline";
  const SyntaxCore table = table_of({{text}});
  const SharedStr cell = table.cell(0, 0).shared_text();
  const auto derive = [&](SharedContentSpec spec) {
    return std::move(
        *construct_semantics(all_cells(table, pattern_of(std::move(spec))), {}, table, nullptr));
  };
  // same_as compares identity, not content: the item holds the cell's own shared text.
  EXPECT_TRUE(derive(atomic(Idd::val))->cell_items[0].text.get().same_as(cell));
  // Trimming changes nothing here: still shared.
  EXPECT_TRUE(derive(atomic(Idd::val, Extractor(Extractor::Trimmed{})))
                  ->cell_items[0]
                  .text.get()
                  .same_as(cell));
  const SharedSemantics changed = derive(atomic(Idd::val, Extractor(Extractor::UpperCase{})));
  EXPECT_FALSE(changed->cell_items[0].text.get().same_as(cell));
  EXPECT_EQ(changed->cell_items[0].text.get(), "A TEXT LONGER THAN A CELL HOLDS INLINE");
  // A piece is a text of its own.
  const SharedSemantics pieces = derive(delimited(" ", atom(Idd::val)));
  EXPECT_EQ(pieces->cell_items[1].text.get(), "text");
}

// --- split_with_spans ------------------------------------------------------

TEST(SplitWithSpans, NumbersPiecesAndOffsetsSpansByTheBase) {
  // The base is added to every span: "a" starts at 10, the empty piece at 12 and "bc" at 13, and
  // each end is its start plus the piece's byte length.
  const Vec<SpannedPiece> pieces = split_with_spans(",", "a,,bc", 10);
  ASSERT_EQ(pieces.size(), 3u);
  const std::pair<std::string_view, std::uint32_t> expected[] = {{"a", 10}, {"", 12}, {"bc", 13}};
  for (std::uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(pieces[k].text, expected[k].first);
    EXPECT_EQ(pieces[k].number, k);
    EXPECT_EQ(pieces[k].start, expected[k].second);
    EXPECT_EQ(pieces[k].end, expected[k].second + pieces[k].text.size());
  }
}

// --- actions and their templates -------------------------------------------

const FilterCond kSameRow = bare(FilterTerm(Kind::same_row));

TEST(ActionTemplates, OneTemplatePerActionSpecAndTable) {
  const SyntaxCore table = table_of({{"a,b", "c"}});
  const ActionSpec rec = action(OperationType::rec, {cell_provider(ProviderKind::val, kSameRow)});
  const auto pattern = pattern_of(delimited(",", atom(Idd::val, {rec})));
  // A second pattern holding an equal action is another record: its own template.
  const auto other = pattern_of(delimited(",", atom(Idd::val, {rec})));
  // The first pattern gives "a" and "b" from cell 0 and "c" from cell 1; the extra assignment
  // gives "a" and "b" again. That makes five items and one action each, anchored in item order 0
  // to 4.
  MatchState state = all_cells(table, pattern);
  state.assignments.push_back(CellAssignment{other.get(), 0, 0});
  Result<SharedSemantics> made = construct_semantics(state, {}, table, nullptr);
  ASSERT_TRUE(made);
  const Vec<ActionInst>& actions = (*made)->actions;
  ASSERT_EQ(actions.size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(actions[i].anchor, i);
  for (std::uint32_t i = 1; i < 3; ++i) EXPECT_EQ(actions[i].action, actions[0].action);
  EXPECT_NE(actions[3].action, actions[0].action);
  EXPECT_EQ(actions[4].action, actions[3].action);
}

TEST(ActionTemplates, EachItemAnchorsEveryActionInOrder) {
  const SyntaxCore table = table_of({{"x"}});
  // One item with two actions: the templates must keep the order of the spec's action list.
  const ActionSpec first = action(OperationType::suffix, {}, "-");
  const ActionSpec second = action(OperationType::prefix, {}, "+");
  Result<SharedSemantics> made = construct_semantics(
      all_cells(table, pattern_of(spec_of(atom(Idd::val, {first, second})))), {}, table, nullptr);
  ASSERT_TRUE(made);
  const Vec<ActionInst>& actions = (*made)->actions;
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ((*made)->template_of(actions[0]).operation, OperationType::suffix);
  EXPECT_EQ((*made)->template_of(actions[1]).operation, OperationType::prefix);
  EXPECT_EQ((*made)->template_of(actions[1]).delimiter, "+");
}

TEST(ActionTemplates, SkipInstantiatesNothing) {
  const SyntaxCore table = table_of({{"a,b"}});
  const ActionSpec rec = action(OperationType::rec, {literal("v", ItemType::value)});
  for (const SharedContentSpec& spec :
       {spec_of(atom(Idd::skip, {rec})), delimited(",", atom(Idd::skip, {rec}))}) {
    Result<SharedSemantics> made =
        construct_semantics(all_cells(table, pattern_of(spec)), {ctx("u", kAttr)}, table, nullptr);
    ASSERT_TRUE(made);
    EXPECT_TRUE((*made)->cell_items.empty());
    EXPECT_TRUE((*made)->actions.empty());
    // Not even the literal's context item.
    EXPECT_EQ((*made)->context_items.size(), 1u);
  }
}

TEST(ActionTemplates, CopyTheOperationTheProvidersAndTheInheritedFlag) {
  const SyntaxCore table = table_of({{"x"}});
  const RecordKey key = *RecordKey::make({2, 0}, {SharedStr("id")});
  const FilterCond below = bare(FilterTerm(Kind::below));
  const ActionSpec fill =
      action(OperationType::fill,
             {cell_provider(ProviderKind::unrestricted, below, 3, TraversalOrder::column_major)},
             " ", {}, /*inherited=*/true);
  const ActionSpec concat =
      action(OperationType::concat, {cell_provider(ProviderKind::val, kSameRow, kUnbounded)},
             std::nullopt, key);
  // Only CONCAT and JOIN carry a key, only FILL, PREFIX and SUFFIX a delimiter.
  const ActionSpec rec =
      action(OperationType::rec, {cell_provider(ProviderKind::val, kSameRow)}, "ignored", key);
  Result<SharedSemantics> made = construct_semantics(
      all_cells(table, pattern_of(spec_of(atom(Idd::val, {fill, concat, rec})))), {}, table,
      nullptr);
  ASSERT_TRUE(made);
  const Vec<ActionInst>& actions = (*made)->actions;
  ASSERT_EQ(actions.size(), 3u);

  const ActionTemplate& f = (*made)->template_of(actions[0]);
  EXPECT_EQ(f.operation, OperationType::fill);
  EXPECT_EQ(f.delimiter, " ");
  EXPECT_TRUE(f.key.empty());
  EXPECT_TRUE(f.inherited);
  ASSERT_EQ(f.providers.size(), 1u);
  const auto& p = std::get<CellProviderInst>(f.providers[0]);
  EXPECT_EQ(p.condition, below);
  EXPECT_EQ(p.kind, ProviderKind::unrestricted);
  EXPECT_EQ(p.cardinality, 3);
  EXPECT_EQ(p.order, TraversalOrder::column_major);
  EXPECT_TRUE(p.inherited);
  // The anchor is excluded from this fill provider's candidates.
  EXPECT_TRUE(p.exclude_anchor);
  // The provider's row and column bounds are its condition's narrowing bounds, the same as the
  // Below case further down.
  EXPECT_EQ(p.rows, (NarrowingBound{true, 1, kUnbounded}));
  EXPECT_EQ(p.cols, (NarrowingBound{true, 0, 0}));

  const ActionTemplate& c = (*made)->template_of(actions[1]);
  EXPECT_EQ(c.operation, OperationType::concat);
  EXPECT_EQ(c.key, key);
  EXPECT_TRUE(c.delimiter.empty());
  EXPECT_FALSE(c.inherited);
  const auto& q = std::get<CellProviderInst>(c.providers[0]);
  EXPECT_EQ(q.kind, ProviderKind::val);
  // An unbounded cardinality is copied into the instance unchanged.
  EXPECT_EQ(q.cardinality, kUnbounded);
  EXPECT_FALSE(q.inherited);

  const ActionTemplate& r = (*made)->template_of(actions[2]);
  EXPECT_TRUE(r.key.empty());
  EXPECT_TRUE(r.delimiter.empty());
}

TEST(ActionTemplates, LiteralsReferToTheFirstEqualContextItem) {
  const SyntaxCore table = table_of({{"a", "b"}});
  // Text and type must both be equal; the caller's items count first.
  const ActionSpec avp = action(OperationType::avp, {literal("unit", kAttr)});
  const ActionSpec fill = action(
      OperationType::fill, {literal("x", ItemType::value), literal("x", kAux), literal("y", kAux)});
  const ActionSpec again = action(OperationType::fill, {literal("y", kAux)});
  const auto first = pattern_of(spec_of(atom(Idd::val, {avp, fill})));
  const auto second = pattern_of(spec_of(atom(Idd::val, {again})));
  MatchState state;
  state.assignments = {CellAssignment{first.get(), 0, 0}, CellAssignment{second.get(), 0, 1}};
  // The caller's items take positions 0 to 3. "unit" as an attribute resolves to 1, the first of
  // the equal items at 1 and 2. "x" as a value resolves to 3, because 0 has the wrong type. "x"
  // and "y" as auxiliaries are not found, so they are appended at 4 and 5. The second pattern's
  // "y" reuses 5.
  Result<SharedSemantics> made = construct_semantics(
      state, {ctx("x", kAttr), ctx("unit", kAttr), ctx("unit", kAttr), ctx("x", ItemType::value)},
      table, nullptr);
  ASSERT_TRUE(made);
  const SemanticsCore& sem = **made;
  ASSERT_EQ(sem.context_items.size(), 6u);
  EXPECT_EQ(sem.context_items[4].text, "x");
  EXPECT_EQ(sem.context_items[4].type, kAux);
  EXPECT_EQ(sem.context_items[5].text, "y");
  EXPECT_FALSE(sem.context_items[5].const_value);

  const auto provider = [&](std::size_t action, std::size_t index) {
    return std::get<ContextProviderInst>(sem.template_of(sem.actions[action]).providers[index]);
  };
  // One row per action, one entry per provider: the context position and the provider kind, which
  // follows the literal's item type.
  const std::pair<std::uint32_t, ProviderKind> expected[][3] = {
      {{1, ProviderKind::attr}},
      {{3, ProviderKind::val}, {4, ProviderKind::aux}, {5, ProviderKind::aux}},
      {{5, ProviderKind::aux}}};
  const std::size_t counts[] = {1, 3, 1};
  ASSERT_EQ(sem.actions.size(), 3u);
  for (std::size_t a = 0; a < 3; ++a) {
    ASSERT_EQ(sem.template_of(sem.actions[a]).providers.size(), counts[a]);
    for (std::size_t i = 0; i < counts[a]; ++i) {
      EXPECT_EQ(provider(a, i).positions, Vec<std::uint32_t>{expected[a][i].first})
          << "action " << a << " provider " << i;
      EXPECT_EQ(provider(a, i).kind, expected[a][i].second) << "action " << a << " provider " << i;
    }
  }
}

TEST(ActionTemplates, APairLiteralGivesEveryAnchorItsOwnTemplateAndItem) {
  const SyntaxCore table = table_of({{"a,b"}});
  const ActionSpec rec = action(OperationType::rec, {cell_provider(ProviderKind::val, kSameRow),
                                                     literal("unit", kAttr, "kg")});
  Result<SharedSemantics> made =
      construct_semantics(all_cells(table, pattern_of(delimited(",", atom(Idd::val, {rec})))),
                          {ctx("unit", kAttr)}, table, nullptr);
  // Cell "a,b" gives two anchors, each with its own rec template and its own "unit" item at 1 and
  // 2, after the caller's item at 0.
  ASSERT_TRUE(made);
  const SemanticsCore& sem = **made;
  ASSERT_EQ(sem.actions.size(), 2u);
  EXPECT_NE(sem.actions[0].action, sem.actions[1].action);
  // The caller's equal item is not reused: the pair's value belongs to its anchor.
  ASSERT_EQ(sem.context_items.size(), 3u);
  for (std::uint32_t a = 0; a < 2; ++a) {
    const CtxItem& item = sem.context_items[1 + a];
    EXPECT_EQ(item.text, "unit");
    EXPECT_EQ(item.type, kAttr);
    ASSERT_TRUE(item.const_value);
    EXPECT_EQ(*item.const_value, "kg");
    const auto& provider =
        std::get<ContextProviderInst>(sem.template_of(sem.actions[a]).providers[1]);
    EXPECT_EQ(provider.positions, Vec<std::uint32_t>{1 + a});
    // A pair literal's provider is unrestricted, whatever the literal's type.
    EXPECT_EQ(provider.kind, ProviderKind::unrestricted);
  }
}

TEST(ActionTemplates, APlainLiteralMayReferToAPairsItem) {
  // Equal text and type is all it takes, the pair's value aside.
  const SyntaxCore table = table_of({{"a"}});
  const ActionSpec pair = action(OperationType::rec, {literal("unit", kAttr, "kg")});
  const ActionSpec plain = action(OperationType::avp, {literal("unit", kAttr)});
  Result<SharedSemantics> made = construct_semantics(
      all_cells(table, pattern_of(spec_of(atom(Idd::val, {pair, plain})))), {}, table, nullptr);
  ASSERT_TRUE(made);
  const SemanticsCore& sem = **made;
  // There are no caller items, so the pair's item is 0 and the plain literal reuses it instead of
  // appending one.
  ASSERT_EQ(sem.context_items.size(), 1u);
  const auto& provider =
      std::get<ContextProviderInst>(sem.template_of(sem.actions[1]).providers[0]);
  EXPECT_EQ(provider.positions, Vec<std::uint32_t>{0});
  EXPECT_EQ(provider.kind, ProviderKind::attr);
}

// --- narrowing bounds ------------------------------------------------------

std::optional<NarrowingBound> rel(std::int64_t lo, std::int64_t hi) {
  // A bound measured from the anchor's position.
  return NarrowingBound{true, lo, hi};
}
std::optional<NarrowingBound> abs_(std::int64_t lo, std::int64_t hi) {
  // A bound measured from position 0 of the table.
  return NarrowingBound{false, lo, hi};
}
// The narrowing limit; ends beyond it are pulled in to it.
constexpr std::int64_t kL = kNarrowingLimit;
// The marker for an open upper end, which admits every position from the lower end on.
constexpr std::int64_t kOpen = kUnbounded;
const std::optional<NarrowingBound> kNone;

FilterTerm host_term() {
  // A custom term that calls the host; the tests use it as a term past which no bound may be
  // drawn.
  return FilterTerm(Kind::custom, SharedStr("d"), HostCallable(ForeignRef()));
}

struct BoundsCase {
  const char* name;
  FilterCond condition;
  std::optional<NarrowingBound> rows;
  std::optional<NarrowingBound> cols;
};

void PrintTo(const BoundsCase& c, std::ostream* out) {
  *out << c.name;
}

class Bounds : public testing::TestWithParam<BoundsCase> {};

TEST_P(Bounds, FollowFromThePositionTerms) {
  const BoundsCase& c = GetParam();
  // Only position terms give bounds. A missing bound means that axis is not narrowed.
  const ProviderBounds bounds = narrowing_bounds(c.condition);
  EXPECT_EQ(bounds.rows, c.rows);
  EXPECT_EQ(bounds.cols, c.cols);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Terms, Bounds, testing::Values(
    BoundsCase{"SameRow", bare(FilterTerm(Kind::same_row)), rel(0, 0), kNone},
    BoundsCase{"SameSubrow", bare(FilterTerm(Kind::same_subrow)), rel(0, 0), kNone},
    BoundsCase{"SameCol", bare(FilterTerm(Kind::same_col)), kNone, rel(0, 0)},
    BoundsCase{"SameSubcol", bare(FilterTerm(Kind::same_subcol)), kNone, rel(0, 0)},
    BoundsCase{"SameCell", bare(FilterTerm(Kind::same_cell)), rel(0, 0), rel(0, 0)},
    BoundsCase{"Above", bare(FilterTerm(Kind::above)), rel(-kL, -1), rel(0, 0)},
    BoundsCase{"Below", bare(FilterTerm(Kind::below)), rel(1, kOpen), rel(0, 0)},
    BoundsCase{"LeftOf", bare(FilterTerm(Kind::left_of)), rel(0, 0), rel(-kL, -1)},
    BoundsCase{"RightOf", bare(FilterTerm(Kind::right_of)), rel(0, 0), rel(1, kOpen)},
    BoundsCase{"SameSubtable", bare(FilterTerm(Kind::same_subtable)), kNone, kNone},
    BoundsCase{"NotSameCell", bare(FilterTerm(Kind::not_same_cell)), kNone, kNone},
    BoundsCase{"ColExact", bare(FilterTerm(Kind::col_exact, 3)), kNone, abs_(3, 3)},
    BoundsCase{"ColOffset", bare(FilterTerm(Kind::col_offset, -2)), kNone, rel(-2, -2)},
    BoundsCase{"ColRange", bare(FilterTerm(Kind::col_range, -1, 1)), kNone, rel(-1, 1)},
    BoundsCase{"ColRangeOpen", bare(FilterTerm(Kind::col_range, 0)), kNone, rel(0, kOpen)},
    BoundsCase{"ColAbsoluteRange", bare(FilterTerm(Kind::col_absolute_range, 2)), kNone, abs_(2, kOpen)},
    BoundsCase{"RowExact", bare(FilterTerm(Kind::row_exact, 4)), abs_(4, 4), kNone},
    BoundsCase{"RowOffset", bare(FilterTerm(Kind::row_offset, 1)), rel(1, 1), kNone},
    BoundsCase{"RowAbsoluteRange", bare(FilterTerm(Kind::row_absolute_range, 1, 4)), abs_(1, 4), kNone},
    BoundsCase{"RowAbsoluteRangeReversed", bare(FilterTerm(Kind::row_absolute_range, 4, 1)), abs_(4, 1), kNone},
    BoundsCase{"PositionInCell", bare(FilterTerm(Kind::pos_exact, 0)), kNone, kNone},
    BoundsCase{"Text", bare(FilterTerm(Kind::contains, SharedStr("x"))), kNone, kNone},
    // Ends beyond any position are pulled in to the limit; an upper end there is open.
    BoundsCase{"OffsetMax", bare(FilterTerm(Kind::row_offset, kMax)), rel(kL, kOpen), kNone},
    BoundsCase{"OffsetMin", bare(FilterTerm(Kind::row_offset, kMin)), rel(-kL, -kL), kNone},
    BoundsCase{"ExactBeyond32Bits", bare(FilterTerm(Kind::col_exact, kL + 3)), kNone, abs_(kL, kOpen)},
    BoundsCase{"ExactNegative", bare(FilterTerm(Kind::col_exact, -1)), kNone, abs_(-1, -1)}),
    test_support::CaseName());

// Under AND, row bounds of the same kind intersect: [1,9] and [4,12] give [4,9], and disjoint
// exact rows give (2,1), with lo above hi, which admits nothing. Bounds of different kinds are not
// merged; the cases show which one is kept. An OR or a custom condition gives no bounds at all.
INSTANTIATE_TEST_SUITE_P(Conditions, Bounds, testing::Values(
    BoundsCase{"AndRowAndColumn", all_of({FilterTerm(Kind::row_exact, 2), FilterTerm(Kind::col_range, 0, 3)}),
               abs_(2, 2), rel(0, 3)},
    BoundsCase{"AndIntersects", all_of({FilterTerm(Kind::row_absolute_range, 1, 9),
                                        FilterTerm(Kind::row_absolute_range, 4, 12)}), abs_(4, 9), kNone},
    BoundsCase{"AndDisjoint", all_of({FilterTerm(Kind::row_exact, 1), FilterTerm(Kind::row_exact, 2)}),
               abs_(2, 1), kNone},
    BoundsCase{"AndSpatialAndOffset", all_of({FilterTerm(Kind::below), FilterTerm(Kind::row_absolute_range, 0, 5)}),
               abs_(0, 5), rel(0, 0)},
    BoundsCase{"AndNarrowerKindWins", all_of({FilterTerm(Kind::row_absolute_range, 0),
                                              FilterTerm(Kind::row_offset, 1)}), rel(1, 1), kNone},
    BoundsCase{"AndTieKeepsFirst", all_of({FilterTerm(Kind::row_offset, 1), FilterTerm(Kind::row_exact, 5)}),
               rel(1, 1), kNone},
    BoundsCase{"AndEmpty", all_of({}), kNone, kNone},
    BoundsCase{"AndAfterPureTerms", all_of({FilterTerm(Kind::contains, SharedStr("x")),
                                            FilterTerm(Kind::tagged, SharedStr("#t")),
                                            FilterTerm(Kind::regex_matched, SharedStr("a+")),
                                            FilterTerm(Kind::same_row)}), rel(0, 0), kNone},
    // Past a term that may raise or call the host, position terms no longer count.
    BoundsCase{"AndAfterHostTerm", all_of({host_term(), FilterTerm(Kind::same_row)}), kNone, kNone},
    BoundsCase{"AndBeforeHostTerm", all_of({FilterTerm(Kind::same_row), host_term(),
                                            FilterTerm(Kind::same_col)}), rel(0, 0), kNone},
    BoundsCase{"AndAfterBadRegex", all_of({FilterTerm(Kind::not_regex_matched, SharedStr("(")),
                                           FilterTerm(Kind::same_row)}), kNone, kNone},
    BoundsCase{"Or", FilterCond::or_of({FilterTerms{FilterTerm(Kind::same_row)}}), kNone, kNone},
    BoundsCase{"Custom", FilterCond(FilterCond::Custom{SharedStr("d"), HostCallable(ForeignRef())}),
               kNone, kNone},
    BoundsCase{"BareHost", bare(host_term()), kNone, kNone}),
    test_support::CaseName());
// clang-format on

// Whether `bound` lets a candidate at `position` through for an anchor at
// `anchor`, as provider lookup reads it.
bool admits(const std::optional<NarrowingBound>& bound, std::uint32_t anchor,
            std::uint32_t position) {
  // A missing bound admits every position. For a relative bound rel(1, open) and anchor row 2,
  // rows 3 and up pass; an absolute bound ignores the anchor.
  if (!bound) return true;
  const std::int64_t base = bound->relative ? anchor : 0;
  // The arithmetic is done in int64, so negative lower ends such as -kL cannot wrap around.
  return position >= base + bound->lo && (bound->hi == kUnbounded || position <= base + bound->hi);
}

// Every candidate that the bounds keep out is one the filter refuses, for
// every anchor and candidate of a table with uneven subrows and subtables.
TEST(Bounds, ExcludeOnlyWhatTheFilterRefuses) {
  // A 5 by 5 table whose subrows differ row by row: row 1 is split in two, row 4 has none, and the
  // two RowRanges give it two subtables. Same-subrow and same-subtable terms therefore refuse some
  // candidates that their bounds cannot exclude.
  Result<SyntaxCore> created = SyntaxCore::create(5, 5);
  SyntaxCore table = std::move(*created);
  Vec<RowData> rows(5);
  for (std::uint32_t r = 0; r < 5; ++r) {
    if (r == 1) {
      rows[r].subrows.push_back(ColRange{0, 1});
      rows[r].subrows.push_back(ColRange{2, 4});
    } else if (r != 4) {
      rows[r].subrows.push_back(ColRange{0, 4});
    }
  }
  table.set_partitions(Vec<RowRange>{RowRange{0, 1}, RowRange{2, 3}}, std::move(rows));

  Vec<FilterCond> conditions;
  // Every kind numbered up to same_cell, each built bare without arguments.
  for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(Kind::same_cell); ++k) {
    conditions.push_back(bare(FilterTerm(static_cast<Kind>(k))));
  }
  for (Kind kind : {Kind::col_exact, Kind::col_offset, Kind::row_exact, Kind::row_offset}) {
    // Negative, zero and positive arguments, so both relative and absolute bounds are exercised on
    // both sides of the anchor.
    for (std::int64_t n : {-2, -1, 0, 1, 3}) conditions.push_back(bare(FilterTerm(kind, n)));
  }
  for (Kind kind : {Kind::col_range, Kind::col_absolute_range, Kind::row_absolute_range}) {
    // These include a reversed range and one with an open upper end.
    for (auto [lo, hi] : {std::pair{-1L, 1L}, {0L, kUnbounded}, {2L, 1L}, {1L, 3L}}) {
      conditions.push_back(bare(FilterTerm(kind, lo, hi)));
    }
  }
  conditions.push_back(all_of({FilterTerm(Kind::below), FilterTerm(Kind::row_absolute_range, 0, 2),
                               FilterTerm(Kind::col_offset, 0)}));
  conditions.push_back(all_of({FilterTerm(Kind::left_of), FilterTerm(Kind::col_range, -2, 0),
                               FilterTerm(Kind::row_exact, 1)}));

  std::size_t excluded = 0;
  for (const FilterCond& condition : conditions) {
    const ProviderBounds bounds = narrowing_bounds(condition);
    for (std::uint32_t ar = 0; ar < 5; ++ar) {
      for (std::uint32_t ac = 0; ac < 5; ++ac) {
        for (std::uint32_t cr = 0; cr < 5; ++cr) {
          for (std::uint32_t cc = 0; cc < 5; ++cc) {
            // The check is one-way: a bound may admit candidates the filter refuses, but it must
            // never keep out one the filter passes.
            if (admits(bounds.rows, ar, cr) && admits(bounds.cols, ac, cc)) continue;
            ++excluded;
            CellItem anchor{.row = ar, .col = ac};
            CellItem candidate{.row = cr, .col = cc};
            // The table is the filter's context, so subrow and subtable terms see the partitions
            // set above.
            Result<bool> passes = evaluate(condition, anchor, candidate, FilterContext{table});
            ASSERT_TRUE(passes);
            EXPECT_FALSE(*passes) << "anchor (" << ar << ", " << ac << ") candidate (" << cr << ", "
                                  << cc << ")";
          }
        }
      }
    }
  }
  // The bounds do narrow: many candidates were kept out.
  EXPECT_GT(excluded, 0u);
}

}  // namespace
}  // namespace pyvorlan
