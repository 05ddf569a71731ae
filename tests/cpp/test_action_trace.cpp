// Action traces: every action instance in derivation order with its anchor
// and, provider by provider, the items supplied (cell and context items
// told apart) or the error of the lookup, which does not stop the trace.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "interp/action_trace.hpp"
#include "semantics/narrowing_bounds.hpp"
#include "syntax/syntax_core.hpp"

namespace pyvorlan {
namespace {

using Kind = FilterTerm::Kind;

CellItem item(SemanticsCore& s, std::uint32_t row, std::uint32_t col, ItemType type,
              std::string_view text) {
  return CellItem{.text = s.keep_cell_text(SharedStr(text)), .row = row, .col = col, .type = type};
}

ProviderInst cells_where(FilterTerm term, ProviderKind kind = ProviderKind::unrestricted,
                         std::int64_t cardinality = kUnbounded, bool inherited = false) {
  CellProviderInst made{.condition = FilterCond(FilterCond::Bare{std::move(term)})};
  made.kind = kind;
  made.cardinality = cardinality;
  made.inherited = inherited;
  set_narrowing_bounds(made);
  return made;
}

// Adds a template to `s`; its position, for the action instances.
std::uint32_t action(SemanticsCore& s, OperationType operation,
                     std::initializer_list<ProviderInst> providers, bool inherited = false) {
  ActionTemplate& made = s.action_templates.emplace_back();
  made.operation = operation;
  made.providers = Vec<ProviderInst>(providers);
  made.inherited = inherited;
  return static_cast<std::uint32_t>(s.action_templates.size() - 1);
}

Vec<ItemId> ids(std::initializer_list<ItemId> list) {
  return Vec<ItemId>(list);
}

// A header row of two attributes over a row of two values:
//   (0,0): 0 A "Name"   (0,1): 1 A "Age"
//   (1,0): 2 V "Ann"    (1,1): 3 V "31"
// and one context item, the attribute "Unit".
SemanticsCore header_and_row() {
  SemanticsCore s;
  s.cell_items = {item(s, 0, 0, ItemType::attribute, "Name"),
                  item(s, 0, 1, ItemType::attribute, "Age"), item(s, 1, 0, ItemType::value, "Ann"),
                  item(s, 1, 1, ItemType::value, "31")};
  s.context_items = {CtxItem{SharedStr("Unit"), std::nullopt, ItemType::attribute}};
  return s;
}

SyntaxCore grid(std::uint32_t rows, std::uint32_t cols) {
  return std::move(*SyntaxCore::create(rows, cols));
}

TEST(ActionTrace, ListsEveryActionInDerivationOrderWithItsProvidedItems) {
  SemanticsCore s = header_and_row();
  const auto avp =
      action(s, OperationType::avp, {cells_where(FilterTerm(Kind::above), ProviderKind::attr, 1)});
  const auto rec = action(s, OperationType::rec,
                          {cells_where(FilterTerm(Kind::same_row), ProviderKind::val),
                           ContextProviderInst{{0}, ProviderKind::attr}});
  // REC before AVP on item 2: interpretation applies AVP first, the trace
  // keeps the order in which matching derived them.
  s.actions = {ActionInst{rec, 2}, ActionInst{avp, 2}, ActionInst{avp, 3}};
  const SyntaxCore table = grid(2, 2);

  const Vec<ActionTrace> traces = trace_actions(s, table, nullptr);

  ASSERT_EQ(traces.size(), 3u);
  EXPECT_EQ(traces[0].operation, OperationType::rec);
  EXPECT_EQ(traces[0].anchor, 2u);
  ASSERT_EQ(traces[0].providers.size(), 2u);
  EXPECT_FALSE(traces[0].providers[0].context);
  EXPECT_EQ(traces[0].providers[0].items, ids({ItemId::cell(3)}));
  EXPECT_TRUE(traces[0].providers[1].context);
  EXPECT_EQ(traces[0].providers[1].items, ids({ItemId::context(0)}));
  EXPECT_FALSE(traces[0].providers[1].error);

  EXPECT_EQ(traces[1].operation, OperationType::avp);
  EXPECT_EQ(traces[1].anchor, 2u);
  ASSERT_EQ(traces[1].providers.size(), 1u);
  EXPECT_EQ(traces[1].providers[0].items, ids({ItemId::cell(0)}));
  EXPECT_EQ(traces[2].anchor, 3u);
  EXPECT_EQ(traces[2].providers[0].items, ids({ItemId::cell(1)}));
}

TEST(ActionTrace, AFailingProviderKeepsItsErrorAndTheOthersAreStillLookedUp) {
  SemanticsCore s = header_and_row();
  // Anchored on the attribute "Name": a VAL provider refuses that anchor,
  // a broken regex fails in the filter, the ATTR context literal wants a
  // value anchor; the unrestricted provider after them still supplies.
  const auto fill = action(
      s, OperationType::fill,
      {cells_where(FilterTerm(Kind::below), ProviderKind::val),
       cells_where(FilterTerm(Kind::regex_matched, SharedStr("(")), ProviderKind::unrestricted),
       ContextProviderInst{{0}, ProviderKind::attr}, cells_where(FilterTerm(Kind::same_row))});
  s.actions = {ActionInst{fill, 0}};
  const SyntaxCore table = grid(2, 2);

  const Vec<ActionTrace> traces = trace_actions(s, table, nullptr);

  ASSERT_EQ(traces.size(), 1u);
  const Vec<ProviderTrace>& p = traces[0].providers;
  ASSERT_EQ(p.size(), 4u);
  ASSERT_TRUE(p[0].error);
  EXPECT_EQ(p[0].error->text(),
            "Υ_tbl^val and Υ_tbl^attr require a value-associated anchor, got: Attribute");
  EXPECT_TRUE(p[0].items.empty());
  ASSERT_TRUE(p[1].error);
  EXPECT_EQ(p[1].error->kind(), CoreErr::Kind::message);
  EXPECT_FALSE(p[1].error->text().empty());
  EXPECT_TRUE(p[1].items.empty());
  ASSERT_TRUE(p[2].error);
  EXPECT_EQ(p[2].error->text(), "Υ_ctx^attr requires anchor ∈ I_tbl^val ∪ I_ctx^val");
  EXPECT_FALSE(p[3].error);
  EXPECT_EQ(p[3].items, ids({ItemId::cell(1)}));
}

TEST(ActionTrace, AnInheritedActionsMisfitProviderSuppliesNothingWithoutError) {
  SemanticsCore s = header_and_row();
  const auto concat =
      action(s, OperationType::concat,
             {cells_where(FilterTerm(Kind::below), ProviderKind::val, kUnbounded, true)}, true);
  s.actions = {ActionInst{concat, 1}};
  const SyntaxCore table = grid(2, 2);

  const Vec<ActionTrace> traces = trace_actions(s, table, nullptr);

  ASSERT_EQ(traces.size(), 1u);
  EXPECT_TRUE(traces[0].inherited);
  EXPECT_EQ(traces[0].operation, OperationType::concat);
  ASSERT_EQ(traces[0].providers.size(), 1u);
  EXPECT_FALSE(traces[0].providers[0].error);
  EXPECT_TRUE(traces[0].providers[0].items.empty());
}

TEST(ActionTrace, NoActionsGiveAnEmptyTrace) {
  const SemanticsCore s = header_and_row();
  const SyntaxCore table = grid(2, 2);
  EXPECT_TRUE(trace_actions(s, table, nullptr).empty());
}

}  // namespace
}  // namespace pyvorlan
