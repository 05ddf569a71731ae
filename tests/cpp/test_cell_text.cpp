// CellText keeps short texts inside the cell and longer ones shared; both
// must behave as the same value under copy, move and assignment.
#include <gtest/gtest.h>

#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "printable.hpp"
#include "syntax/cell_data.hpp"
#include "syntax/cell_text.hpp"
#include "util/memory.hpp"

namespace pyvorlan {
namespace {

using test_support::TextCase;

// Lengths from empty to long, so texts held inside the cell and texts held shared go through the
// same copy, move and assignment checks.
class CellTextRoundTrip : public ::testing::TestWithParam<TextCase> {};

TEST_P(CellTextRoundTrip, CopyMoveAssignKeepText) {
  const std::string_view text = GetParam().text;
  CellText original(text);
  EXPECT_EQ(original.view(), text);
  // Building from a view and from a SharedStr must give the same text.
  EXPECT_EQ(CellText(SharedStr(text)).view(), text);

  CellText copy(original);
  // Moving the copy must leave the original untouched, whether the copy owned its bytes inline or
  // shared them.
  CellText moved(std::move(copy));
  EXPECT_EQ(moved.view(), text);
  EXPECT_EQ(original.view(), text);

  // It starts with a long text, then takes the case's text, a one-byte text and a moved text, so
  // assignment crosses between the two storage forms in both directions.
  CellText assigned(std::string_view("a text long enough to live on the heap"));
  assigned = original;
  EXPECT_EQ(assigned.view(), text);
  assigned = CellText(std::string_view("x"));
  EXPECT_EQ(assigned.view(), "x");
  assigned = std::move(moved);
  EXPECT_EQ(assigned.view(), text);

  // shared() gives a SharedStr even when the text was held inline.
  const SharedStr shared = original.shared();
  EXPECT_EQ(shared.view(), text);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, CellTextRoundTrip,
    ::testing::Values(TextCase{"Empty", ""}, TextCase{"OneByte", "a"},
                      TextCase{"FifteenBytes", "fifteen chars!!"},
                      TextCase{"SixteenBytes", "sixteen chars!!!"},
                      TextCase{"Accented14Bytes",
                               "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
                      TextCase{"Long", "a much longer text that is shared between copies"}),
    test_support::CaseName());

TEST(CellText, HeapTextsAreSharedNotCopied) {
  const SharedStr long_text(std::string_view("a text longer than fifteen bytes"));
  const CellText a(long_text);
  const CellText b(a);
  // Equal data pointers show that neither the cell nor its copy duplicated the bytes of a long
  // text.
  EXPECT_EQ(a.view().data(), long_text.data());
  EXPECT_EQ(b.view().data(), long_text.data());
  EXPECT_TRUE(b.shared().same_as(long_text));
}

TEST(CellText, CellsSurviveVectorGrowth) {
  // Inline texts move with their cell; each cell must still read its own.
  Vec<CellData> cells;
  // Growth relocates every cell, so an inline text that pointed back into old storage would read
  // garbage here.
  for (int i = 0; i < 1000; ++i) cells.emplace_back(std::string_view(i % 2 ? "odd" : "even"));
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(cells[i].text(), i % 2 ? "odd" : "even");
}

}  // namespace
}  // namespace pyvorlan
