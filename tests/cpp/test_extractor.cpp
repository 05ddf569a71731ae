// Extractor chains in the core: the bounds that keep every walk over a chain
// short, and whether a chain calls back into the host.
#include <gtest/gtest.h>

#include <string_view>

#include "pattern/extractor.hpp"
#include "pattern/nesting.hpp"
#include "util/memory.hpp"

namespace pyvorlan {
namespace {

using E = Extractor;

// `levels` chains, each holding the one before; the innermost holds `core`.
Result<E> nested_chain(std::uint32_t levels, const E& core) {
  E current = core;
  for (std::uint32_t level = 0; level < levels; ++level) {
    Result<E> next = E::chain(Vec<E>{current});
    if (!next) return next;
    current = std::move(*next);
  }
  return current;
}

TEST(ExtractorChain, NestsUpToTheBound) {
  const Result<E> deepest = nested_chain(kMaxNesting, E(E::Trimmed{}));
  ASSERT_TRUE(deepest);
  EXPECT_EQ(std::get<E::Chain>(deepest->get()).depth, kMaxNesting);
  const Result<SharedStr> applied = apply_extractor(*deepest, " x ");
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->view(), "x");

  const Result<E> deeper = E::chain(Vec<E>{*deepest});
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().text(), "String extractor chains may nest at most 256 deep");
}

TEST(ExtractorChain, SharedStepsCountAsOftenAsTheyStand) {
  // A chain of itself twice over doubles the steps at each level while its
  // memory grows by one list: the bound stops it before walking it could
  // take forever.
  E current(E::Verbatim{});
  Result<E> doubled = current;
  int levels = 0;
  while (doubled) {
    current = std::move(*doubled);
    doubled = E::chain(Vec<E>{current, current});
    ++levels;
  }
  EXPECT_EQ(doubled.error().text(),
            "A string extractor chain may hold at most 1048576 steps in all, nested ones included");
  EXPECT_LE(std::get<E::Chain>(current.get()).total_steps, kMaxChainSteps);
  EXPECT_EQ(levels, 20);  // 2 + 4 + ... + 2^20 > 2^20 steps at the 20th doubling
}

TEST(ExtractorChain, CallsTheHostWhenACustomStepStandsAnywhereInside) {
  const E custom(E::Custom{SharedStr("d"), HostCallable(ForeignRef{})});
  const E plain(E::UpperCase{});
  EXPECT_TRUE(custom.calls_host());
  EXPECT_FALSE(plain.calls_host());
  EXPECT_FALSE(E::chain({})->calls_host());
  EXPECT_FALSE(nested_chain(5, plain)->calls_host());
  EXPECT_TRUE(nested_chain(5, custom)->calls_host());
  const Result<E> inner = E::chain(Vec<E>{plain, custom});
  EXPECT_TRUE(E::chain(Vec<E>{plain, *inner})->calls_host());
}

}  // namespace
}  // namespace pyvorlan
