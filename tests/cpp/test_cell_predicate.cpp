// The cell predicate test in the core: what Python cannot reach, the failure
// of a callback predicate without a table, and that the built-in tests
// allocate nothing once their pattern is cached (they run once per cell of
// every table a pattern is matched against).
#include <gtest/gtest.h>

#include <string_view>

#ifndef PYVORLAN_PLAIN_HEAP
#include <mimalloc.h>
#endif

#include "pattern/cell_predicate.hpp"
#include "pattern/host_callable.hpp"
#include "syntax/cell_data.hpp"
#include "util/memory.hpp"
#include "util/regex.hpp"

namespace pyvorlan {
namespace {

using P = CellPredicate;

TEST(CellPredicate, CallbackCasesNeedATable) {
  // No host object is made: the table check comes before any call.
  const HostCallable callable(ForeignRef{});
  const CellData cell("x");
  for (const P& predicate : {P(P::External{SharedStr("name"), callable}),
                             P(P::Custom{SharedStr("description"), callable})}) {
    const Result<bool> result = test_cell(predicate, cell, 0, 0, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CoreErr::Kind::message);
    EXPECT_EQ(result.error().text(), "Custom cell predicate requires a table context");
  }
}

TEST(CellPredicate, OnlyCallbackCasesCallTheHost) {
  const HostCallable callable(ForeignRef{});
  EXPECT_FALSE(P(P::RegexMatched{SharedStr("a")}).calls_host());
  EXPECT_FALSE(P(P::NotBlank{}).calls_host());
  EXPECT_TRUE(P(P::External{SharedStr("n"), callable}).calls_host());
  EXPECT_TRUE(P(P::Custom{SharedStr("d"), callable}).calls_host());
}

#ifndef PYVORLAN_PLAIN_HEAP

// The heap areas a fresh mimalloc heap gained while `work` ran as this
// thread's default heap. This binary runs on mimalloc throughout (the core's
// heap and, through the linked library, malloc and operator new), so every
// allocation `work` makes on this thread lands there, and the page it took
// stays with the heap after the block is freed.
template <class Work>
std::size_t areas_used_by(Work&& work) {
  mi_heap_t* heap = mi_heap_new();
  mi_heap_t* previous = mi_heap_set_default(heap);
  work();
  mi_heap_set_default(previous);
  std::size_t areas = 0;
  mi_heap_visit_blocks(
      heap, false,
      [](const mi_heap_t*, const mi_heap_area_t*, void*, std::size_t, void* count) {
        ++*static_cast<std::size_t*>(count);
        return true;
      },
      &areas);
  mi_heap_delete(heap);
  return areas;
}

TEST(AllocationFree, TheProbeSeesAllocations) {
  // Without this the checks below would prove nothing.
  EXPECT_GT(areas_used_by([] { String text(100, 'x'); }), 0u);
  EXPECT_GT(areas_used_by([] { std::vector<int> numbers(100, 1); }), 0u);
  EXPECT_GT(areas_used_by([] { SharedStr text("a text longer than the inline room"); }), 0u);
}

// Cells with inline and with shared texts, matched and not matched.
const char* const kTexts[] = {"", "  ", "ab", "x1", "12", "Total: 1234 items in all", "a\n"};

TEST(AllocationFree, BuiltInPredicatesOnceTheirPatternIsCached) {
  const P predicates[] = {
      P(P::Blank{}),
      P(P::NotBlank{}),
      P(P::RegexMatched{SharedStr("[a-z]\\d|\\d+")}),
      P(P::NotRegexMatched{SharedStr("(?i)total: (\\d+) items.*")}),
      P(P::Contains{SharedStr("items")}),
      P(P::NotContains{SharedStr("")}),
  };
  Vec<CellData> cells;
  for (const char* text : kTexts) cells.emplace_back(std::string_view(text));
  std::size_t matched = 0;
  auto test_all = [&] {
    for (const P& predicate : predicates) {
      for (const CellData& cell : cells) {
        const Result<bool> result = test_cell(predicate, cell, 0, 0, nullptr);
        matched += result && *result;
      }
    }
  };
  test_all();  // compiles the patterns and lets the searches settle
  const std::size_t first = matched;
  EXPECT_EQ(areas_used_by([&] {
              for (int round = 0; round < 100; ++round) test_all();
            }),
            0u);
  EXPECT_EQ(matched, first * 101);
}

TEST(AllocationFree, WholeTextMatchOfACachedPattern) {
  // Longer than a string's inline room: a key built per lookup would need
  // the heap.
  constexpr std::string_view kPattern = "(\\w+) (\\d+) items?";
  ASSERT_TRUE(full_match(kPattern, "ab 12 items"));
  ASSERT_TRUE(full_match(kPattern, "a long text that does not match"));
  EXPECT_EQ(areas_used_by([&] {
              for (int round = 0; round < 100; ++round) {
                EXPECT_EQ(full_match(kPattern, "ab 12 items"), true);
                EXPECT_EQ(full_match(kPattern, "a long text that does not match"), false);
              }
            }),
            0u);
}

#endif  // PYVORLAN_PLAIN_HEAP

}  // namespace
}  // namespace pyvorlan
