// The table model's own invariants: rows built from ragged input, sizes
// refused before allocation, the inline subrow list, and the read guard
// that refuses writes while a long read is under way.
#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string_view>

#include "case_name.hpp"
#include "printable.hpp"
#include "syntax/guarded_table.hpp"
#include "syntax/subrow_list.hpp"
#include "syntax/syntax_core.hpp"

namespace pyvorlan {
namespace {

CellRows rows_of(std::initializer_list<std::initializer_list<std::string_view>> rows) {
  CellRows out;
  for (const auto& row : rows) {
    for (std::string_view text : row) out.add(text);
    out.end_row();
  }
  return out;
}

TEST(SyntaxCoreFromRows, EmptyLeadingRowsArePaddedNotTakenAsTheFirstRow) {
  // An empty first row once made the builder think no row had been seen,
  // so the table took over one cell for a grid of two.
  Result<SyntaxCore> table = SyntaxCore::from_rows(rows_of({{}, {"a"}}), std::nullopt);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->num_rows(), 2u);
  EXPECT_EQ(table->num_cols(), 1u);
  ASSERT_EQ(table->cells().size(), 2u);
  EXPECT_EQ(table->cell(0, 0).text(), "");
  EXPECT_EQ(table->cell(1, 0).text(), "a");
}

TEST(SyntaxCoreFromRows, EvenRowsAreTakenOverAndRaggedOnesPadded) {
  Result<SyntaxCore> even = SyntaxCore::from_rows(rows_of({{"a", "b"}, {"c", "d"}}), std::nullopt);
  ASSERT_TRUE(even);
  EXPECT_EQ(even->cell(1, 1).text(), "d");
  Result<SyntaxCore> ragged = SyntaxCore::from_rows(rows_of({{"a"}, {}, {"c", "d"}}), 3);
  ASSERT_TRUE(ragged);
  ASSERT_EQ(ragged->cells().size(), 9u);
  EXPECT_EQ(ragged->cell(0, 0).text(), "a");
  EXPECT_TRUE(ragged->cell(1, 2).text_blank());
  EXPECT_EQ(ragged->cell(2, 1).text(), "d");
}

// A table of short texts only is freed without its cells being read; one
// that holds a long text anywhere must release it. Each way a long text
// can come in is tried (and a missed release shows as a leak in the
// sanitizer build).
struct LongTextCase {
  const char* name;
  SyntaxCore (*make)();
};

void PrintTo(const LongTextCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr std::string_view kLong = "a text too long to live inside its cell";

class SyntaxCoreLongTexts : public testing::TestWithParam<LongTextCase> {};

TEST_P(SyntaxCoreLongTexts, AreReadBackAndReleasedWithTheTable) {
  const SyntaxCore table = GetParam().make();
  EXPECT_EQ(table.cell(0, 1).text(), kLong);
  EXPECT_EQ(table.cell(0, 0).text(), "short");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyntaxCoreLongTexts,
    testing::Values(LongTextCase{"from_rows",
                                 [] {
                                   return std::move(*SyntaxCore::from_rows(
                                       rows_of({{"short", kLong}}), std::nullopt));
                                 }},
                    LongTextCase{"set_into_an_empty_table",
                                 [] {
                                   SyntaxCore table = std::move(*SyntaxCore::create(1, 2));
                                   table.cell(0, 0).set_text("short");
                                   table.cell(0, 1).set_text(kLong);
                                   return table;
                                 }},
                    LongTextCase{"set_into_a_table_of_short_texts",
                                 [] {
                                   SyntaxCore table = std::move(*SyntaxCore::from_rows(
                                       rows_of({{"short", "b"}}), std::nullopt));
                                   table.cell(0, 1).set_text(kLong);
                                   return table;
                                 }},
                    LongTextCase{"copied_from_a_table_with_one",
                                 [] {
                                   const SyntaxCore original = std::move(*SyntaxCore::from_rows(
                                       rows_of({{"short", kLong}}), std::nullopt));
                                   return SyntaxCore(original);
                                 }}),
    test_support::CaseName{});

TEST(CellRows, KnowWhetherSomeTextIsTooLongForItsCell) {
  // add_padded reads 16 bytes from the text's start: the texts lie in a
  // longer input, as the CSV reader's fields do.
  constexpr std::string_view kInput = "north, then more input than any short field";
  CellRows rows;
  rows.add("12.5");
  rows.add_padded(kInput.substr(0, 5));
  EXPECT_FALSE(rows.long_texts);
  rows.add_padded(kInput.substr(0, CellText::kInline + 1));
  EXPECT_TRUE(rows.long_texts);
  CellRows other;
  other.add(kLong);
  EXPECT_TRUE(other.long_texts);
}

TEST(SyntaxCoreSize, GridsBeyondMemoryAreRefusedWithTheirSize) {
  Result<SyntaxCore> huge = SyntaxCore::create(100000, 100000);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), CoreErr::Kind::out_of_memory);
  EXPECT_EQ(huge.error().text(), "table of 100000x100000 cells needs 240.0 GB");

  Result<SyntaxCore> padded = SyntaxCore::from_rows(rows_of({{"x"}}), 4'000'000'000);
  ASSERT_FALSE(padded);
  EXPECT_EQ(padded.error().text(), "table of 1x4000000000 cells needs 96.0 GB");

  // Beyond the model's 32-bit positions, whatever the memory.
  EXPECT_EQ(SyntaxCore::create(1, std::uint64_t{1} << 32).error().text(),
            "table too large: 1x4294967296");
}

TEST(CellDataFromPadded, DerivesTheSameFlagsAsTheOrdinaryPath) {
  // The CSV reader derives flags from one 16-byte load; every text must get
  // the flags set_text would give it, whatever the bytes after it.
  constexpr std::string_view kAlphabet[] = {" ",        "\t",           "\n",       "\r",
                                            "a",        "\x1c",         "\x1f",     "\x0e",
                                            "\xc2\xa0", "\xe3\x80\x80", "\xc2\x85", "0"};
  std::uint32_t state = 12345;
  const auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 20000; ++round) {
    String text;
    const std::size_t pieces = next() % 9;
    for (std::size_t i = 0; i < pieces; ++i)
      text += kAlphabet[(next() >> 8) % std::size(kAlphabet)];
    String padded = text;
    for (int i = 0; i < 16; ++i) padded += kAlphabet[(next() >> 8) % std::size(kAlphabet)];
    const std::string_view view(padded.data(), text.size());
    const CellData fast = CellData::from_padded(view);
    const CellData plain(view);
    ASSERT_EQ(fast.text(), plain.text());
    ASSERT_EQ(fast.text_blank(), plain.text_blank()) << test_support::escaped(text).c_str();
    ASSERT_EQ(fast.text_indent(), plain.text_indent()) << test_support::escaped(text).c_str();
    ASSERT_EQ(fast.text_multiline(), plain.text_multiline()) << test_support::escaped(text).c_str();
  }
}

TEST(SubrowList, OneRangeInlineMoreOnTheHeap) {
  SubrowList list(ColRange{0, 9});
  ASSERT_EQ(list.size(), 1u);
  for (std::uint32_t i = 1; i <= 5; ++i) list.push_back(ColRange{i, i});
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0], (ColRange{0, 9}));
  EXPECT_EQ(list[5], (ColRange{5, 5}));

  SubrowList copy = list;
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(copy.size(), 6u);
  list.push_back(ColRange{3, 4});
  EXPECT_EQ(list.ranges().size(), 1u);
  EXPECT_EQ(list[0], (ColRange{3, 4}));

  SubrowList moved = std::move(copy);
  EXPECT_EQ(moved.size(), 6u);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(moved, moved);
  EXPECT_FALSE(moved == list);
}

TEST(GuardedTable, WritesAreRefusedWhileAReadIsUnderWay) {
  Result<SyntaxCore> core = SyntaxCore::create(2, 2);
  ASSERT_TRUE(core);
  GuardedTable table(std::move(*core));
  ASSERT_NE(table.writable(), nullptr);
  {
    GuardedTable::ReadGuard outer = table.read_guard();
    EXPECT_TRUE(table.being_read());
    EXPECT_EQ(table.writable(), nullptr);
    {
      GuardedTable::ReadGuard inner = table.read_guard();
      EXPECT_EQ(table.writable(), nullptr);
    }
    // One reader is still under way.
    EXPECT_EQ(table.writable(), nullptr);
  }
  EXPECT_FALSE(table.being_read());
  SyntaxCore* writable = table.writable();
  ASSERT_NE(writable, nullptr);
  writable->set_text(1, 1, "x");
  EXPECT_EQ(table.core().cell(1, 1).text(), "x");
}

}  // namespace
}  // namespace pyvorlan
