// Core heap memory must come from mimalloc through the core's own types
// (memory.hpp); these checks fail if one of them slips past it.
#include <gtest/gtest.h>
#include <mimalloc.h>

#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {
namespace {

TEST(Memory, CoreTypesAllocateFromMimalloc) {
  Vec<int> numbers(64, 1);
  EXPECT_TRUE(mi_is_in_heap_region(numbers.data()));

  SharedStr shared("some cell text");
  EXPECT_TRUE(mi_is_in_heap_region(shared.data()));

  // Long enough to leave the small-string buffer inside the object.
  String text(100, 'x');
  EXPECT_TRUE(mi_is_in_heap_region(text.data()));

  auto record = make_shared_record<Vec<int>>(3, 4);
  EXPECT_TRUE(mi_is_in_heap_region(record.get()));

  UniqueRecord<int> owned = make_unique_record<int>(7);
  EXPECT_TRUE(mi_is_in_heap_region(owned.get()));
  EXPECT_EQ(*owned, 7);

  HashMap<int, int> map{{1, 2}};
  EXPECT_TRUE(mi_is_in_heap_region(&*map.find(1)));
}

TEST(Memory, RegionCheckRejectsMemoryMimallocDoesNotOwn) {
  // Without this, the checks above would prove nothing: the region test
  // must be able to say no. (Plain malloc is no contrast here: linking
  // libmimalloc.so also overrides the C allocator in this test binary.)
  static char static_buffer[256];
  char stack_buffer[256];
  EXPECT_FALSE(mi_is_in_heap_region(static_buffer));
  EXPECT_FALSE(mi_is_in_heap_region(stack_buffer));
}

TEST(Memory, ShortTextsAllocateNothing) {
  // Up to seven bytes are kept inside the string itself.
  const SharedStr empty;
  const SharedStr seven("2024-01");
  const SharedStr eight("20240131");
  EXPECT_FALSE(mi_is_in_heap_region(empty.data()));
  EXPECT_FALSE(mi_is_in_heap_region(seven.data()));
  EXPECT_TRUE(mi_is_in_heap_region(eight.data()));
}

}  // namespace
}  // namespace pyvorlan
