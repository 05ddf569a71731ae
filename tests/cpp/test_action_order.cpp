// The order actions are applied in: by group, then by the anchor's cell,
// row-first or column-first, derivation order kept on one cell; the same
// whether or not the semantics know their item ids to be row-major.
#include <gtest/gtest.h>

#include <cstdint>

#include "interp/action_order.hpp"

namespace pyvorlan {
namespace {

CellItem at(std::uint32_t row, std::uint32_t col) {
  return CellItem{.row = row, .col = col};
}

// Templates: 0 REC, 1 AVP. Actions in derivation order, a REC first.
SemanticsCore semantics_of(Vec<CellItem> items, Vec<ActionInst> actions, bool row_major) {
  SemanticsCore made;
  made.cell_items = std::move(items);
  made.action_templates.push_back(ActionTemplate{.operation = OperationType::rec});
  made.action_templates.push_back(ActionTemplate{.operation = OperationType::avp});
  made.actions = std::move(actions);
  made.items_in_row_major_order = row_major;
  return made;
}

TEST(ActionOrder, GroupsThenCellsKeepingDerivationOrderOnACell) {
  // Items out of row-major order: (1, 0), (0, 1), (0, 0).
  const SemanticsCore shuffled = semantics_of(
      {at(1, 0), at(0, 1), at(0, 0)}, {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {0, 2}, {1, 2}}, false);
  EXPECT_EQ(sort_actions(shuffled, ActionApplicationStrategy::row_first),
            (Vec<std::uint32_t>{3, 5, 2, 1, 4, 0}));
  EXPECT_EQ(sort_actions(shuffled, ActionApplicationStrategy::column_first),
            (Vec<std::uint32_t>{3, 5, 1, 2, 4, 0}));
}

TEST(ActionOrder, RowMajorIdsGiveTheOrderTheCellsGive) {
  const Vec<CellItem> items{at(0, 0), at(0, 0), at(0, 2), at(1, 1), at(2, 0)};
  const Vec<ActionInst> actions{{1, 0}, {0, 0}, {1, 1}, {1, 2}, {0, 3}, {1, 3}, {1, 4}, {0, 4}};
  for (const auto order :
       {ActionApplicationStrategy::row_first, ActionApplicationStrategy::column_first}) {
    EXPECT_EQ(sort_actions(semantics_of(items, actions, true), order),
              sort_actions(semantics_of(items, actions, false), order));
  }
}

}  // namespace
}  // namespace pyvorlan
