// Provider lookup: the anchor check, the kind filter, the four traversal
// orders (a cell's items left to right even in reverse), the cardinality
// stop, the anchor left out, filter errors; the context rules with their
// messages; the subtable narrowing; and, over random tables, filters and
// providers, the narrowed lookup against a full scan of all cell items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <random>
#include <string_view>

#include "case_name.hpp"
#include "kept_text.hpp"
#include "semantics/item_index.hpp"
#include "semantics/narrowing_bounds.hpp"
#include "semantics/provider_lookup.hpp"
#include "syntax/syntax_core.hpp"

namespace pyvorlan {
namespace {

using Kind = FilterTerm::Kind;
using Order = TraversalOrder;

CellItem item(std::uint32_t row, std::uint32_t col, ItemType type = ItemType::value,
              std::uint32_t index = 0, std::string_view text = "") {
  // Defaults give a value item, index 0 and empty text at the given cell.
  return CellItem{.text = kept_text(text), .row = row, .col = col, .index = index, .type = type};
}

FilterCond bare(FilterTerm term) {
  return FilterCond(FilterCond::Bare{std::move(term)});
}

// An AND over no terms passes every candidate, which `kAll` relies on.
FilterCond all_of(std::initializer_list<FilterTerm> terms) {
  return FilterCond::and_of(FilterTerms(terms));
}

// A cell provider with the bounds its filter implies, as content
// processing makes it.
CellProviderInst provider(FilterCond condition, Order order = Order::row_major,
                          std::int64_t cardinality = kUnbounded,
                          ProviderKind kind = ProviderKind::unrestricted, bool inherited = false) {
  CellProviderInst made{.condition = std::move(condition)};
  made.kind = kind;
  made.cardinality = cardinality;
  made.order = order;
  made.inherited = inherited;
  // Derives the provider's narrowing bounds from the fields set above; the differential test reads
  // them back as `rows`, `cols` and `subtable_rows`.
  set_narrowing_bounds(made);
  return made;
}

Vec<ItemId> cells(std::initializer_list<std::uint32_t> ids) {
  Vec<ItemId> out;
  for (std::uint32_t id : ids) out.push_back(ItemId::cell(id));
  return out;
}

// Semantics, their index and a table structure, kept together.
struct Fixture {
  SemanticsCore semantics;
  ItemIndex index;
  SyntaxCore structure;

  // The members are initialized in declaration order, so `semantics` already holds the items when
  // the index is built from its `cell_items`.
  Fixture(Vec<CellItem> items, SyntaxCore table, Vec<CtxItem> context = {})
      : semantics{std::move(items), std::move(context), {}},
        index(ItemIndex::build(semantics.cell_items)),
        structure(std::move(table)) {}

  LookupContext context() const { return LookupContext{semantics, index, {structure}}; }

  // Runs the lookup into an empty list and returns either that list or the lookup's error.
  Result<Vec<ItemId>> provide(const ProviderInst& inst, std::uint32_t anchor) const {
    Vec<ItemId> out;
    Result<void> done = provide_into(inst, anchor, context(), out);
    if (!done) return fail(std::move(done.error()));
    return out;
  }
};

SyntaxCore grid(std::uint32_t rows, std::uint32_t cols) {
  // The created table is taken without checking the result, so callers pass sizes that `create`
  // accepts.
  return std::move(*SyntaxCore::create(rows, cols));
}

// --- cell providers on a small table ----------------------------------------

// 3 rows, 2 columns; ids out of grid order; cell (2, 0) holds two items.
//   (0,0): 0 V     (0,1): 5 V
//   (1,0): 1 V     (1,1): 4 A
//   (2,0): 2 V idx 0, 3 V idx 1
Fixture small() {
  // Each item's id is its place in this list, so id 0 is at (0,0), id 5 at (0,1) and ids 2 and 3
  // share (2,0). Traced row-major from anchor 0: (0,1) gives 5, (1,0) gives 1, (1,1) gives 4,
  // (2,0) gives 2 then 3.
  return Fixture({item(0, 0), item(1, 0), item(2, 0, ItemType::value, 0),
                  item(2, 0, ItemType::value, 1), item(1, 1, ItemType::attribute), item(0, 1)},
                 grid(3, 2));
}

struct OrderCase {
  const char* name;
  FilterCond condition;
  Order order;
  std::int64_t cardinality;
  std::uint32_t anchor;
  Vec<ItemId> expected;
};

void PrintTo(const OrderCase& c, std::ostream* out) {
  *out << c.name;
}

class CellLookup : public testing::TestWithParam<OrderCase> {};

TEST_P(CellLookup, VisitsInTraversalOrder) {
  const OrderCase& c = GetParam();
  const Fixture f = small();
  // The provider is built with the default unrestricted kind, so the candidate types do not matter
  // here.
  Result<Vec<ItemId>> got = f.provide(provider(c.condition, c.order, c.cardinality), c.anchor);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, c.expected);
}

const FilterCond kAll = all_of({});
const FilterCond kBelow = bare(FilterTerm(Kind::below));

// clang-format off
INSTANTIATE_TEST_SUITE_P(Orders, CellLookup, testing::Values(
    OrderCase{"RowMajor", kAll, Order::row_major, kUnbounded, 0, cells({5, 1, 4, 2, 3})},
    OrderCase{"ReverseRowMajor", kAll, Order::reverse_row_major, kUnbounded, 0, cells({2, 3, 4, 1, 5})},
    OrderCase{"ColumnMajor", kAll, Order::column_major, kUnbounded, 0, cells({1, 2, 3, 5, 4})},
    OrderCase{"ReverseColumnMajor", kAll, Order::reverse_column_major, kUnbounded, 0, cells({4, 5, 2, 3, 1})},
    // Two cells below the anchor pass: the first in the order wins.
    OrderCase{"BelowFirst", kBelow, Order::row_major, 1, 0, cells({1})},
    OrderCase{"BelowReverseTakesTheLowerCellsFirstItem", kBelow, Order::reverse_row_major, 1, 0, cells({2})},
    OrderCase{"BelowReverseTwo", kBelow, Order::reverse_row_major, 2, 0, cells({2, 3})},
    OrderCase{"BelowReverseThree", kBelow, Order::reverse_column_major, 3, 0, cells({2, 3, 1})},
    OrderCase{"CardinalityZero", kAll, Order::row_major, 0, 0, cells({})},
    OrderCase{"CardinalityBeyondTheItems", kAll, Order::row_major, 9, 0, cells({5, 1, 4, 2, 3})},
    // The anchor's own cell: its other item only, never the anchor.
    OrderCase{"SameCellLeavesTheAnchorOut", bare(FilterTerm(Kind::same_cell)), Order::row_major, kUnbounded, 2, cells({3})},
    OrderCase{"SameCellOtherItem", bare(FilterTerm(Kind::same_cell)), Order::reverse_row_major, kUnbounded, 3, cells({2})},
    OrderCase{"LeftNearestInReverse", bare(FilterTerm(Kind::left_of)), Order::reverse_row_major, 1, 4, cells({1})},
    OrderCase{"RightOf", bare(FilterTerm(Kind::right_of)), Order::row_major, kUnbounded, 0, cells({5})},
    OrderCase{"AboveReverse", bare(FilterTerm(Kind::above)), Order::reverse_column_major, kUnbounded, 3, cells({1, 0})},
    OrderCase{"Nothing", bare(FilterTerm(Kind::row_exact, 7)), Order::row_major, kUnbounded, 0, cells({})}),
    test_support::CaseName());
// clang-format on

TEST(CellLookup, ValProviderTakesNoAttribute) {
  const Fixture f = small();
  Result<Vec<ItemId>> got =
      f.provide(provider(kAll, Order::row_major, kUnbounded, ProviderKind::val), 0);
  ASSERT_TRUE(got);
  // Only item 4, the attribute, is dropped; the order is otherwise the same as the unrestricted
  // row-major case.
  EXPECT_EQ(*got, cells({5, 1, 2, 3}));
}

TEST(CellLookup, AttrProviderTakesOnlyAttributes) {
  const Fixture f = small();
  // Anchor 3 is a value item, so the attr provider accepts it and returns the table's single
  // attribute, item 4.
  Result<Vec<ItemId>> got = f.provide(provider(kAll, Order::row_major, 1, ProviderKind::attr), 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, cells({4}));
}

// An AUX cell provider restricts its anchor, not its candidates.
TEST(CellLookup, AuxProviderTakesEveryType) {
  // The anchor is item 2, an attribute, which an aux provider accepts; the value and the auxiliary
  // item are both returned.
  const Fixture f({item(0, 0), item(0, 1, ItemType::auxiliary), item(0, 2, ItemType::attribute)},
                  grid(1, 3));
  Result<Vec<ItemId>> got =
      f.provide(provider(kAll, Order::row_major, kUnbounded, ProviderKind::aux), 2);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, cells({0, 1}));
}

struct AnchorCase {
  const char* name;
  ProviderKind kind;
  ItemType anchor;
  std::optional<std::string_view> error;  // none: the check passes
};

void PrintTo(const AnchorCase& c, std::ostream* out) {
  *out << c.name;
}

class AnchorCheck : public testing::TestWithParam<AnchorCase> {};

constexpr std::string_view kAnchorMessage =
    "Υ_tbl^val and Υ_tbl^attr require a value-associated anchor, got: ";

TEST_P(AnchorCheck, RefusesOrMutes) {
  const AnchorCase& c = GetParam();
  // Next to the anchor there is one value and one attribute, so a cardinality of 1 finds a
  // candidate for every kind: val takes item 1, attr item 2, aux and unrestricted item 1.
  const Fixture f(
      {item(0, 0, c.anchor), item(0, 1, ItemType::value), item(0, 2, ItemType::attribute)},
      grid(1, 3));
  // Cardinality 0 too: the anchor is checked before anything else.
  for (std::int64_t cardinality : {std::int64_t{1}, std::int64_t{0}}) {
    Result<Vec<ItemId>> got = f.provide(provider(kAll, Order::row_major, cardinality, c.kind), 0);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), CoreErr::Kind::message);
      EXPECT_EQ(got.error().text(), *c.error);
      // The same provider of an inherited action supplies nothing, quietly.
      Result<Vec<ItemId>> muted =
          f.provide(provider(kAll, Order::row_major, cardinality, c.kind, true), 0);
      ASSERT_TRUE(muted);
      EXPECT_TRUE(muted->empty());
    } else {
      ASSERT_TRUE(got) << got.error().text();
      // A passing check yields exactly the cardinality asked for, one item or none.
      EXPECT_EQ(got->size(), static_cast<std::size_t>(cardinality));
    }
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Kinds, AnchorCheck, testing::Values(
    AnchorCase{"ValOnValue", ProviderKind::val, ItemType::value, std::nullopt},
    AnchorCase{"ValOnAttribute", ProviderKind::val, ItemType::attribute,
               "Υ_tbl^val and Υ_tbl^attr require a value-associated anchor, got: Attribute"},
    AnchorCase{"ValOnAuxiliary", ProviderKind::val, ItemType::auxiliary,
               "Υ_tbl^val and Υ_tbl^attr require a value-associated anchor, got: Auxiliary"},
    AnchorCase{"AttrOnValue", ProviderKind::attr, ItemType::value, std::nullopt},
    AnchorCase{"AttrOnAttribute", ProviderKind::attr, ItemType::attribute,
               "Υ_tbl^val and Υ_tbl^attr require a value-associated anchor, got: Attribute"},
    AnchorCase{"AuxOnValue", ProviderKind::aux, ItemType::value, std::nullopt},
    AnchorCase{"AuxOnAttribute", ProviderKind::aux, ItemType::attribute, std::nullopt},
    AnchorCase{"AuxOnAuxiliary", ProviderKind::aux, ItemType::auxiliary,
               "Υ_tbl^val and Υ_tbl^attr require a value-associated anchor, got: Auxiliary"},
    AnchorCase{"UnrestrictedOnAuxiliary", ProviderKind::unrestricted, ItemType::auxiliary, std::nullopt}),
    test_support::CaseName());
// clang-format on

TEST(CellLookup, MessagePrefixIsExact) {
  // The non-ASCII prefix is compared with an explicit byte-escaped spelling, so a change in how
  // the source text is encoded shows up as a failure.
  EXPECT_EQ(kAnchorMessage,
            "\xce\xa5_tbl^val and \xce\xa5_tbl^attr require a value-associated anchor, got: ");
}

const FilterTerm kBadRegex(Kind::regex_matched, SharedStr("("));

TEST(CellLookup, FilterErrorEndsTheLookup) {
  const Fixture f = small();
  // The list starts with a context id, so the test can see that the lookup appends to the list
  // and, when it fails, leaves that entry as it was.
  Vec<ItemId> out{ItemId::context(9)};
  // Column-major from anchor 0: item 1 (row 1) passes the first group, item
  // 2 reaches the bad pattern.
  const FilterCond condition =
      FilterCond::or_of({FilterTerms{FilterTerm(Kind::row_exact, 1)}, FilterTerms{kBadRegex}});
  Result<void> done = provide_into(provider(condition, Order::column_major), 0, f.context(), out);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), CoreErr::Kind::message);
  EXPECT_TRUE(done.error().text().starts_with("Invalid regex '^(?:()$': ")) << done.error().text();
  // What the out list held before is kept; nothing of the failed lookup is.
  EXPECT_EQ(out, (Vec<ItemId>{ItemId::context(9)}));
}

// The filter runs only on candidates that survive the anchor and kind
// tests, so a filter that would fail is never reached here.
TEST(CellLookup, FilterRunsAfterTheAnchorAndKindTests) {
  const Fixture f({item(0, 0), item(0, 0), item(0, 1, ItemType::attribute)}, grid(1, 2));
  Result<Vec<ItemId>> only_anchor = f.provide(
      provider(all_of({FilterTerm(Kind::same_cell), FilterTerm(Kind::row_exact, 0), kBadRegex})),
      0);
  // Items 0 and 1 share cell (0,0); item 1 passes `same_cell` and `row_exact 0` and so reaches the
  // bad pattern, and the whole lookup fails.
  EXPECT_FALSE(only_anchor);  // item 1 shares the cell and reaches the regex
  const Fixture g({item(0, 0), item(0, 1, ItemType::attribute)}, grid(1, 2));
  // The only candidate, item 1, is an attribute, which the val kind drops before any filter runs.
  Result<Vec<ItemId>> val =
      g.provide(provider(bare(kBadRegex), Order::row_major, kUnbounded, ProviderKind::val), 0);
  ASSERT_TRUE(val) << val.error().text();
  EXPECT_TRUE(val->empty());
  // Item 1 lies in another cell, so it fails `same_cell`, and the AND never gets as far as the
  // pattern.
  Result<Vec<ItemId>> anchor_only =
      g.provide(provider(all_of({FilterTerm(Kind::same_cell), kBadRegex})), 0);
  ASSERT_TRUE(anchor_only) << anchor_only.error().text();
  EXPECT_TRUE(anchor_only->empty());
  // A cardinality of 0 returns before any candidate is filtered.
  Result<Vec<ItemId>> zero = g.provide(provider(bare(kBadRegex), Order::row_major, 0), 0);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->empty());
}

TEST(CellLookup, AnchorOutsideTheItemsIsAnError) {
  const Fixture f = small();
  // The small table has ids 0 to 5, so 6 names no cell item.
  Result<Vec<ItemId>> got = f.provide(provider(kAll), 6);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "action anchor is not a cell item: Cell(6)");
}

TEST(CellLookup, IndexOfOtherItemsIsAnError) {
  const Fixture f = small();
  const ItemIndex other = ItemIndex::build(Vec<CellItem>{item(0, 0)});
  Vec<ItemId> out;
  Result<void> done =
      provide_into(provider(kAll), 0, LookupContext{f.semantics, other, {f.structure}}, out);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "the item index was not built from the semantics' cell items");
}

// --- context providers -------------------------------------------------------

struct ContextCase {
  const char* name;
  ProviderKind kind;
  Vec<std::uint32_t> positions;
  std::uint32_t anchor;  // cell item 0 is a value, 1 an attribute, 2 auxiliary
  std::optional<std::string_view> error;
};

void PrintTo(const ContextCase& c, std::ostream* out) {
  *out << c.name;
}

class ContextRules : public testing::TestWithParam<ContextCase> {};

TEST_P(ContextRules, HoldOrFailWithTheirMessage) {
  const ContextCase& c = GetParam();
  // Context items: 0 value, 1 attribute, 2 auxiliary, 3 value.
  const Fixture f({item(0, 0, ItemType::value), item(0, 1, ItemType::attribute),
                   item(0, 2, ItemType::auxiliary)},
                  grid(1, 3),
                  {CtxItem{SharedStr("v"), std::nullopt, ItemType::value},
                   CtxItem{SharedStr("a"), std::nullopt, ItemType::attribute},
                   CtxItem{SharedStr("x"), std::nullopt, ItemType::auxiliary},
                   CtxItem{SharedStr("w"), std::nullopt, ItemType::value}});
  // The preloaded entry shows that successes append after it and failures leave it alone.
  Vec<ItemId> out{ItemId::cell(0)};
  Result<void> done =
      provide_into(ContextProviderInst{c.positions, c.kind}, c.anchor, f.context(), out);
  if (c.error) {
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), CoreErr::Kind::message);
    EXPECT_EQ(done.error().text(), *c.error);
    EXPECT_EQ(out.size(), 1u);
  } else {
    ASSERT_TRUE(done) << done.error().text();
    Vec<ItemId> expected{ItemId::cell(0)};
    // Positions are appended in the order given, duplicates included, as the `{2, 1, 2}` case
    // checks.
    for (std::uint32_t p : c.positions) expected.push_back(ItemId::context(p));
    EXPECT_EQ(out, expected);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Kinds, ContextRules, testing::Values(
    ContextCase{"UnrestrictedAnything", ProviderKind::unrestricted, {2, 1, 2}, 2, std::nullopt},
    ContextCase{"ValValues", ProviderKind::val, {0, 3}, 0, std::nullopt},
    ContextCase{"ValNone", ProviderKind::val, {}, 0, std::nullopt},
    ContextCase{"ValWithAttribute", ProviderKind::val, {0, 1}, 0, "Υ_ctx^val requires context value items only"},
    ContextCase{"ValAttributeAnchor", ProviderKind::val, {0}, 1, "Υ_ctx^val requires a table value anchor"},
    ContextCase{"ValAuxiliaryAnchor", ProviderKind::val, {0}, 2, "Υ_ctx^val requires a table value anchor"},
    // The rule on the context items is checked before the one on the anchor.
    ContextCase{"ValBothBroken", ProviderKind::val, {2}, 1, "Υ_ctx^val requires context value items only"},
    ContextCase{"AttrOne", ProviderKind::attr, {1}, 0, std::nullopt},
    ContextCase{"AttrTwo", ProviderKind::attr, {1, 1}, 0, "Υ_ctx^attr requires exactly one attribute context item"},
    ContextCase{"AttrNone", ProviderKind::attr, {}, 0, "Υ_ctx^attr requires exactly one attribute context item"},
    ContextCase{"AttrOfValue", ProviderKind::attr, {0}, 0, "Υ_ctx^attr requires exactly one attribute context item"},
    ContextCase{"AttrAttributeAnchor", ProviderKind::attr, {1}, 1, "Υ_ctx^attr requires anchor ∈ I_tbl^val ∪ I_ctx^val"},
    ContextCase{"AttrAuxiliaryAnchor", ProviderKind::attr, {1}, 2, "Υ_ctx^attr requires anchor ∈ I_tbl^val ∪ I_ctx^val"},
    ContextCase{"AuxOnValue", ProviderKind::aux, {2}, 0, std::nullopt},
    ContextCase{"AuxOnAttribute", ProviderKind::aux, {2}, 1, std::nullopt},
    ContextCase{"AuxOnAuxiliary", ProviderKind::aux, {2}, 2, "Υ_ctx^aux requires a table value or table attribute anchor"},
    ContextCase{"AuxWithValue", ProviderKind::aux, {2, 0}, 0, "Υ_ctx^aux requires context auxiliary items only"},
    ContextCase{"MissingItem", ProviderKind::unrestricted, {1, 4}, 0, "context provider refers to a missing item: Ctx(4)"},
    ContextCase{"MissingAnchor", ProviderKind::unrestricted, {1}, 3, "action anchor is not a cell item: Cell(3)"}),
    test_support::CaseName());
// clang-format on

// --- narrowing ------------------------------------------------------------------

// A column of `blocks` subtables of `height` rows each; every cell holds one
// value item, ids row by row.
Fixture blocks(std::uint32_t blocks, std::uint32_t height, std::uint32_t cols) {
  // Ids run row by row, so the item at row r and column c has id r * cols + c.
  Vec<CellItem> items;
  for (std::uint32_t r = 0; r < blocks * height; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) items.push_back(item(r, c));
  }
  SyntaxCore table = grid(blocks * height, cols);
  Vec<std::uint64_t> starts;
  // A subtable starts every `height` rows, at 0, height, 2 * height and so on.
  for (std::uint32_t b = 0; b < blocks; ++b) starts.push_back(std::uint64_t{b} * height);
  EXPECT_TRUE(table.define_subtables(starts));
  return Fixture(std::move(items), std::move(table));
}

// The window of one provider for one anchor, with the anchor's subtable
// looked up as lookups do.
std::optional<CandidateWindow> window_of(const Fixture& f, const CellProviderInst& p,
                                         std::uint32_t anchor) {
  // A fresh cache per call finds the subtable rows holding the anchor's row, or nothing, and the
  // window is computed from those.
  const CellItem& item = f.semantics.cell_items[anchor];
  return candidate_window(p, item, f.index, SubtableCache().rows_of(f.structure, item.row));
}

// Every candidate the cursor hands out for one anchor.
Vec<std::uint32_t> visited(const Fixture& f, const CellProviderInst& p, std::uint32_t anchor) {
  Vec<std::uint32_t> out;
  const std::optional<CandidateWindow> window = window_of(f, p, anchor);
  // Without a window the cursor is never built, and nothing is visited.
  if (!window) return out;
  CandidateCursor cursor(f.index, f.semantics.cell_items, *window, p.order);
  while (const std::optional<std::uint32_t> id = cursor.next()) out.push_back(*id);
  return out;
}

// "The year above" in a table of many blocks reads one block's column: the
// rows above the anchor within its subtable, nothing of the other blocks.
TEST(Narrowing, AboveVisitsOnlyTheAnchorsBlockColumn) {
  const Fixture f = blocks(1000, 4, 3);
  // Block 500 spans rows 2000 to 2003, so the anchor is row 2003, column 1, id 2003 * 3 + 1 =
  // 6010.
  const std::uint32_t anchor = (500 * 4 + 3) * 3 + 1;  // block 500, its last row, column 1
  for (Order order : {Order::row_major, Order::reverse_row_major, Order::column_major,
                      Order::reverse_column_major}) {
    const CellProviderInst above = provider(bare(FilterTerm(Kind::above)), order, 1);
    const Vec<std::uint32_t> seen = visited(f, above, anchor);
    const bool reverse = order == Order::reverse_row_major || order == Order::reverse_column_major;
    const std::uint32_t first_row = 500 * 4;
    // The column-1 ids of rows 2000 to 2002: 6001, 6004 and 6007.
    Vec<std::uint32_t> expected{first_row * 3 + 1, (first_row + 1) * 3 + 1,
                                (first_row + 2) * 3 + 1};
    if (reverse) std::ranges::reverse(expected);
    EXPECT_EQ(seen, expected);
    Result<Vec<ItemId>> got = f.provide(above, anchor);
    ASSERT_TRUE(got);
    // With cardinality 1 the lookup returns the first visited item: 6001 in forward orders, 6007,
    // the nearest row, in reverse ones.
    EXPECT_EQ(*got, cells({expected.front()}));
  }
}

TEST(Narrowing, SubtableTermsKeepToTheAnchorsSubtable) {
  const Fixture f = blocks(50, 2, 2);
  // Block 10 starts at row 20, so the anchor is id 20 * 2 + 0 = 40.
  const std::uint32_t anchor = (10 * 2) * 2;  // block 10, first row, column 0
  const CellProviderInst same = provider(bare(FilterTerm(Kind::same_subtable)));
  // The window covers rows 20 and 21, ids 40 to 43, the anchor among them; the lookup then leaves
  // the anchor out.
  EXPECT_EQ(visited(f, same, anchor), (Vec<std::uint32_t>{40, 41, 42, 43}));
  EXPECT_EQ(*f.provide(same, anchor), cells({41, 42, 43}));
  const CellProviderInst subcol =
      provider(bare(FilterTerm(Kind::same_subcol)), Order::column_major);
  // Column 0 of the two subtable rows: ids 40 and 42.
  EXPECT_EQ(visited(f, subcol, anchor), (Vec<std::uint32_t>{40, 42}));
  const CellProviderInst below = provider(bare(FilterTerm(Kind::below)));
  EXPECT_EQ(visited(f, below, anchor), (Vec<std::uint32_t>{42}));
}

// An AND list narrows by the subtable only up to its first barrier term.
TEST(Narrowing, SubtableFlagFollowsTheBarrierRule) {
  EXPECT_TRUE(narrowing_bounds(bare(FilterTerm(Kind::same_subtable))).subtable_rows);
  EXPECT_TRUE(narrowing_bounds(all_of({FilterTerm(Kind::same_row), FilterTerm(Kind::below)}))
                  .subtable_rows);
  // The pattern term comes first in the AND, so the `above` term after it does not narrow by the
  // subtable.
  EXPECT_FALSE(narrowing_bounds(all_of({kBadRegex, FilterTerm(Kind::above)})).subtable_rows);
  EXPECT_FALSE(narrowing_bounds(bare(FilterTerm(Kind::same_col))).subtable_rows);
  EXPECT_FALSE(
      narrowing_bounds(FilterCond::or_of({FilterTerms{FilterTerm(Kind::above)}})).subtable_rows);
}

TEST(Narrowing, SubtableCacheAgreesWithTheTableRowByRow) {
  // Disjoint blocks with a gap (rows 4 and 5 in none), then overlapping
  // ranges, where only a search finds the first subtable holding a row.
  SyntaxCore table = grid(9, 1);
  for (const Vec<RowRange>& subtables :
       {Vec<RowRange>{{0, 1}, {2, 3}, {6, 8}}, Vec<RowRange>{{0, 5}, {2, 3}, {3, 8}}}) {
    table.set_partitions(subtables, Vec<RowData>(9));
    SubtableCache cache;
    // Rows are revisited out of order after the first pass, so a cache reused across rows must
    // still agree with `subtable_of`.
    for (std::uint32_t row : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 2u, 0u, 3u}) {
      const std::optional<std::size_t> expected = table.subtable_of(row);
      const std::optional<RowRange> found = cache.rows_of(table, row);
      ASSERT_EQ(found.has_value(), expected.has_value()) << "row " << row;
      if (expected) {
        EXPECT_EQ(*found, subtables[*expected]) << "row " << row;
      }
    }
  }
}

TEST(Narrowing, AnchorInNoSubtableFindsNothingToVisit) {
  Fixture f({item(0, 0), item(1, 0), item(2, 0)}, grid(3, 1));
  // Only rows 0 and 1 form a subtable; row 2 is in none.
  f.structure.set_partitions(Vec<RowRange>{RowRange{0, 1}}, Vec<RowData>(3));
  const CellProviderInst above = provider(bare(FilterTerm(Kind::above)));
  EXPECT_EQ(window_of(f, above, 2), std::nullopt);
  // An anchor in no subtable gives an empty result, not an error.
  EXPECT_EQ(*f.provide(above, 2), cells({}));
  // Item 1 in row 1 does lie in the subtable, and item 0 above it is found.
  EXPECT_EQ(*f.provide(above, 1), cells({0}));
}

// The nearest item to the left, in a long row: one visit.
TEST(Narrowing, NearestToTheLeftVisitsOneCandidate) {
  const Fixture f = blocks(3, 1, 1000);
  // Blocks of height 1 and 1000 columns make id 1600 row 1, column 600.
  const std::uint32_t anchor = 1000 + 600;  // row 1, column 600
  const CellProviderInst left =
      provider(bare(FilterTerm(Kind::left_of)), Order::reverse_row_major, 1);
  const std::optional<CandidateWindow> window = window_of(f, left, anchor);
  ASSERT_TRUE(window);
  EXPECT_EQ(*window, (CandidateWindow{1, 1, 0, 599}));
  CandidateCursor cursor(f.index, f.semantics.cell_items, *window, left.order);
  // Reverse row-major visits leftward from the anchor, so the first candidate is 1599 (row 1,
  // column 599), the only one visited.
  EXPECT_EQ(cursor.next(), std::optional<std::uint32_t>(1599));
  EXPECT_EQ(*f.provide(left, anchor), cells({1599}));
}

struct LowerBoundCase {
  const char* name;
  std::size_t lo;
  std::size_t hi;
  std::int64_t col;
  std::size_t expected;
};

void PrintTo(const LowerBoundCase& c, std::ostream* out) {
  *out << c.name;
}

class LowerBound : public testing::TestWithParam<LowerBoundCase> {};

// Expected positions show `lower_bound` returns the first position in [lo, hi) whose column is
// greater than `col`: col 0 gives 3, where column 2 sits; col 2 skips both 2s to 5; col 5 gives
// hi, 6; an empty range returns lo.
TEST_P(LowerBound, FindsTheFirstColumnAbove) {
  const LowerBoundCase& c = GetParam();
  // Row 1's run holds columns 0, 2, 2, 5 at positions 2..5.
  const Vec<CellItem> items{item(0, 0), item(0, 3), item(1, 0), item(1, 2),
                            item(1, 2), item(1, 5), item(2, 1)};
  const ItemIndex index = ItemIndex::build(items);
  EXPECT_EQ(lower_bound(index, c.lo, c.hi, c.col), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Row, LowerBound, testing::Values(
    LowerBoundCase{"BeforeAll", 2, 6, -1, 2},
    LowerBoundCase{"AfterFirst", 2, 6, 0, 3},
    LowerBoundCase{"BetweenColumns", 2, 6, 1, 3},
    LowerBoundCase{"PastEqualColumns", 2, 6, 2, 5},
    LowerBoundCase{"PastAll", 2, 6, 5, 6},
    LowerBoundCase{"Empty", 4, 4, 0, 4}),
    test_support::CaseName());
// clang-format on

// --- the differential test -------------------------------------------------------

// The lookup by its definition: the anchor check, then every cell item in
// the traversal order (cells by (row, col) or (col, row), reversed for the
// reverse orders, a cell's items by ascending id), and the filter on each.
Result<Vec<ItemId>> full_scan(const CellProviderInst& p, std::uint32_t anchor,
                              const SemanticsCore& semantics, const FilterContext& filter) {
  const Vec<CellItem>& items = semantics.cell_items;
  const CellItem& a = items[anchor];
  const bool value_anchor = a.type == ItemType::value;
  // val and attr accept only a value anchor; aux refuses an auxiliary anchor; unrestricted accepts
  // any.
  const bool anchor_ok = p.kind == ProviderKind::val || p.kind == ProviderKind::attr
                             ? value_anchor
                             : p.kind != ProviderKind::aux || a.type != ItemType::auxiliary;
  if (!anchor_ok) {
    // A provider of an inherited action that fails the anchor check supplies nothing, without an
    // error.
    if (p.inherited) return Vec<ItemId>();
    return fail(message(kAnchorMessage, item_type_word(a.type)));
  }
  Vec<ItemId> out;
  // Cardinality 0 is tested only after the anchor check, matching the lookup's order of checks.
  if (p.cardinality == 0) return out;
  const bool by_rows = p.order == Order::row_major || p.order == Order::reverse_row_major;
  const bool reverse =
      p.order == Order::reverse_row_major || p.order == Order::reverse_column_major;
  Vec<std::uint32_t> order(items.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Cells compare as (row, col) or (col, row) pairs, descending for reverse orders, while items of
  // one cell always stay in ascending id order.
  std::ranges::sort(order, [&](std::uint32_t x, std::uint32_t y) {
    const CellItem& u = items[x];
    const CellItem& v = items[y];
    auto cell_u = by_rows ? std::pair{u.row, u.col} : std::pair{u.col, u.row};
    auto cell_v = by_rows ? std::pair{v.row, v.col} : std::pair{v.col, v.row};
    if (cell_u != cell_v) return reverse ? cell_u > cell_v : cell_u < cell_v;
    return x < y;
  });
  std::int64_t taken = 0;
  for (std::uint32_t id : order) {
    if (id == anchor) continue;
    const CellItem& c = items[id];
    // The kind tests come before `evaluate`, so a failing filter is never reached for a dropped
    // candidate.
    if (p.kind == ProviderKind::val && c.type != ItemType::value) continue;
    if (p.kind == ProviderKind::attr && c.type != ItemType::attribute) continue;
    Result<bool> passed = evaluate(p.condition, a, c, filter);
    // The first filter error ends the scan and is returned as it is.
    if (!passed) return fail(std::move(passed.error()));
    if (!*passed) continue;
    out.push_back(ItemId::cell(id));
    // `kUnbounded` never stops the loop; any other count stops once that many items are taken.
    if (p.cardinality != kUnbounded && ++taken >= p.cardinality) break;
  }
  return out;
}

class RandomCase {
 public:
  explicit RandomCase(std::uint32_t seed) : random_(seed) {}

  std::int64_t number(std::int64_t lo, std::int64_t hi) {
    // Uniform enough over the inclusive range lo to hi; for example, `number(0, 3)` takes the draw
    // modulo 4.
    return lo + static_cast<std::int64_t>(random_() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool chance(int percent) { return number(0, 99) < percent; }

  // 1..6 rows and 1..5 columns of cells with 0..3 items each, in shuffled
  // id order, with types, texts, tags and indices drawn at random.
  Vec<CellItem> items(std::uint32_t rows, std::uint32_t cols) {
    // The empty and single-space texts feed the contains and regex terms edge cases.
    static const std::string_view texts[] = {"a", "b", "12", "", " ", "ab"};
    Vec<CellItem> out;
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t c = 0; c < cols; ++c) {
        const std::int64_t count = number(0, 3);
        for (std::int64_t k = 0; k < count; ++k) {
          CellItem made = item(r, c, static_cast<ItemType>(number(0, 2)),
                               static_cast<std::uint32_t>(k), texts[number(0, 5)]);
          // The tag list is static, so the pointer stored in each item stays valid after this call
          // returns.
          static const Vec<SharedStr> kTagged{SharedStr("#t")};
          if (chance(30)) made.tags = &kTagged;
          out.push_back(std::move(made));
        }
      }
    }
    // Shuffling makes ids follow no grid order, as the small table's ids do.
    std::shuffle(out.begin(), out.end(), random_);
    return out;
  }

  // A table of `rows` rows (fewer than the items cover when it changed
  // after matching) with random subtables and subrows.
  SyntaxCore structure(std::uint32_t rows, std::uint32_t cols) {
    SyntaxCore table = grid(rows, cols);
    Vec<RowData> row_data(rows);
    for (RowData& row : row_data) {
      const std::int64_t subrows = number(0, 3);
      for (std::int64_t s = 0; s < subrows; ++s) {
        const auto start = static_cast<std::uint32_t>(number(0, cols - 1));
        // Each subrow is a column range whose end is at least its start, drawn within the table's
        // columns.
        row.subrows.push_back(ColRange{start, static_cast<std::uint32_t>(number(start, cols - 1))});
      }
    }
    Vec<RowRange> subtables;
    // Half the time the subtables are ascending and disjoint; otherwise up to three ranges are
    // drawn freely, so they may overlap, run backwards or pass the last row.
    if (chance(50)) {
      // Ascending and disjoint, maybe with gaps and past the last row.
      std::int64_t next = 0;
      while (next < rows + 1 && chance(80)) {
        const std::int64_t start = next + number(0, 1);
        const std::int64_t end = start + number(0, 2);
        subtables.push_back(
            RowRange{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)});
        next = end + 1;
      }
    } else {
      const std::int64_t count = number(0, 3);
      for (std::int64_t s = 0; s < count; ++s) {
        subtables.push_back(RowRange{static_cast<std::uint32_t>(number(0, rows + 1)),
                                     static_cast<std::uint32_t>(number(0, rows + 1))});
      }
    }
    table.set_partitions(std::move(subtables), std::move(row_data));
    return table;
  }

  FilterTerm term() {
    // The kind is drawn from every enumerator up to and including `same_str`, the last one cast
    // here.
    const auto kind = static_cast<Kind>(number(0, static_cast<int>(Kind::same_str)));
    switch (kind) {
      case Kind::col_exact:
      case Kind::col_offset:
      case Kind::row_exact:
      case Kind::row_offset:
      case Kind::pos_exact:
      case Kind::pos_offset:
        return FilterTerm(kind, small());
      case Kind::col_range:
      case Kind::col_absolute_range:
      case Kind::row_absolute_range:
      case Kind::pos_range:
        // A quarter of the ranges get `kUnbounded` as their upper end.
        return FilterTerm(kind, small(), chance(25) ? kUnbounded : small());
      case Kind::regex_matched:
      case Kind::not_regex_matched: {
        static const std::string_view patterns[] = {"[0-9]+", "a|b", "a.*", "("};
        // The bad pattern "(" can be drawn only when the 10% chance opens index 3, so filter
        // errors stay rare.
        return FilterTerm(kind, SharedStr(patterns[number(0, chance(10) ? 3 : 2)]));
      }
      case Kind::contains:
      case Kind::not_contains:
        // An empty needle is drawn one time in five.
        return FilterTerm(kind, SharedStr(chance(20) ? "" : "a"));
      case Kind::tagged:
      case Kind::not_tagged:
        // One tag term in five names "t" without the hash, which no item carries.
        return FilterTerm(kind, SharedStr(chance(80) ? "#t" : "t"));
      default:
        return FilterTerm(kind);
    }
  }

  FilterTerms terms(std::int64_t most) {
    FilterTerms out;
    const std::int64_t count = number(0, most);
    for (std::int64_t i = 0; i < count; ++i) out.push_back(term());
    return out;
  }

  FilterCond condition() {
    // Draw 0 makes a bare term, draw 1 an OR of up to three groups of up to three terms, and draws
    // 2 and 3 an AND of up to four terms.
    switch (number(0, 3)) {
      case 0:
        return bare(term());
      case 1:
        return FilterCond::or_of([&] {
          Vec<FilterTerms> groups;
          const std::int64_t count = number(0, 3);
          for (std::int64_t g = 0; g < count; ++g) groups.push_back(terms(3));
          return groups;
        }());
      default:
        return FilterCond::and_of(terms(4));
    }
  }

  CellProviderInst cell_provider() {
    static const std::int64_t cardinalities[] = {0, 1, 3, kUnbounded};
    // Order and kind are drawn from their first four enumerators; about 30% of the providers are
    // marked inherited.
    return provider(condition(), static_cast<Order>(number(0, 3)), cardinalities[number(0, 3)],
                    static_cast<ProviderKind>(number(0, 3)), chance(30));
  }

 private:
  // Values from -3 to 6, so offsets and positions may be negative.
  std::int64_t small() { return number(-3, 6); }

  std::mt19937 random_;
};

TEST(Narrowing, NeverChangesWhatAFullScanProvides) {
  // A fixed seed makes every round, and any failure it reports, reproducible.
  RandomCase random(20240611);
  std::size_t provided = 0;
  std::size_t narrowed = 0;
  std::size_t failed = 0;
  for (int round = 0; round < 400; ++round) {
    const auto rows = static_cast<std::uint32_t>(random.number(1, 6));
    const auto cols = static_cast<std::uint32_t>(random.number(1, 5));
    // Now and then the table has fewer rows than when it was matched.
    const auto table_rows =
        random.chance(20) ? static_cast<std::uint32_t>(random.number(1, rows)) : rows;
    const Fixture f(random.items(rows, cols), random.structure(table_rows, cols));
    for (int p = 0; p < 12; ++p) {
      const CellProviderInst inst = random.cell_provider();
      narrowed += inst.rows || inst.cols || inst.subtable_rows;
      for (std::uint32_t anchor = 0; anchor < f.semantics.cell_items.size(); ++anchor) {
        Result<Vec<ItemId>> got = f.provide(inst, anchor);
        Result<Vec<ItemId>> expected =
            full_scan(inst, anchor, f.semantics, FilterContext{f.structure});
        // Both must succeed or both fail; on failure their messages must match too.
        ASSERT_EQ(got.has_value(), expected.has_value())
            << "round " << round << " anchor " << anchor;
        if (!got) {
          EXPECT_EQ(got.error().text(), expected.error().text());
          ++failed;
          continue;
        }
        ASSERT_EQ(*got, *expected)
            << "round " << round << " provider " << p << " anchor " << anchor;
        provided += got->size();
      }
    }
  }
  // The cases exercise what they should: items provided, bounds used,
  // errors met.
  EXPECT_GT(provided, 1000u);
  EXPECT_GT(narrowed, 1000u);
  EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace pyvorlan
