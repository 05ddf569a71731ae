// The working state on hand-made semantics: the string actions, AVP, REC,
// CONCAT and JOIN applied with given provided items, the key comparisons
// they rest on, the diagnostics of actions without effect (and strict mode,
// which turns the first one into an error), and the messages of violated
// preconditions.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "kept_text.hpp"
#include "semantics/working_state.hpp"
#include "util/memory_budget.hpp"
#include "util/message.hpp"

namespace pyvorlan {
namespace {

using Op = OperationType;

// Builds the id of cell item n. The tests pass it the number that Items::cell returned, so
// C(items.cell(...)) names the item that call just added.
ItemId C(std::uint32_t n) {
  return ItemId::cell(n);
}
// Context-item counterpart of C. ItemIdsKeepKindAndNumberUpToTheLimit expects C(n) and X(n) to
// differ for the same n, even at the largest number.
ItemId X(std::uint32_t n) {
  return ItemId::context(n);
}

// Semantics built item by item; the working state is made once all items
// are in, since it sizes its tables by them.
struct Items {
  // Filled by cell and ctx before any WorkingState is built from it. Each returned number is the
  // item's index in cell_items or context_items, and that index is also its id number.
  SemanticsCore semantics;

  // Appends a cell item and returns its number. row and col default to 0, and the one index
  // argument fills all three index slots of the item.
  std::uint32_t cell(std::string_view text, ItemType type = ItemType::value, std::uint32_t row = 0,
                     std::uint32_t col = 0, std::uint32_t index = 0) {
    // The first member stays null and the text is kept by the semantics. The Describe tests show
    // the repr printing the row and col given here as cell=(row, col), for example cell=(1, 2) for
    // TwoRecords' first anchor.
    semantics.cell_items.push_back(CellItem{nullptr, semantics.keep_cell_text(SharedStr(text)), row,
                                            col, index, index, index, type});
    // The number is the slot just filled, so the first call returns 0 and the next returns 1.
    // Every expected text relies on this: "Cell(0)" is always the first cell made in that test.
    return static_cast<std::uint32_t>(semantics.cell_items.size() - 1);
  }
  // Context items get no row or column. const_value is only given to attribute literals, and
  // Rec.AttributeValueLiteralEntersAsANamedItem shows REC turning that constant into the item's
  // value.
  std::uint32_t ctx(std::string_view text, ItemType type,
                    std::optional<std::string_view> const_value = std::nullopt) {
    // An absent const_value stays absent rather than becoming an empty string. Rec expects
    // value_of to be nullopt before REC and "kg" afterwards.
    semantics.context_items.push_back(CtxItem{
        SharedStr(text),
        const_value ? std::optional<SharedStr>(SharedStr(*const_value)) : std::nullopt, type});
    // Context numbers count separately from cell numbers, so the first ctx call returns 0 and is
    // printed as Ctx(0) even after several cells.
    return static_cast<std::uint32_t>(semantics.context_items.size() - 1);
  }
};

// Builds a key from key positions and attribute names. Names are optional, so key_of({0}) is a
// position-only key and key_of({}, {"Year"}) is a name-only key.
RecordKey key_of(const std::vector<std::int64_t>& positions,
                 const std::vector<std::string_view>& names = {}) {
  Vec<SharedStr> texts;
  for (std::string_view name : names) texts.emplace_back(name);
  // The result of RecordKey::make is dereferenced directly, so the tests only pass keys it
  // accepts.
  return *RecordKey::make(Vec<std::int64_t>(positions.begin(), positions.end()), std::move(texts));
}

// An action and its anchor, as the interpreter hands them to the state.
struct AnchoredAction {
  ActionTemplate action;
  // The cell number the action is applied at; it is always a cell, never a context item.
  std::uint32_t anchor;
};

// The defaults give a keyless, undelimited, non-inherited action. Only the string tests pass a
// delimiter, and only the missing-record tests set inherited.
AnchoredAction action(Op op, std::uint32_t anchor, RecordKey key = {},
                      std::string_view delimiter = "", bool inherited = false) {
  // The fourth member of the template is left empty; no test in this file sets it.
  return {ActionTemplate{op, SharedStr(delimiter), std::move(key), {}, inherited}, anchor};
}

Result<void> run(WorkingState& state, const AnchoredAction& anchored,
                 std::span<const ItemId> provided) {
  // The provided items go to the state as a span, so any contiguous container works, including a
  // plain Vec built in a loop.
  return state.apply(anchored.action, anchored.anchor, provided);
}

Result<void> apply(WorkingState& state, Op op, std::uint32_t anchor,
                   std::initializer_list<ItemId> provided, RecordKey key = {}) {
  // The brace list is copied into a Vec so it can be passed on as a span. An empty list gives an
  // empty provided set, which several tests use to show actions with no effect.
  return run(state, action(op, anchor, std::move(key)), Vec<ItemId>(provided));
}

// "Cell(0) Ctx(1) ...": the ids of a record.
std::string ids(Record record) {
  // Item descriptions are joined by single spaces with no trailing space, so an empty record gives
  // the empty string.
  std::string out;
  for (ItemId id : record) {
    if (!out.empty()) out += ' ';
    out += describe(id);
  }
  return out;
}

// Every record of the cell, one per line.
std::string records(const WorkingState& state, std::uint32_t cell) {
  std::string out;
  // Relies on record_count being 0 for a cell with no record, or for a cell the state does not
  // know (UnknownItems), so such a cell gives "".
  for (std::size_t i = 0; i < state.record_count(cell); ++i) {
    out += ids(state.record(cell, i));
    // Every record ends in a newline, so a single record compares as "Cell(0)\n" and no records
    // compare as "".
    out += '\n';
  }
  return out;
}

std::string text_of(const Result<SharedStr>& text) {
  // Folds a string result into one comparable text. Errors get an "error: " prefix so that an
  // error message can never equal an item text.
  return text ? std::string(text->view()) : "error: " + std::string(text.error().text());
}

std::string error_of(const Result<void>& result) {
  // A success becomes "ok", which is not one of the messages the tests expect, so a missing error
  // shows up as a plain text mismatch.
  return result ? "ok" : std::string(result.error().text());
}

// Names the item as an attribute-value pair, as AVP would.
void name(WorkingState& state, std::uint32_t cell, std::string_view attribute) {
  // Links the cell to the interned id of the attribute. Interning returns the same id for the same
  // text, so two calls with "Year" give both cells one shared attribute; the CONCAT and JOIN
  // conflict tests rely on this.
  state.link(C(cell), state.intern_attr(SharedStr(attribute)));
}

// --- item texts --------------------------------------------------------------

TEST(Describe, ItemTextIsTheItemRepr) {
  // The fifth member is what the repr shows as index= (0 here, 3 below). Row and column print as
  // the pair cell=(1, 2).
  const CellItem item{nullptr, kept_text("12"), 1, 2, 0, 2, 0, ItemType::value};
  EXPECT_EQ(describe(item), "CellDerivedItem[str=\"12\", index=0, cell=(1, 2), type=Value]");
  // The embedded quote in a"b is printed as is, with no escaping, inside the quoted str= field.
  const CellItem attribute{nullptr, kept_text("a\"b"), 0, 7, 3, 4, 3, ItemType::attribute};
  EXPECT_EQ(describe(attribute),
            "CellDerivedItem[str=\"a\"b\", index=3, cell=(0, 7), type=Attribute]");
}

// Both kinds share one 32-bit word: the largest number of each stays its
// own kind and number, and a cell never equals the context item of its
// number.
TEST(Describe, ItemIdsKeepKindAndNumberUpToTheLimit) {
  // kLast is printed as 2147483647, that is 2^31 - 1, for both kinds. So each kind can number
  // items from 0 up to that value, and neither spills into the other.
  constexpr std::uint32_t kLast = ItemId::kLimit - 1;
  EXPECT_EQ(describe(C(kLast)), "Cell(2147483647)");
  EXPECT_EQ(describe(X(kLast)), "Ctx(2147483647)");
  EXPECT_EQ(describe(X(0)), "Ctx(0)");
  // The same number in the two kinds must never compare equal. Otherwise the lookups by ItemId in
  // the later tests would confuse cells with context items.
  EXPECT_NE(C(0), X(0));
  EXPECT_NE(C(kLast), X(kLast));
}

TEST(Describe, DiagnosticNamesOperationAnchorAndMessage) {
  // An auxiliary item, which matches the "type=Auxiliary" in the expected text. The strict-mode
  // error texts of CONCAT and JOIN later reuse this same "<op> skipped at <item>: <message>"
  // shape.
  const CellItem item{nullptr, kept_text("y"), 4, 0, 0, 1, 1, ItemType::auxiliary};
  // The diagnostic's own anchor is 0. The item passed next to it is what gets printed.
  const Diagnostic diagnostic{SharedStr("JOIN"), SharedStr("what"), 0};
  EXPECT_EQ(
      describe(diagnostic, item),
      "JOIN skipped at CellDerivedItem[str=\"y\", index=1, cell=(4, 0), type=Auxiliary]: what");
}

TEST(ItemStrings, ValueAttributeAndAuxiliary) {
  Items items;
  const auto v = items.cell("v");
  const auto a = items.cell("a", ItemType::attribute);
  const auto x = items.cell("x", ItemType::auxiliary);
  const auto c = items.ctx("c", ItemType::value);
  // The second argument is strict mode. false records actions without effect as diagnostics and
  // still returns success; true is used by the StrictMode tests.
  WorkingState state(items.semantics, false);
  EXPECT_EQ(text_of(state.get_val_or_attr(C(v))), "v");
  EXPECT_EQ(text_of(state.get_val_or_attr(C(a))), "a");
  // A context item's text is readable through the same call as a cell item's text.
  EXPECT_EQ(text_of(state.get_val_or_attr(X(c))), "c");
  // Reading an auxiliary item fails rather than returning its text "x". Writing it fails with the
  // same message, as the next line shows.
  EXPECT_EQ(text_of(state.get_val_or_attr(C(x))),
            "error: String ops require VALUE or ATTRIBUTE anchor, got: AUXILIARY");
  EXPECT_EQ(error_of(state.set_val_or_attr(C(x), SharedStr("n"))),
            "String ops require VALUE or ATTRIBUTE anchor, got: AUXILIARY");

  // Writing an attribute item's text succeeds. It is stored as that item's attribute name, as the
  // next three checks show.
  ASSERT_TRUE(state.set_val_or_attr(C(a), SharedStr("renamed")));
  EXPECT_EQ(text_of(state.get_val_or_attr(C(a))), "renamed");
  // An attribute item's override is its name, never a value.
  EXPECT_EQ(state.value_of(C(a)), std::nullopt);
  EXPECT_EQ(state.attribute_string_of(C(a)), SharedStr("renamed"));
  // An auxiliary item has neither a value nor an attribute string.
  EXPECT_EQ(state.value_of(C(x)), std::nullopt);
  // A value item has no attribute string.
  EXPECT_EQ(state.attribute_string_of(C(v)), std::nullopt);
}

TEST(ItemStrings, AttributesAreInternedInOrderOfFirstUse) {
  Items items;
  WorkingState state(items.semantics, false);
  // Ids are handed out from 0 in order of first use. A repeated text returns its first id and uses
  // up no new number, so "Month" still gets 1.
  EXPECT_EQ(state.intern_attr(SharedStr("Year")), 0u);
  EXPECT_EQ(state.intern_attr(SharedStr("Month")), 1u);
  EXPECT_EQ(state.intern_attr(SharedStr("Year")), 0u);
  EXPECT_EQ(state.attribute_name(1), SharedStr("Month"));
}

TEST(ItemStrings, ShortNamesAreFoundAfterTheNameTableGrew) {
  // Short names live inside their strings, which move when the table of
  // names grows; every one must still be found by its text afterwards.
  Items items;
  WorkingState state(items.semantics, false);
  // Names are interned as ids 0 to 299 in turn. The second loop must get every id back unchanged
  // and must add no new ones.
  constexpr AttributeId kNames = 300;
  for (AttributeId i = 0; i < kNames; ++i) {
    // message builds each name from i, so the texts are meant to be distinct; their exact form
    // does not matter here.
    EXPECT_EQ(state.intern_attr(SharedStr(message("a", i))), i);
  }
  for (AttributeId i = 0; i < kNames; ++i) {
    EXPECT_EQ(state.intern_attr(SharedStr(message("a", i))), i);
  }
}

// --- FILL, PREFIX, SUFFIX ----------------------------------------------------

struct StringCase {
  // Printed as the case's name by PrintTo and used by CaseName for the instance names.
  std::string_view name;
  Op op;
  std::string_view delimiter;
  // Texts of the provided cells, in order. Each becomes a value cell made after the anchor, so the
  // anchor is always Cell(0).
  std::vector<std::string_view> provided;
  std::string_view expected;
};

// GoogleTest calls this overload to print a parameter. Printing only the name keeps failure output
// short.
void PrintTo(const StringCase& c, std::ostream* out) {
  *out << c.name;
}

class StringAction : public testing::TestWithParam<StringCase> {};

TEST_P(StringAction, RewritesTheAnchorValue) {
  const StringCase& c = GetParam();
  Items items;
  const auto anchor = items.cell("y");
  Vec<ItemId> provided;
  for (std::string_view text : c.provided) provided.push_back(C(items.cell(text)));
  WorkingState state(items.semantics, false);
  // Each case uses a fresh state, so the expected text comes from one action on the anchor's
  // original text "y".
  ASSERT_TRUE(run(state, action(c.op, anchor, {}, c.delimiter), provided));
  EXPECT_EQ(text_of(state.get_val_or_attr(C(anchor))), c.expected);
}

// Traces: prefix_joins_items joins a and b with "-" and puts the result before y, giving "a-b-y".
// PREFIX and SUFFIX without items leave "y" unchanged, but FILL without items writes the empty
// string.
INSTANTIATE_TEST_SUITE_P(
    Texts, StringAction,
    testing::Values(StringCase{"prefix", Op::prefix, "-", {"x"}, "x-y"},
                    StringCase{"suffix", Op::suffix, "-", {"x"}, "y-x"},
                    StringCase{"prefix_joins_items", Op::prefix, "-", {"a", "b"}, "a-b-y"},
                    StringCase{"suffix_empty_delimiter", Op::suffix, "", {"a", "b"}, "yab"},
                    StringCase{"prefix_without_items", Op::prefix, "-", {}, "y"},
                    StringCase{"suffix_without_items", Op::suffix, "-", {}, "y"},
                    StringCase{"fill", Op::fill, ",", {"a", "b"}, "a,b"},
                    StringCase{"fill_without_items", Op::fill, ",", {}, ""}),
    test_support::CaseName());

TEST(StringActions, PrefixesAccumulate) {
  Items items;
  const auto anchor = items.cell("y");
  const auto x = items.cell("x");
  const auto z = items.cell("z");
  WorkingState state(items.semantics, false);
  // The first PREFIX turns "y" into "x-y".
  ASSERT_TRUE(run(state, action(Op::prefix, anchor, {}, "-"), Vec<ItemId>{C(x)}));
  // The second PREFIX works on the rewritten text, not on the original "y", so the results build
  // on each other: "z-x-y".
  ASSERT_TRUE(run(state, action(Op::prefix, anchor, {}, "-"), Vec<ItemId>{C(z)}));
  EXPECT_EQ(text_of(state.get_val_or_attr(C(anchor))), "z-x-y");
}

TEST(StringActions, ProvidedItemsGiveTheirOwnTextsNotOverrides) {
  Items items;
  const auto anchor = items.cell("y");
  const auto filled = items.cell("own");
  const auto source = items.cell("new");
  const auto context = items.ctx("c", ItemType::attribute);
  WorkingState state(items.semantics, false);
  // filled now reads "new" through get_val_or_attr, but its own text stays "own".
  ASSERT_TRUE(run(state, action(Op::fill, filled, {}, ""), Vec<ItemId>{C(source)}));
  ASSERT_EQ(text_of(state.get_val_or_attr(C(filled))), "new");
  // As a provided item, filled gives its original text "own", not the override "new". The context
  // attribute adds its text "c". With delimiter "+" the result is "y+own+c".
  ASSERT_TRUE(run(state, action(Op::suffix, anchor, {}, "+"), Vec<ItemId>{C(filled), X(context)}));
  EXPECT_EQ(text_of(state.get_val_or_attr(C(anchor))), "y+own+c");
}

TEST(StringActions, AttributeAnchorGetsItsNameRewritten) {
  Items items;
  const auto anchor = items.cell("Year", ItemType::attribute);
  const auto x = items.cell("x");
  WorkingState state(items.semantics, false);
  // The anchor is an attribute item, so the result "Year x" becomes its attribute name and it
  // still has no value.
  ASSERT_TRUE(run(state, action(Op::suffix, anchor, {}, " "), Vec<ItemId>{C(x)}));
  EXPECT_EQ(state.attribute_string_of(C(anchor)), SharedStr("Year x"));
  EXPECT_EQ(state.value_of(C(anchor)), std::nullopt);
}

TEST(StringActions, AuxiliaryAnchorFailsTheAction) {
  // All three string operations check the anchor type and fail on an auxiliary anchor when items
  // are provided.
  for (Op op : {Op::fill, Op::prefix, Op::suffix}) {
    Items items;
    const auto anchor = items.cell("y", ItemType::auxiliary);
    const auto x = items.cell("x");
    WorkingState state(items.semantics, false);
    EXPECT_EQ(error_of(run(state, action(op, anchor, {}, "-"), Vec<ItemId>{C(x)})),
              "String ops require VALUE or ATTRIBUTE anchor, got: AUXILIARY");
  }
  // Without items PREFIX and SUFFIX stop before they look at the anchor.
  Items items;
  const auto anchor = items.cell("y", ItemType::auxiliary);
  WorkingState state(items.semantics, false);
  // PREFIX with no items returns success even though the anchor is auxiliary. FILL with no items
  // still checks the anchor, since it would write the empty string.
  EXPECT_TRUE(run(state, action(Op::prefix, anchor, {}, "-"), {}));
  EXPECT_EQ(error_of(run(state, action(Op::fill, anchor, {}, "-"), {})),
            "String ops require VALUE or ATTRIBUTE anchor, got: AUXILIARY");
}

// --- AVP ----------------------------------------------------------------------

TEST(Avp, NamesTheAnchorWithTheProvidedAttribute) {
  Items items;
  const auto anchor = items.cell("2020");
  const auto header = items.cell("Year", ItemType::attribute);
  WorkingState state(items.semantics, false);
  // The provided item must be a single attribute-type item. Its text becomes the name of the
  // anchor's pair.
  ASSERT_TRUE(apply(state, Op::avp, anchor, {C(header)}));
  // pair gives the attribute id and the value text. The value is the anchor's own text, "2020".
  const auto pair = state.pair(C(anchor));
  ASSERT_TRUE(pair);
  EXPECT_EQ(state.attribute_name(pair->first), SharedStr("Year"));
  EXPECT_EQ(pair->second, SharedStr("2020"));
  // The header lends its name but is not given a pair itself.
  EXPECT_EQ(state.pair(C(header)), std::nullopt);
}

TEST(Avp, TakesTheAttributeOverrideAndContextAttributes) {
  Items items;
  const auto first = items.cell("1");
  const auto second = items.cell("2");
  const auto header = items.cell("Yr", ItemType::attribute);
  const auto literal = items.ctx("Month", ItemType::attribute);
  WorkingState state(items.semantics, false);
  // The header's override "Year" is used in place of its original text "Yr" when AVP takes the
  // name.
  ASSERT_TRUE(state.set_val_or_attr(C(header), SharedStr("Year")));
  ASSERT_TRUE(apply(state, Op::avp, first, {C(header)}));
  // A context attribute item can name an anchor too, with its literal text.
  ASSERT_TRUE(apply(state, Op::avp, second, {X(literal)}));
  EXPECT_EQ(state.attribute_name(*state.attribute_of(C(first))), SharedStr("Year"));
  EXPECT_EQ(state.attribute_name(*state.attribute_of(C(second))), SharedStr("Month"));
}

TEST(Avp, FirstAvpWinsAndNothingProvidedDoesNothing) {
  Items items;
  const auto anchor = items.cell("2020");
  const auto year = items.cell("Year", ItemType::attribute);
  const auto month = items.cell("Month", ItemType::attribute);
  WorkingState state(items.semantics, false);
  // No provided item: the call succeeds and the anchor stays unnamed.
  ASSERT_TRUE(apply(state, Op::avp, anchor, {}));
  EXPECT_EQ(state.attribute_of(C(anchor)), std::nullopt);
  ASSERT_TRUE(apply(state, Op::avp, anchor, {C(year)}));
  // Already named: no effect, not even the count check.
  ASSERT_TRUE(apply(state, Op::avp, anchor, {C(month), C(year)}));
  EXPECT_EQ(state.attribute_name(*state.attribute_of(C(anchor))), SharedStr("Year"));
}

struct AvpErrorCase {
  std::string_view name;
  ItemType anchor_type;
  std::vector<ItemType> provided;
  std::string_view expected;
};

void PrintTo(const AvpErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class AvpError : public testing::TestWithParam<AvpErrorCase> {};

TEST_P(AvpError, FailsTheAction) {
  const AvpErrorCase& c = GetParam();
  Items items;
  // The anchor is made first, so it is Cell(0) and the first provided item is Cell(1). These
  // numbers appear in the expected messages.
  const auto anchor = items.cell("a", c.anchor_type);
  Vec<ItemId> provided;
  for (ItemType type : c.provided) provided.push_back(C(items.cell("p", type)));
  WorkingState state(items.semantics, false);
  EXPECT_EQ(error_of(run(state, action(Op::avp, anchor), provided)), c.expected);
  // A failed AVP leaves the anchor unnamed.
  EXPECT_EQ(state.attribute_of(C(anchor)), std::nullopt);
}

// Traces: a value-type provider has no attribute to lend. Attribute and auxiliary anchors have no
// value to pair, so both fail with the same message naming Cell(0).
INSTANTIATE_TEST_SUITE_P(Preconditions, AvpError,
                         testing::Values(AvpErrorCase{"two_items",
                                                      ItemType::value,
                                                      {ItemType::attribute, ItemType::attribute},
                                                      "O_avp requires exactly 1 item, got: 2"},
                                         AvpErrorCase{"value_item_has_no_attribute",
                                                      ItemType::value,
                                                      {ItemType::value},
                                                      "No attribute for item: Cell(1)"},
                                         AvpErrorCase{"attribute_anchor_has_no_value",
                                                      ItemType::attribute,
                                                      {ItemType::attribute},
                                                      "No value for anchor: Cell(0)"},
                                         AvpErrorCase{"auxiliary_anchor_has_no_value",
                                                      ItemType::auxiliary,
                                                      {ItemType::attribute},
                                                      "No value for anchor: Cell(0)"}),
                         test_support::CaseName());

// --- REC ------------------------------------------------------------------------

TEST(Rec, BuildsTheRecordAnchorFirstAndRecordsTheAnchorOrder) {
  Items items;
  // later is made first, so it is Cell(0), the anchor is Cell(1) and x is Cell(2).
  const auto later = items.cell("b");
  const auto anchor = items.cell("a");
  const auto x = items.cell("x");
  WorkingState state(items.semantics, false);
  // The record starts with the anchor and keeps the provided items in order, duplicates included:
  // "Cell(1) Cell(2) Cell(2)".
  ASSERT_TRUE(apply(state, Op::rec, anchor, {C(x), C(x)}));
  ASSERT_TRUE(apply(state, Op::rec, later, {}));
  EXPECT_EQ(records(state, anchor), "Cell(1) Cell(2) Cell(2)\n");
  EXPECT_EQ(records(state, later), "Cell(0)\n");
  // anchor_order follows the order of the REC calls, not the cell numbers: anchor (1) comes before
  // later (0).
  EXPECT_EQ(std::vector<std::uint32_t>(state.anchor_order().begin(), state.anchor_order().end()),
            (std::vector<std::uint32_t>{anchor, later}));
}

TEST(Rec, SecondRecAndAttributeAnchorsDoNothing) {
  Items items;
  const auto anchor = items.cell("a");
  const auto header = items.cell("H", ItemType::attribute);
  const auto x = items.cell("x");
  WorkingState state(items.semantics, false);
  ASSERT_TRUE(apply(state, Op::rec, anchor, {}));
  // A second REC at the same anchor is ignored, so x does not join the record.
  ASSERT_TRUE(apply(state, Op::rec, anchor, {C(x)}));
  // An attribute anchor gets no record and is not added to the anchor order.
  ASSERT_TRUE(apply(state, Op::rec, header, {C(x)}));
  EXPECT_EQ(records(state, anchor), "Cell(0)\n");
  EXPECT_EQ(state.record_count(header), 0u);
  EXPECT_EQ(state.anchor_order().size(), 1u);
}

TEST(Rec, AttributeValueLiteralEntersAsANamedItem) {
  Items items;
  const auto anchor = items.cell("5");
  // Ctx(0), a context value with no constant, which enters the record as an unnamed item.
  const auto plain = items.ctx("Total", ItemType::value);
  // Ctx(1), an attribute literal with the constant "kg". REC gives it the value "kg" and the
  // attribute "unit".
  const auto unit = items.ctx("unit", ItemType::attribute, "kg");
  WorkingState state(items.semantics, false);
  // Before REC the literal has no value; only REC makes it a named item.
  EXPECT_EQ(state.value_of(X(unit)), std::nullopt);
  ASSERT_TRUE(apply(state, Op::rec, anchor, {X(plain), X(unit)}));
  EXPECT_EQ(records(state, anchor), "Cell(0) Ctx(0) Ctx(1)\n");
  EXPECT_EQ(state.value_of(X(unit)), SharedStr("kg"));
  ASSERT_TRUE(state.attribute_of(X(unit)));
  EXPECT_EQ(state.attribute_name(*state.attribute_of(X(unit))), SharedStr("unit"));
  EXPECT_EQ(state.attribute_of(X(plain)), std::nullopt);
}

// --- record keys -------------------------------------------------------------------

// An item of a record written as "v:text" (an unnamed value), "n:Attr=text"
// (a value named Attr) or "a:text" (an unnamed attribute item, no value).
struct KeyCase {
  std::string_view name;
  // Items of the first record as specs. The second record's cells are numbered after these, since
  // both records come from one Items.
  std::vector<std::string_view> a;
  std::vector<std::string_view> b;
  std::vector<std::int64_t> positions;
  std::vector<std::string_view> names;
  // nullopt means the records agree on the key; otherwise this is the expected text of the first
  // disagreement.
  std::optional<std::string_view> expected;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
  *out << c.name;
}

// Turns the specs into cells and collects the cell-to-attribute names in names. Naming has to wait
// until a WorkingState exists, because linking and interning are done by the state.
Vec<ItemId> build_record(Items& items, const std::vector<std::string_view>& specs,
                         Vec<std::pair<std::uint32_t, std::string_view>>& names) {
  Vec<ItemId> record;
  for (std::string_view spec : specs) {
    // Every spec has a two-character tag such as "v:", and the text after it is the body.
    const std::string_view body = spec.substr(2);
    if (spec.starts_with("a:")) {
      record.push_back(C(items.cell(body, ItemType::attribute)));
    } else if (spec.starts_with("n:")) {
      // For "n:Year=2020" the part after '=' becomes the cell text "2020", and the part before it,
      // "Year", is the attribute to link.
      const std::size_t equals = body.find('=');
      record.push_back(C(items.cell(body.substr(equals + 1))));
      // The stored views point into the case's string literals, which outlive the test.
      names.emplace_back(record.back().number(), body.substr(0, equals));
    } else {
      // "v:" and any other tag give an unnamed value cell.
      record.push_back(C(items.cell(body)));
    }
  }
  return record;
}

class KeyMismatch : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyMismatch, FirstDisagreement) {
  const KeyCase& c = GetParam();
  Items items;
  Vec<std::pair<std::uint32_t, std::string_view>> names;
  const Vec<ItemId> a = build_record(items, c.a, names);
  const Vec<ItemId> b = build_record(items, c.b, names);
  WorkingState state(items.semantics, false);
  // Named cells are linked in the order they were built, so attribute ids follow first use across
  // both records.
  for (const auto& [cell, attribute] : names) name(state, cell, attribute);
  // Returns the message for the first key disagreement, or nullopt when the records agree on every
  // key position and name.
  const std::optional<String> mismatch = state.key_mismatch(a, b, key_of(c.positions, c.names));
  if (c.expected) {
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(*mismatch, *c.expected);
  } else {
    EXPECT_EQ(mismatch, std::nullopt);
  }
}

// Traces: lowest_position_first reports position 0 before position 5 would be beyond the end. A
// missing value prints 'null', and two missing values agree. first_named_item_counts compares only
// the first Y of each record (1 vs 1). names_in_ascending_order reports A although B is listed
// first and also differs. positions_before_names reports position 0 before the missing name Year.
INSTANTIATE_TEST_SUITE_P(
    Messages, KeyMismatch,
    testing::Values(
        KeyCase{"empty_key", {"v:1"}, {"v:2"}, {}, {}, std::nullopt},
        KeyCase{"positions_agree", {"v:2020", "v:x"}, {"v:2020", "v:y"}, {0}, {}, std::nullopt},
        KeyCase{"beyond_both",
                {"v:1", "v:2"},
                {"v:1", "v:2"},
                {3},
                {},
                "key position 3 is beyond the end of a record"},
        KeyCase{"beyond_the_shorter",
                {"v:1", "v:2"},
                {"v:1"},
                {1},
                {},
                "key position 1 is beyond the end of a record"},
        KeyCase{"lowest_position_first",
                {"v:1"},
                {"v:2"},
                {0, 5},
                {},
                "key position 0 differs: '1' vs '2'"},
        KeyCase{"mixed",
                {"n:Year=1"},
                {"v:1"},
                {0},
                {},
                "key position 0 mixes a named and an unnamed item"},
        KeyCase{"named_values_differ",
                {"n:Year=2020"},
                {"n:Year=2021"},
                {0},
                {},
                "key position 0 differs: AttributeValuePair[attribute=Year, value=2020] vs "
                "AttributeValuePair[attribute=Year, value=2021]"},
        KeyCase{"named_attributes_differ",
                {"n:Year=2020"},
                {"n:Month=2020"},
                {0},
                {},
                "key position 0 differs: AttributeValuePair[attribute=Year, value=2020] vs "
                "AttributeValuePair[attribute=Month, value=2020]"},
        KeyCase{"named_agree", {"n:Year=2020"}, {"n:Year=2020"}, {0}, {}, std::nullopt},
        KeyCase{"missing_value_is_null",
                {"a:Hdr"},
                {"v:x"},
                {0},
                {},
                "key position 0 differs: 'null' vs 'x'"},
        KeyCase{"two_missing_values_agree", {"a:H1"}, {"a:H2"}, {0}, {}, std::nullopt},
        KeyCase{"name_missing",
                {"v:1", "n:Year=2020"},
                {"v:1"},
                {},
                {"Year"},
                "key attribute 'Year' is missing in a record"},
        KeyCase{"name_never_used",
                {"v:1"},
                {"v:1"},
                {},
                {"Nope"},
                "key attribute 'Nope' is missing in a record"},
        KeyCase{"name_differs",
                {"v:1", "n:Year=2020"},
                {"v:2", "n:Year=2021"},
                {},
                {"Year"},
                "key attribute 'Year' differs: AttributeValuePair[attribute=Year, value=2020] vs "
                "AttributeValuePair[attribute=Year, value=2021]"},
        KeyCase{"first_named_item_counts",
                {"n:Y=1", "n:Y=2"},
                {"v:9", "n:Y=1"},
                {},
                {"Y"},
                std::nullopt},
        KeyCase{"names_in_ascending_order",
                {"n:B=1", "n:A=1"},
                {"n:B=2", "n:A=2"},
                {},
                {"B", "A"},
                "key attribute 'A' differs: AttributeValuePair[attribute=A, value=1] vs "
                "AttributeValuePair[attribute=A, value=2]"},
        KeyCase{"positions_before_names",
                {"v:1"},
                {"v:2"},
                {0},
                {"Year"},
                "key position 0 differs: '1' vs '2'"}),
    test_support::CaseName());

TEST(DropK, RemovesKeyPositionsAndKeyNamedItems) {
  Items items;
  Vec<std::pair<std::uint32_t, std::string_view>> names;
  // Cells: 0 is a, 1 is Id=7, 2 is b, 3 is X=1 and 4 is Id=8.
  const Vec<ItemId> record =
      build_record(items, {"v:a", "n:Id=7", "v:b", "n:X=1", "n:Id=8"}, names);
  WorkingState state(items.semantics, false);
  for (const auto& [cell, attribute] : names) name(state, cell, attribute);
  Vec<ItemId> out;
  // Position 2 removes Cell(2), and the name Id removes both Id items, Cell(1) and Cell(4),
  // leaving "Cell(0) Cell(3)".
  state.drop_k(record, key_of({2}, {"Id"}), out);
  EXPECT_EQ(ids(out), "Cell(0) Cell(3)");
  // out is cleared before each reuse so each check sees only one call's items.
  out.clear();
  // Position 9 lies beyond the record and is skipped; only position 0 is removed.
  state.drop_k(record, key_of({0, 9}), out);
  EXPECT_EQ(ids(out), "Cell(1) Cell(2) Cell(3) Cell(4)");
  out.clear();
  // An empty key removes nothing and keeps the order.
  state.drop_k(record, RecordKey(), out);
  EXPECT_EQ(ids(out), ids(record));
}

TEST(DuplicateAttribute, FirstAttributeNamedTwice) {
  Items items;
  Vec<std::pair<std::uint32_t, std::string_view>> names;
  // A at 0 and 4, B at 1 and 3. B is reported because its repeat at 3 comes before A's repeat at
  // 4.
  const Vec<ItemId> record =
      build_record(items, {"n:A=1", "n:B=1", "v:x", "n:B=2", "n:A=3"}, names);
  WorkingState state(items.semantics, false);
  for (const auto& [cell, attribute] : names) name(state, cell, attribute);
  EXPECT_EQ(state.duplicate_attribute_in(record), SharedStr("B"));
  // The first three items name A and B once each, so there is no duplicate.
  EXPECT_EQ(state.duplicate_attribute_in(Record(record).first(3)), std::nullopt);
}

// --- CONCAT ---------------------------------------------------------------------------

// Two anchors with records [A, x] and [B, y] (texts chosen per test).
struct TwoRecords {
  Items items;
  // Cell numbers 0 to 3, in the order the constructor makes them.
  std::uint32_t a, x, b, y;
  TwoRecords(std::string_view a_text, std::string_view b_text) {
    // Made at row 1, column 2, so that strict-mode errors describing this anchor read cell=(1, 2).
    a = items.cell(a_text, ItemType::value, 1, 2);
    x = items.cell("x");
    b = items.cell(b_text);
    y = items.cell("y");
  }
  // Gives a the record [a, x] and b the record [b, y].
  void rec(WorkingState& state) {
    ASSERT_TRUE(apply(state, Op::rec, a, {C(x)}));
    ASSERT_TRUE(apply(state, Op::rec, b, {C(y)}));
  }
};

TEST(Concat, KeyPositionZeroDropsTheSharedFirstItem) {
  // Both anchors read "2020", so key position 0 agrees.
  TwoRecords t("2020", "2020");
  WorkingState state(t.items.semantics, false);
  t.rec(state);
  // The provided record loses its key position 0 (Cell(2)) and the rest is appended: "Cell(0)
  // Cell(1) Cell(3)".
  ASSERT_TRUE(apply(state, Op::concat, t.a, {C(t.b)}, key_of({0})));
  EXPECT_EQ(records(state, t.a), "Cell(0) Cell(1) Cell(3)\n");
  EXPECT_TRUE(state.concatenated(t.b));
  EXPECT_TRUE(state.absorbed(t.b));
  EXPECT_FALSE(state.absorbed(t.a));
  // An absorbed provider keeps its own records readable.
  EXPECT_EQ(records(state, t.b), "Cell(2) Cell(3)\n");
  EXPECT_TRUE(state.diagnostics().empty());
}

TEST(Concat, FoldsEveryDistinctProviderInOrder) {
  Items items;
  const auto a = items.cell("a");
  const auto b = items.cell("b");
  const auto c = items.cell("c");
  // Cell(3) has no record and is passed over without a diagnostic, because other providers do have
  // records.
  const auto bare = items.cell("no record");
  const auto d = items.cell("d");
  WorkingState state(items.semantics, false);
  for (auto anchor : {a, b, c, d}) ASSERT_TRUE(apply(state, Op::rec, anchor, {}));
  // c is folded once despite being listed twice, bare adds nothing, and a is not folded into
  // itself. Providers keep their listed order, c before b: "Cell(0) Cell(2) Cell(1)".
  ASSERT_TRUE(apply(state, Op::concat, a, {C(c), C(bare), C(b), C(c), C(a)}));
  EXPECT_EQ(records(state, a), "Cell(0) Cell(2) Cell(1)\n");
  // A concatenated anchor provides no record any more, yet it counts as
  // one for the missing-record diagnostic.
  ASSERT_TRUE(apply(state, Op::concat, d, {C(b)}));
  EXPECT_EQ(records(state, d), "Cell(4)\n");
  EXPECT_TRUE(state.diagnostics().empty());
}

TEST(Concat, KeyBeyondTheRecordsIsADiagnosticWithoutEffect) {
  TwoRecords t("a", "b");
  WorkingState state(t.items.semantics, false);
  t.rec(state);
  // Both records have two items, so position 3 is beyond both. The action records a diagnostic and
  // leaves the records unchanged.
  ASSERT_TRUE(apply(state, Op::concat, t.a, {C(t.b)}, key_of({3})));
  EXPECT_EQ(records(state, t.a), "Cell(0) Cell(1)\n");
  EXPECT_FALSE(state.absorbed(t.b));
  ASSERT_EQ(state.diagnostics().size(), 1u);
  const Diagnostic& diagnostic = state.diagnostics()[0];
  EXPECT_EQ(diagnostic.operation, SharedStr("CONCAT"));
  EXPECT_EQ(diagnostic.message, SharedStr("key position 3 is beyond the end of a record"));
  // The diagnostic holds the anchor's cell number; describe later uses the anchor's item for the
  // text.
  EXPECT_EQ(diagnostic.anchor, t.a);
}

TEST(Concat, SharedNamedAttributeIsADiagnosticWithoutEffect) {
  TwoRecords t("a", "b");
  WorkingState state(t.items.semantics, false);
  t.rec(state);
  // x and y both get the attribute Year with different values, x and y.
  name(state, t.x, "Year");
  name(state, t.y, "Year");
  ASSERT_TRUE(apply(state, Op::concat, t.a, {C(t.b)}));
  EXPECT_EQ(records(state, t.a), "Cell(0) Cell(1)\n");
  EXPECT_FALSE(state.absorbed(t.b));
  ASSERT_EQ(state.diagnostics().size(), 1u);
  EXPECT_EQ(
      state.diagnostics()[0].message,
      SharedStr("named attribute 'Year' occurs in more than one of the concatenated records"));
  // Unless the key takes the attribute out of the provided record.
  ASSERT_TRUE(apply(state, Op::concat, t.a, {C(t.b)}, key_of({}, {"Year"})));
  EXPECT_EQ(state.diagnostics().size(), 2u);
  EXPECT_EQ(
      state.diagnostics()[1].message,
      SharedStr("key attribute 'Year' differs: AttributeValuePair[attribute=Year, value=x] vs "
                "AttributeValuePair[attribute=Year, value=y]"));
}

TEST(Concat, StrictModeFailsWithTheDescribeText) {
  TwoRecords t("y", "b");
  WorkingState state(t.items.semantics, true);
  // Only b gets a record; a has none.
  ASSERT_TRUE(apply(state, Op::rec, t.b, {}));
  // In strict mode the diagnostic text becomes the error, prefixed with the description of the
  // anchor's item.
  EXPECT_EQ(error_of(apply(state, Op::concat, t.a, {C(t.b)})),
            "CONCAT skipped at CellDerivedItem[str=\"y\", index=0, cell=(1, 2), type=Value]: "
            "anchor has no record — REC missing?");
  // The failed action still records its diagnostic.
  EXPECT_EQ(state.diagnostics().size(), 1u);
}

// --- the missing-record diagnostics of CONCAT and JOIN ------------------------------

struct MissingRecordCase {
  std::string_view name;
  Op op;
  bool anchor_record;
  bool provider_record;
  // Sets the template's inherited flag; inherited actions are expected to stay silent.
  bool inherited;
  std::optional<std::string_view> expected;
};

void PrintTo(const MissingRecordCase& c, std::ostream* out) {
  *out << c.name;
}

class MissingRecord : public testing::TestWithParam<MissingRecordCase> {};

TEST_P(MissingRecord, Reported) {
  const MissingRecordCase& c = GetParam();
  Items items;
  const auto anchor = items.cell("a");
  const auto other = items.cell("b");
  const auto context = items.ctx("c", ItemType::value);
  WorkingState state(items.semantics, false);
  if (c.anchor_record) {
    ASSERT_TRUE(apply(state, Op::rec, anchor, {}));
  }
  if (c.provider_record) {
    ASSERT_TRUE(apply(state, Op::rec, other, {}));
  }
  // The anchor itself and the context item never count as providers with records, so only other
  // decides the providers-missing case.
  const Vec<ItemId> provided{C(anchor), X(context), C(other)};
  ASSERT_TRUE(run(state, action(c.op, anchor, {}, "", c.inherited), provided));
  if (c.expected) {
    ASSERT_EQ(state.diagnostics().size(), 1u);
    EXPECT_EQ(state.diagnostics()[0].operation, SharedStr(operation_name(c.op)));
    EXPECT_EQ(state.diagnostics()[0].message, SharedStr(*c.expected));
  } else {
    EXPECT_TRUE(state.diagnostics().empty());
  }
  // No case absorbs the provider, because in each case a record is missing or the action is
  // inherited.
  EXPECT_FALSE(state.absorbed(other));
}

constexpr std::string_view kAnchorMissing = "anchor has no record — REC missing?";
constexpr std::string_view kProvidersMissing =
    "none of the provided items has a record — REC missing on the provider side?";

// Traces: concat_both lacks both records yet gives a single diagnostic, the anchor one, which is
// checked first. The inherited cases that would otherwise report stay silent.
INSTANTIATE_TEST_SUITE_P(
    Diagnostics, MissingRecord,
    testing::Values(
        MissingRecordCase{"concat_anchor", Op::concat, false, true, false, kAnchorMissing},
        MissingRecordCase{"concat_both", Op::concat, false, false, false, kAnchorMissing},
        MissingRecordCase{"concat_providers", Op::concat, true, false, false, kProvidersMissing},
        MissingRecordCase{"join_anchor", Op::join, false, true, false, kAnchorMissing},
        MissingRecordCase{"join_providers", Op::join, true, false, false, kProvidersMissing},
        MissingRecordCase{"concat_inherited", Op::concat, false, true, true, std::nullopt},
        MissingRecordCase{"join_inherited", Op::join, true, false, true, std::nullopt}),
    test_support::CaseName());

TEST(MissingRecord, NothingProvidedIsNoDiagnostic) {
  Items items;
  const auto anchor = items.cell("a");
  // Strict mode: an empty provided set returns success even though the anchor has no record.
  WorkingState state(items.semantics, true);
  EXPECT_TRUE(apply(state, Op::concat, anchor, {}));
  EXPECT_TRUE(apply(state, Op::join, anchor, {}));
  EXPECT_TRUE(state.diagnostics().empty());
}

TEST(MissingRecord, InheritedActionsStayQuietInStrictMode) {
  Items items;
  const auto anchor = items.cell("a");
  const auto other = items.cell("b");
  WorkingState state(items.semantics, true);
  for (Op op : {Op::concat, Op::join}) {
    // The provider has no record and neither does the anchor, yet inherited actions record
    // nothing, even in strict mode.
    EXPECT_TRUE(run(state, action(op, anchor, {}, "", true), Vec<ItemId>{C(other)}));
  }
  EXPECT_TRUE(state.diagnostics().empty());
}

TEST(MissingRecord, ConcatenatedAnchorIsNoDiagnostic) {
  TwoRecords t("a", "b");
  WorkingState state(t.items.semantics, false);
  t.rec(state);
  // b is absorbed into a. After that, actions anchored at b record no missing-record diagnostic.
  ASSERT_TRUE(apply(state, Op::concat, t.a, {C(t.b)}));
  // x has no record, which would normally give the providers-missing diagnostic.
  ASSERT_TRUE(apply(state, Op::concat, t.b, {C(t.x)}));
  ASSERT_TRUE(apply(state, Op::join, t.b, {C(t.a)}));
  EXPECT_TRUE(state.diagnostics().empty());
  // b's records are untouched by both actions.
  EXPECT_EQ(records(state, t.b), "Cell(2) Cell(3)\n");
}

// --- JOIN --------------------------------------------------------------------------------

TEST(Join, CrossProductInAnchorThenProviderOrder) {
  Items items;
  // Cell numbers: a 0, p1 1, p2 2, b 3, q1 4, q2 5, q3 6.
  const auto a = items.cell("a");
  const auto p1 = items.cell("p1");
  const auto p2 = items.cell("p2");
  const auto b = items.cell("b");
  const auto q1 = items.cell("q1");
  const auto q2 = items.cell("q2");
  const auto q3 = items.cell("q3");
  WorkingState state(items.semantics, false);
  for (auto anchor : {a, p1, p2, b, q1, q2, q3}) ASSERT_TRUE(apply(state, Op::rec, anchor, {}));
  // The records of the providers are pooled, giving a the two records [0,1] and [0,2], not one
  // product of p1 and p2.
  ASSERT_TRUE(apply(state, Op::join, a, {C(p1), C(p2)}));
  // b gets three records [3,4], [3,5] and [3,6].
  ASSERT_TRUE(apply(state, Op::join, b, {C(q1), C(q2), C(q3)}));
  // 2 anchor records times 3 provider records gives 6. The anchor's record is the outer loop and
  // the provider's record the inner one.
  ASSERT_TRUE(apply(state, Op::join, a, {C(b)}));
  EXPECT_EQ(records(state, a),
            "Cell(0) Cell(1) Cell(3) Cell(4)\n"
            "Cell(0) Cell(1) Cell(3) Cell(5)\n"
            "Cell(0) Cell(1) Cell(3) Cell(6)\n"
            "Cell(0) Cell(2) Cell(3) Cell(4)\n"
            "Cell(0) Cell(2) Cell(3) Cell(5)\n"
            "Cell(0) Cell(2) Cell(3) Cell(6)\n");
  for (auto other : {p1, p2, b, q1}) {
    EXPECT_TRUE(state.joined(other));
    EXPECT_FALSE(state.concatenated(other));
  }
  EXPECT_FALSE(state.absorbed(a));
  // A joined provider keeps its records and can be joined again.
  EXPECT_EQ(state.record_count(b), 3u);
  // p1 has one record and b has three, so p1 ends with three records.
  ASSERT_TRUE(apply(state, Op::join, p1, {C(b)}));
  EXPECT_EQ(state.record_count(p1), 3u);
}

TEST(Join, ConflictingAttributesDoNotPairAndRepeatedOnesAreDropped) {
  Items items;
  const auto a = items.cell("a");
  // Cells: a 0, year_a 1, b1 2, year_b1 3, v 4, month 5, month_again 6, b2 7, year_b2 8.
  const auto year_a = items.cell("2020");
  const auto b1 = items.cell("b1");
  const auto year_b1 = items.cell("2020");
  const auto v = items.cell("v");
  const auto month = items.cell("May");
  const auto month_again = items.cell("June");
  const auto b2 = items.cell("b2");
  const auto year_b2 = items.cell("2021");
  WorkingState state(items.semantics, false);
  name(state, year_a, "Year");
  name(state, year_b1, "Year");
  name(state, month, "Month");
  name(state, month_again, "Month");
  name(state, year_b2, "Year");
  ASSERT_TRUE(apply(state, Op::rec, a, {C(year_a)}));
  ASSERT_TRUE(apply(state, Op::rec, b1, {C(year_b1), C(v), C(month), C(month_again)}));
  ASSERT_TRUE(apply(state, Op::rec, b2, {C(year_b2)}));
  // The pair with b1 agrees on Year 2020, so Cell(3) and the repeated Month Cell(6) are dropped.
  // The pair with b2 conflicts, 2020 vs 2021, and is not formed.
  ASSERT_TRUE(apply(state, Op::join, a, {C(b1), C(b2)}));
  EXPECT_EQ(records(state, a), "Cell(0) Cell(1) Cell(2) Cell(4) Cell(5)\n");
  EXPECT_TRUE(state.diagnostics().empty());
  // b2 is marked joined although none of its records paired.
  EXPECT_TRUE(state.joined(b2));
}

TEST(Join, EquiJoinOnAKey) {
  Items items;
  const auto a = items.cell("k1");
  const auto x = items.cell("x");
  const auto b = items.cell("k1");
  const auto y = items.cell("y");
  const auto c = items.cell("k2");
  // Cells: a "k1" 0, x 1, b "k1" 2, y 3, c "k2" 4. c and b share the item y.
  WorkingState state(items.semantics, false);
  ASSERT_TRUE(apply(state, Op::rec, a, {C(x)}));
  ASSERT_TRUE(apply(state, Op::rec, b, {C(y)}));
  ASSERT_TRUE(apply(state, Op::rec, c, {C(y)}));
  // c's "k2" does not match "k1" and does not pair. b matches, and its key item Cell(2) is
  // dropped, giving "Cell(0) Cell(1) Cell(3)".
  ASSERT_TRUE(apply(state, Op::join, a, {C(c), C(b)}, key_of({0})));
  EXPECT_EQ(records(state, a), "Cell(0) Cell(1) Cell(3)\n");
}

// With nothing to pair, JOIN has no effect at all: the providers keep their
// records as live anchors, and in strict mode the action fails instead.
TEST(Join, EmptyProductLeavesEverythingAsItWas) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "lenient");
    TwoRecords t("a", "b");
    WorkingState state(t.items.semantics, strict);
    t.rec(state);
    name(state, t.x, "Year");
    name(state, t.y, "Year");
    // [a, x] and [b, y] name Year with x vs y, so the single pair fails.
    const Result<void> result = apply(state, Op::join, t.a, {C(t.b)});
    constexpr std::string_view kMessage =
        "none of the 1 record pairs satisfies the key/attribute conditions; the anchor keeps its "
        "records";
    if (strict) {
      // The strict error is the diagnostic text prefixed with the anchor item at cell=(1, 2).
      EXPECT_EQ(error_of(result),
                "JOIN skipped at CellDerivedItem[str=\"a\", index=0, cell=(1, 2), type=Value]: " +
                    std::string(kMessage));
    } else {
      EXPECT_TRUE(result);
    }
    ASSERT_EQ(state.diagnostics().size(), 1u);
    EXPECT_EQ(state.diagnostics()[0].message, SharedStr(kMessage));
    EXPECT_EQ(records(state, t.a), "Cell(0) Cell(1)\n");
    EXPECT_EQ(records(state, t.b), "Cell(2) Cell(3)\n");
    EXPECT_FALSE(state.absorbed(t.b));
  }
}

TEST(Join, PairCountOfTheDiagnostic) {
  Items items;
  const auto a = items.cell("a");
  const auto p = items.cell("p");
  const auto q = items.cell("q");
  const auto b = items.cell("b");
  WorkingState state(items.semantics, false);
  // Cells: a 0, p 1, q 2, b 3, each given its own record.
  for (auto anchor : {a, p, q, b}) ASSERT_TRUE(apply(state, Op::rec, anchor, {}));
  // a now has two records, [0,1] and [0,2], and q keeps its record.
  ASSERT_TRUE(apply(state, Op::join, a, {C(p), C(q)}));
  // 2 anchor records times the pooled records of b and q (1 + 1) gives the 4 pairs counted.
  // Position 5 lies beyond every record, so none pairs.
  ASSERT_TRUE(apply(state, Op::join, a, {C(b), C(q)}, key_of({5})));
  ASSERT_EQ(state.diagnostics().size(), 1u);
  EXPECT_EQ(state.diagnostics()[0].message,
            SharedStr("none of the 4 record pairs satisfies the key/attribute conditions; the "
                      "anchor keeps its records"));
  // The refused JOIN leaves a's two records from the first JOIN.
  EXPECT_EQ(state.record_count(a), 2u);
}

// A product far beyond the machine's memory is refused before it is built;
// the state is left as it was. `named` takes the path that counts the
// matching pairs first.
class JoinTooLarge : public testing::TestWithParam<bool> {};

TEST_P(JoinTooLarge, IsRefusedUpFront) {
  const bool named = GetParam();
  constexpr std::uint32_t kRecords = 100000;
  constexpr std::size_t kLength = 100000;
  Items items;
  const auto wide = items.cell("wide");
  const auto many = items.cell("many");
  for (std::uint32_t i = 0; i < kRecords; ++i) items.cell("p");
  WorkingState state(items.semantics, false);
  // wide's single record is wide followed by 100000 copies of many; REC keeps duplicates.
  ASSERT_TRUE(run(state, action(Op::rec, wide), Vec<ItemId>(kLength, C(many))));
  ASSERT_TRUE(apply(state, Op::rec, many, {}));
  Vec<ItemId> providers;
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    const auto p = many + 1 + i;
    ASSERT_TRUE(apply(state, Op::rec, p, {}));
    // Every provider is named P, which sends the JOIN below down the path that counts matching
    // pairs first. Only the start of its message is checked.
    if (named) name(state, p, "P");
    providers.push_back(C(p));
  }
  // Pooling 100000 one-record providers gives many 100000 records, each of the form [many, p].
  ASSERT_TRUE(run(state, action(Op::join, many), providers));
  ASSERT_EQ(state.record_count(many), kRecords);

  // 1 record of more than 100000 items times 100000 records means about 10^10 items. The JOIN is
  // refused with out_of_memory before any record is built.
  const Result<void> result = apply(state, Op::join, wide, {C(many)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreErr::Kind::out_of_memory);
  if (named) {
    EXPECT_TRUE(result.error().text().starts_with("JOIN of 1 by 100000 records needs at least "))
        << result.error().text();
  } else {
    EXPECT_EQ(result.error().text(), "JOIN of 1 by 100000 records needs at least 80.0 GB");
  }
  EXPECT_EQ(state.record_count(wide), 1u);
  // The refused JOIN marks nothing as joined.
  EXPECT_FALSE(state.joined(many));
}

// Runs the test once with named = false and once with named = true.
INSTANTIATE_TEST_SUITE_P(Products, JoinTooLarge, testing::Bool());

// --- ids the state does not know -------------------------------------------------------

TEST(UnknownItems, AreRefused) {
  Items items;
  // The only item is Cell(0); no context items exist.
  const auto a = items.cell("a");
  WorkingState state(items.semantics, false);
  // 5 is not a cell the semantics holds, so the action fails before looking at its operation.
  EXPECT_EQ(error_of(apply(state, Op::rec, 5, {})), "Unknown anchor item: Cell(5)");
  EXPECT_EQ(error_of(apply(state, Op::rec, a, {X(0)})), "Unknown provided item: Ctx(0)");
  // Reading an unknown id fails, while the record queries below return empty results instead of
  // failing.
  EXPECT_EQ(text_of(state.get_val_or_attr(C(1))), "error: Unknown item: Cell(1)");
  EXPECT_EQ(state.record_count(7), 0u);
  // a is known but has no REC, so record 0 is empty rather than an error.
  EXPECT_TRUE(state.record(a, 0).empty());
  EXPECT_EQ(state.attribute_of(X(3)), std::nullopt);
}

}  // namespace
}  // namespace pyvorlan
