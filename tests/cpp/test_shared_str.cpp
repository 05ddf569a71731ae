// SharedStr keeps texts of up to seven bytes inside the object and longer
// ones in a counted allocation; both forms must read, copy, move, build and
// compare as the same text, whatever the length and the bytes.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "case_name.hpp"
#include "printable.hpp"
#include "util/optional_text.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {
namespace {

using test_support::TextCase;

class SharedStrText : public testing::TestWithParam<TextCase> {};

TEST_P(SharedStrText, ReadsCopiesMovesAndBuildsTheSameText) {
  const std::string_view text = GetParam().text;
  SharedStr made(text);
  EXPECT_EQ(made.view(), text);
  EXPECT_EQ(made.size(), text.size());
  EXPECT_EQ(made.empty(), text.empty());

  const SharedStr built = SharedStr::build(text.size(), [&](char* out) {
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = text[i];
  });
  EXPECT_EQ(built.view(), text);
  EXPECT_TRUE(built == made);

  SharedStr copy = made;
  EXPECT_TRUE(copy.same_as(made));
  SharedStr moved = std::move(made);
  EXPECT_EQ(moved.view(), text);
  EXPECT_TRUE(made.empty());  // NOLINT(bugprone-use-after-move): the state is promised
  made = moved;               // copy-assigned back over the moved-from text
  EXPECT_EQ(made.view(), text);
  moved = SharedStr("other text, long enough to be allocated");
  copy = std::move(moved);
  EXPECT_EQ(made.view(), text);  // untouched by what happened to its copies

  const OptionalText present(SharedStr{text});
  EXPECT_TRUE(present.has_value());
  EXPECT_EQ(present->view(), text);
  EXPECT_FALSE(present == OptionalText());
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(Lengths, SharedStrText,
                         testing::Values(TextCase{"empty", ""}, TextCase{"one_byte", "7"},
                                         TextCase{"longest_inline", "2024-01"},
                                         TextCase{"shortest_allocated", "20240131"},
                                         TextCase{"nul_bytes_inline", "a\0b\0"sv},
                                         TextCase{"nul_bytes_allocated", "\0\0\0\0\0\0\0\0\0"sv},
                                         TextCase{"utf8_inline", "\xC3\xA9t\xC3\xA9"},
                                         TextCase{"long", "a field of free text that runs on"}),
                         test_support::CaseName{});

TEST(SharedStr, EqualTextsCompareEqualAcrossForms) {
  // Built apart, the short texts are equal words and the long ones equal
  // bytes in two allocations.
  EXPECT_TRUE(SharedStr("12.5") == SharedStr(std::string("12.5")));
  EXPECT_TRUE(SharedStr("12.5").same_as(SharedStr("12.5")));
  EXPECT_TRUE(SharedStr("Sugar beet") == SharedStr(std::string("Sugar beet")));
  EXPECT_FALSE(SharedStr("Sugar beet").same_as(SharedStr("Sugar beet")));
  EXPECT_FALSE(SharedStr("1") == SharedStr("1\0"sv));
  EXPECT_FALSE(SharedStr("") == SharedStr("\0"sv));
}

TEST(TextRef, ViewsItsOwnersTextAndHoldsAShortOneItself) {
  // A counted text: the reference and its copies are the owner's allocation.
  const SharedStr owner("a field of free text that runs on");
  ASSERT_TRUE(owner.counted_allocation());
  const TextRef ref(owner);
  const TextRef copy = ref;
  EXPECT_TRUE(copy.get().same_as(owner));
  EXPECT_EQ(copy.view(), "a field of free text that runs on");
  // A short text needs no owner: the reference outlives the SharedStr it
  // was made from.
  TextRef short_text;
  {
    const SharedStr gone("12.5");
    EXPECT_FALSE(gone.counted_allocation());
    short_text = TextRef(gone);
  }
  EXPECT_EQ(short_text.view(), "12.5");
  EXPECT_EQ(TextRef().view(), "");
}

}  // namespace
}  // namespace pyvorlan
