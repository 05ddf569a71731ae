// The item index (both sorted orders and their per-line starts, for items
// in any id order, with empty rows and columns and several items per cell)
// and the subtable search that item filters run for every candidate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <utility>

#include "case_name.hpp"
#include "semantics/item_index.hpp"
#include "syntax/syntax_core.hpp"

namespace pyvorlan {
namespace {

// Designated initializers set only the cell. Every other field keeps its default.
CellItem at(std::uint32_t row, std::uint32_t col) {
  return CellItem{.row = row, .col = col};
}

// Copies the span into a Vec so gtest can compare it with a Vec literal and print both on failure.
Vec<std::uint32_t> ids(std::span<const std::uint32_t> order) {
  return Vec<std::uint32_t>(order.begin(), order.end());
}

// An empty build still answers row_start(0) and col_start(0) with 0. The start tables always have
// an entry one past the last line.
TEST(ItemIndex, EmptyCoversNothing) {
  const ItemIndex index = ItemIndex::build({});
  EXPECT_EQ(index.rows(), 0u);
  EXPECT_EQ(index.cols(), 0u);
  EXPECT_TRUE(index.row_major().empty());
  EXPECT_TRUE(index.column_major().empty());
  EXPECT_EQ(index.row_start(0), 0u);
  EXPECT_EQ(index.col_start(0), 0u);
}

// Ids out of grid order, two cells with several items, row 1 and column 2
// without items.
TEST(ItemIndex, SortsBothWaysKeepingIdsAscendingWithinACell) {
  // Sorted by row and then column, the cells are (0,0): 7; (0,1): 1, 3; (0,3): 4; (2,0): 2, 6;
  // (2,3): 0, 5, which gives the row-major list. Sorting by column first gives 7, 2, 6 | 1, 3 | 4,
  // 0, 5. There are 3 rows and 4 columns because the size is the largest index plus one.
  const Vec<CellItem> items{at(2, 3), at(0, 1), at(2, 0), at(0, 1),
                            at(0, 3), at(2, 3), at(2, 0), at(0, 0)};
  const ItemIndex index = ItemIndex::build(items);
  EXPECT_EQ(index.rows(), 3u);
  EXPECT_EQ(index.cols(), 4u);
  EXPECT_EQ(ids(index.row_major()), (Vec<std::uint32_t>{7, 1, 3, 4, 2, 6, 0, 5}));
  EXPECT_EQ(ids(index.column_major()), (Vec<std::uint32_t>{7, 2, 6, 1, 3, 4, 0, 5}));
  // Row 1 is empty: it starts where row 2 does.
  const std::initializer_list<std::size_t> row_starts{0, 4, 4, 8};
  std::uint32_t r = 0;
  // The failure message is only built after the comparison, by which time r has been incremented.
  // So r - 1 is the row just checked.
  for (std::size_t start : row_starts) EXPECT_EQ(index.row_start(r++), start) << "row " << r - 1;
  // Column 2 has no items, so it starts where column 3 does, at 5. The final entry, 8, is the
  // total item count.
  const std::initializer_list<std::size_t> col_starts{0, 3, 5, 5, 8};
  std::uint32_t c = 0;
  for (std::size_t start : col_starts) EXPECT_EQ(index.col_start(c++), start) << "col " << c - 1;
}

// Rows 0 to 5 all start at 0 because none before row 5 hold items, and row_start(6) is the end, 1.
// Columns follow the same pattern.
TEST(ItemIndex, SingleItemFarFromTheOrigin) {
  const Vec<CellItem> items{at(5, 7)};
  const ItemIndex index = ItemIndex::build(items);
  EXPECT_EQ(index.rows(), 6u);
  EXPECT_EQ(index.cols(), 8u);
  EXPECT_EQ(index.row_start(5), 0u);
  EXPECT_EQ(index.row_start(6), 1u);
  EXPECT_EQ(index.col_start(7), 0u);
  EXPECT_EQ(index.col_start(8), 1u);
}

// Random items, in row-major id order (the order content processing makes)
// and shuffled, against sorts written out plainly: both orders, the keys
// kept beside them, and each cell's first position in the column order.
TEST(ItemIndex, AgreesWithPlainSortsInEitherIdOrder) {
  // A fixed seed makes the random items the same on every run.
  std::mt19937 random(11);
  for (const bool shuffled : {false, true}) {
    Vec<CellItem> items;
    // The 400 items fall into 210 cells, so most cells hold several items. The checks below go one
    // row and one column past the grid to cover empty positions.
    for (int i = 0; i < 400; ++i) items.push_back(at(random() % 30, random() % 7));
    if (!shuffled) {
      // A stable sort puts the items in row-major order while keeping their original order within
      // each cell.
      std::stable_sort(items.begin(), items.end(), [](const CellItem& a, const CellItem& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
      });
    }
    const ItemIndex index = ItemIndex::build(items);
    const auto sorted = [&](bool rows_first) {
      Vec<std::uint32_t> order(items.size());
      std::iota(order.begin(), order.end(), 0u);
      // The ids start ascending, so the stable sort keeps ids ascending within a cell. The index
      // must produce the same order.
      std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const CellItem& x = items[a];
        const CellItem& y = items[b];
        return rows_first ? std::pair(x.row, x.col) < std::pair(y.row, y.col)
                          : std::pair(x.col, x.row) < std::pair(y.col, y.row);
      });
      return order;
    };
    const Vec<std::uint32_t> row_major = sorted(true);
    const Vec<std::uint32_t> column_major = sorted(false);
    ASSERT_EQ(ids(index.row_major()), row_major) << "shuffled " << shuffled;
    ASSERT_EQ(ids(index.column_major()), column_major) << "shuffled " << shuffled;
    for (std::size_t p = 0; p < items.size(); ++p) {
      // row_major_cols holds, for each row-major position, the column of the item there.
      // column_major_rows does the same with rows.
      EXPECT_EQ(index.row_major_cols()[p], items[row_major[p]].col);
      EXPECT_EQ(index.column_major_rows()[p], items[column_major[p]].row);
    }
    for (std::uint32_t row = 0; row < 31; ++row) {
      for (std::uint32_t col = 0; col < 8; ++col) {
        // column_position must give the first position of the cell in column-major order, or
        // nullopt when the cell has no items.
        const auto first = std::find_if(
            column_major.begin(), column_major.end(),
            [&](std::uint32_t id) { return items[id].row == row && items[id].col == col; });
        const std::optional<std::size_t> expected =
            first == column_major.end() ? std::nullopt
                                        : std::optional<std::size_t>(first - column_major.begin());
        EXPECT_EQ(index.column_position(row, col), expected) << row << ", " << col;
      }
    }
  }
}

// --- subtable_of ----------------------------------------------------------

// The first subtable in list order whose range holds the row: the
// definition, by a plain scan.
std::optional<std::size_t> first_holding(const Vec<RowRange>& subtables, std::uint32_t row) {
  for (std::size_t i = 0; i < subtables.size(); ++i) {
    if (subtables[i].row_start <= row && row <= subtables[i].row_end) return i;
  }
  return std::nullopt;
}

// The table has two columns and rows without subrows. set_partitions keeps the list exactly as
// given, even when it is out of order or overlapping.
SyntaxCore with_subtables(std::uint32_t rows, Vec<RowRange> subtables) {
  SyntaxCore table = std::move(*SyntaxCore::create(rows, 2));
  table.set_partitions(std::move(subtables), Vec<RowData>(rows));
  return table;
}

// Starts every 3 rows give 334 subtables, the last holding only row 999, so row r is in subtable r
// / 3. Rows 1000 and UINT32_MAX are past the table and belong to none.
TEST(SubtableOf, DefinedBoundariesFindEveryRow) {
  SyntaxCore table = std::move(*SyntaxCore::create(1000, 1));
  Vec<std::uint64_t> starts;
  for (std::uint64_t s = 0; s < 1000; s += 3) starts.push_back(s);
  ASSERT_TRUE(table.define_subtables(starts));
  for (std::uint32_t row = 0; row < 1000; ++row) {
    ASSERT_EQ(table.subtable_of(row), std::optional<std::size_t>(row / 3)) << "row " << row;
  }
  EXPECT_EQ(table.subtable_of(1000), std::nullopt);
  EXPECT_EQ(table.subtable_of(UINT32_MAX), std::nullopt);
}

struct SubtableCase {
  const char* name;
  Vec<RowRange> subtables;
};

void PrintTo(const SubtableCase& c, std::ostream* out) {
  *out << c.name;
}

class SubtableOf : public testing::TestWithParam<SubtableCase> {};

TEST_P(SubtableOf, IsTheFirstInListOrder) {
  const SubtableCase& c = GetParam();
  // Rows up to 13 are checked on a 12-row table. Rows past the end must still agree with the plain
  // scan, so PastTheRows finds rows 12 and 13 in its second range.
  const SyntaxCore table = with_subtables(12, c.subtables);
  for (std::uint32_t row = 0; row < 14; ++row) {
    EXPECT_EQ(table.subtable_of(row), first_holding(c.subtables, row)) << "row " << row;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lists, SubtableOf, testing::Values(
    SubtableCase{"None", {}},
    SubtableCase{"Gaps", {RowRange{1, 2}, RowRange{5, 5}, RowRange{8, 10}}},
    SubtableCase{"Adjacent", {RowRange{0, 3}, RowRange{4, 4}, RowRange{5, 11}}},
    SubtableCase{"PastTheRows", {RowRange{2, 4}, RowRange{10, 13}}},
    // Lists that set_partitions accepts as they are: descending, overlapping
    // (the earlier one wins), inverted.
    SubtableCase{"Descending", {RowRange{6, 9}, RowRange{0, 3}}},
    SubtableCase{"Overlapping", {RowRange{0, 5}, RowRange{3, 8}, RowRange{8, 9}}},
    SubtableCase{"Inverted", {RowRange{4, 2}, RowRange{5, 6}}},
    SubtableCase{"Repeated", {RowRange{2, 4}, RowRange{2, 4}}}),
    test_support::CaseName());
// clang-format on

TEST(SubtableOf, RandomListsAgreeWithTheDefinition) {
  // In about half the rounds the ranges are ascending and disjoint. In the rest they are drawn at
  // random within 0-11, so they can overlap, repeat or be inverted.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    Vec<RowRange> subtables;
    const int count = static_cast<int>(random() % 6);
    const bool ordered = random() % 2 == 0;
    std::uint32_t next = 0;
    for (int i = 0; i < count; ++i) {
      if (ordered) {
        // A gap of 0 gives adjacent ranges. Setting next to end + 1 keeps every later range
        // strictly after this one.
        const std::uint32_t start = next + random() % 3;
        const std::uint32_t end = start + random() % 3;
        subtables.push_back(RowRange{start, end});
        next = end + 1;
      } else {
        subtables.push_back(RowRange{static_cast<std::uint32_t>(random() % 12),
                                     static_cast<std::uint32_t>(random() % 12)});
      }
    }
    const SyntaxCore table = with_subtables(12, subtables);
    for (std::uint32_t row = 0; row < 16; ++row) {
      ASSERT_EQ(table.subtable_of(row), first_holding(subtables, row))
          << "round " << round << " row " << row;
    }
  }
}

// A table restructured by define_subtables (as the matcher does) after an
// unordered list was set finds the new subtables.
TEST(SubtableOf, DefiningAfterAnUnorderedListFindsTheNewSubtables) {
  // Row 0 first resolves to list index 1, because the descending list puts 3-5 first. Starts 0, 2,
  // 4 then replace the list, giving rows 0-1, 2-3 and 4-5.
  SyntaxCore table = with_subtables(6, {RowRange{3, 5}, RowRange{0, 2}});
  EXPECT_EQ(table.subtable_of(0), std::optional<std::size_t>(1));
  ASSERT_TRUE(table.define_subtables(Vec<std::uint64_t>{0, 2, 4}));
  EXPECT_EQ(table.subtable_of(0), std::optional<std::size_t>(0));
  EXPECT_EQ(table.subtable_of(3), std::optional<std::size_t>(1));
  EXPECT_EQ(table.subtable_of(5), std::optional<std::size_t>(2));
}

}  // namespace
}  // namespace pyvorlan
