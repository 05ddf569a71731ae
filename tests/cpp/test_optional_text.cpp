// OptionalText keeps "no text" apart from every text, the empty one
// included, through copies, moves and assignments.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "util/optional_text.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {
namespace {

TEST(OptionalText, AbsentIsNotTheEmptyText) {
  const OptionalText absent;
  const OptionalText empty(SharedStr{});
  EXPECT_FALSE(absent.has_value());
  EXPECT_TRUE(empty.has_value());
  EXPECT_EQ(empty->view(), "");
  EXPECT_FALSE(absent == empty);
  EXPECT_TRUE(absent == std::nullopt);
  EXPECT_FALSE(empty == std::nullopt);
  EXPECT_TRUE(OptionalText(std::optional<SharedStr>()) == std::nullopt);
  EXPECT_TRUE(OptionalText(std::optional<SharedStr>(SharedStr("a"))) ==
              OptionalText(SharedStr("a")));
}

TEST(OptionalText, CopiesShareAndMovesLeaveNoText) {
  OptionalText first(SharedStr("north field"));
  OptionalText copy = first;
  EXPECT_TRUE(copy->same_as(*first));
  OptionalText moved = std::move(first);
  EXPECT_EQ(moved->view(), "north field");
  EXPECT_FALSE(first.has_value());  // NOLINT(bugprone-use-after-move): the state is promised
  copy = OptionalText();
  EXPECT_FALSE(copy.has_value());
  copy = std::move(moved);
  EXPECT_EQ(copy->view(), "north field");
  EXPECT_FALSE(moved.has_value());  // NOLINT(bugprone-use-after-move)
  copy = copy;                      // self-assignment keeps the text
  EXPECT_EQ(copy->view(), "north field");
}

}  // namespace
}  // namespace pyvorlan
