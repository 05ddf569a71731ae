// Applying actions with their lookups run ahead: every action gets the
// items a plain loop of lookups would give it, in the order given; the
// first failure — a lookup's or the application's — ends the run at its
// action, and an exception reaches the caller. The tables are large enough
// for the lookups to run on worker threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <numeric>
#include <random>
#include <utility>

#include "interp/lookup_ahead.hpp"
#include "semantics/item_index.hpp"
#include "semantics/narrowing_bounds.hpp"
#include "syntax/syntax_core.hpp"

namespace pyvorlan {
namespace {

constexpr std::uint32_t kCols = 3;

// A grid of value items, one per cell, ids row by row; every item anchors
// one action whose provider takes the value to the anchor's left and the
// values above it in its column (up to two).
struct Fixture {
  SemanticsCore semantics;
  ItemIndex index;
  SyntaxCore structure;

  explicit Fixture(std::uint32_t rows)
      : semantics(make_semantics(rows)),
        index(ItemIndex::build(semantics.cell_items)),
        structure(std::move(*SyntaxCore::create(rows, kCols))) {}

  LookupContext context() const { return LookupContext{semantics, index, {structure}}; }

  static CellProviderInst provider(FilterTerm::Kind term, std::int64_t cardinality) {
    CellProviderInst made{.condition = FilterCond(FilterCond::Bare{FilterTerm(term)})};
    made.kind = ProviderKind::val;
    made.cardinality = cardinality;
    made.order = TraversalOrder::reverse_row_major;
    set_narrowing_bounds(made);
    return made;
  }

  static SemanticsCore make_semantics(std::uint32_t rows) {
    SemanticsCore made;
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t c = 0; c < kCols; ++c) {
        made.cell_items.push_back(CellItem{.row = r, .col = c, .type = ItemType::value});
      }
    }
    ActionTemplate action{.operation = OperationType::rec};
    action.providers.push_back(provider(FilterTerm::Kind::left_of, 1));
    action.providers.push_back(provider(FilterTerm::Kind::above, 2));
    made.action_templates.push_back(std::move(action));
    for (std::uint32_t id = 0; id < made.cell_items.size(); ++id) {
      made.actions.push_back(ActionInst{.action = 0, .anchor = id});
    }
    return made;
  }
};

using Applied = Vec<std::pair<std::uint32_t, Vec<ItemId>>>;

// What a plain loop gives: each action's lookups, then the action.
Applied looked_up_one_by_one(const Fixture& f, const Vec<std::uint32_t>& order) {
  Applied out;
  const LookupContext lookup = f.context();
  for (std::uint32_t position : order) {
    const ActionInst& action = f.semantics.actions[position];
    Vec<ItemId> provided;
    for (const ProviderInst& provider : f.semantics.template_of(action).providers) {
      EXPECT_TRUE(provide_into(provider, action.anchor, lookup, provided));
    }
    out.emplace_back(position, std::move(provided));
  }
  return out;
}

Result<void> run(const Fixture& f, const Vec<std::uint32_t>& order, Applied& seen,
                 std::size_t fail_at = SIZE_MAX) {
  return apply_with_lookups(
      order, f.context(), [&](std::uint32_t position, std::span<const ItemId> provided) {
        if (seen.size() == fail_at) return Result<void>(fail("stop here"));
        seen.emplace_back(position, Vec<ItemId>(provided.begin(), provided.end()));
        return Result<void>();
      });
}

Vec<std::uint32_t> in_order(std::size_t count) {
  Vec<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  return order;
}

TEST(LookupAhead, GivesEveryActionItsItemsInTheOrderGiven) {
  const Fixture f(4000);
  Vec<std::uint32_t> shuffled = in_order(f.semantics.actions.size());
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  for (const Vec<std::uint32_t>& order : {in_order(f.semantics.actions.size()), shuffled}) {
    Applied seen;
    ASSERT_TRUE(run(f, order, seen));
    EXPECT_EQ(seen, looked_up_one_by_one(f, order));
  }
  Applied none;
  EXPECT_TRUE(run(f, {}, none));
  EXPECT_TRUE(none.empty());
}

TEST(LookupAhead, LookupFailureEndsTheRunAtItsAction) {
  Fixture f(4000);
  // A VAL provider refuses an attribute anchor: the 9,001st action fails.
  constexpr std::uint32_t kFailing = 9000;
  f.semantics.cell_items[kFailing].type = ItemType::attribute;
  f.index = ItemIndex::build(f.semantics.cell_items);
  const Vec<std::uint32_t> order = in_order(f.semantics.actions.size());
  Applied seen;
  const Result<void> result = run(f, order, seen);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "Υ_tbl^val and Υ_tbl^attr require a value-associated anchor, got: Attribute");
  const Vec<std::uint32_t> before(order.begin(), order.begin() + kFailing);
  EXPECT_EQ(seen, looked_up_one_by_one(f, before));
}

TEST(LookupAhead, ApplicationFailureEndsTheRun) {
  const Fixture f(4000);
  for (std::size_t fail_at : {std::size_t{0}, std::size_t{5000}, f.semantics.actions.size() - 1}) {
    Applied seen;
    const Result<void> result = run(f, in_order(f.semantics.actions.size()), seen, fail_at);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "stop here");
    EXPECT_EQ(seen.size(), fail_at);
  }
}

TEST(LookupAhead, ExceptionFromTheApplicationReachesTheCaller) {
  const Fixture f(4000);
  std::size_t calls = 0;
  const auto throw_at_5000 = [&](std::uint32_t, std::span<const ItemId>) -> Result<void> {
    if (++calls == 5000) throw std::bad_alloc();
    return {};
  };
  EXPECT_THROW(
      (void)apply_with_lookups(in_order(f.semantics.actions.size()), f.context(), throw_at_5000),
      std::bad_alloc);
  EXPECT_EQ(calls, 5000u);
}

}  // namespace
}  // namespace pyvorlan
