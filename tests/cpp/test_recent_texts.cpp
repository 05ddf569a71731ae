// RecentTexts: a first text takes a slot, an equal text later repeats it,
// and a text that lands on a taken slot replaces what it held.
#include "csv/recent_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pyvorlan {
namespace {

using Mark = RecentTexts::Mark;

TEST(RecentTexts, AnEqualTextRepeatsTheFirstOnesSlot) {
  RecentTexts recent(1 << 20);
  for (std::string_view text : {"a", "abc", "wheat", "t/ha", "12345678", "sixteen bytes!!!"}) {
    const Mark first = recent.mark(text);
    ASSERT_NE(first, RecentTexts::kUnmarked) << text;
    EXPECT_FALSE(RecentTexts::repeats(first)) << text;
    const Mark again = recent.mark(std::string(text));  // equal text, other bytes
    EXPECT_TRUE(RecentTexts::repeats(again)) << text;
    EXPECT_EQ(RecentTexts::slot_of(again), RecentTexts::slot_of(first)) << text;
  }
}

// Texts that share their first and last bytes, or all bytes but the length,
// are told apart: each is a first after the other.
TEST(RecentTexts, TextsAlikeInPartAreNotRepeats) {
  RecentTexts recent(1 << 20);
  for (std::string_view text :
       {"ab", "abb", "abcdefgh", "abcdXefgh", "abcdYefgh", "abcdefghijklmnop", "abcdefghiXklmnop",
        "aaaa", "aaaaa", "aaaaaaaaaaaaaaaa"}) {
    EXPECT_FALSE(RecentTexts::repeats(recent.mark(text))) << text;
  }
}

TEST(RecentTexts, EmptyAndLongTextsAreUnmarked) {
  RecentTexts recent(1 << 20);
  for (std::string_view text : {"", "seventeen bytes!!"}) {
    EXPECT_EQ(recent.mark(text), RecentTexts::kUnmarked) << text;
    EXPECT_EQ(recent.mark(text), RecentTexts::kUnmarked) << text;
  }
}

TEST(RecentTexts, ATextLandingOnATakenSlotReplacesIt) {
  RecentTexts recent(0);  // the smallest table
  const Mark first = recent.mark("v0");
  // Another text on the same slot: with 64 slots, one is found quickly.
  std::string other;
  for (int i = 1; other.empty(); ++i) {
    std::string candidate = "v";
    candidate += std::to_string(i);
    RecentTexts probe(0);
    if (RecentTexts::slot_of(probe.mark(candidate)) == RecentTexts::slot_of(first))
      other = candidate;
  }
  EXPECT_FALSE(RecentTexts::repeats(recent.mark(other)));
  EXPECT_TRUE(RecentTexts::repeats(recent.mark(other)));
  const Mark back = recent.mark("v0");
  EXPECT_FALSE(RecentTexts::repeats(back));
  EXPECT_EQ(RecentTexts::slot_of(back), RecentTexts::slot_of(first));
}

TEST(RecentTexts, TheTableGrowsWithTheTextWithinBounds) {
  EXPECT_EQ(RecentTexts(0).slot_count(), 64U);
  EXPECT_EQ(RecentTexts(100'000).slot_count(), 8192U);
  EXPECT_EQ(RecentTexts(std::size_t{1} << 40).slot_count(), 65536U);
}

}  // namespace
}  // namespace pyvorlan
