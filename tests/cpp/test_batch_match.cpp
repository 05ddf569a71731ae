// Batch work over worker threads: how the tables are shared out, that every
// index is worked once in its own chunk's thread, and that an exception
// escaping the work is reported instead of ending the process.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "matcher/batch_match.hpp"

namespace pyvorlan {
namespace {

using Chunks = std::vector<std::pair<std::size_t, std::size_t>>;

struct PlanCase {
  const char* name;
  std::size_t items;
  std::size_t processors;
  std::size_t workers;
  std::size_t chunk;
  Chunks chunks;
};

class BatchPlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(BatchPlanTest, SharesConsecutiveChunksOut) {
  const PlanCase& c = GetParam();
  const BatchPlan plan = plan_batch(c.items, c.processors);
  EXPECT_EQ(plan.workers, c.workers);
  EXPECT_EQ(plan.chunk, c.chunk);
  const auto chunks = batch_chunks(c.items, c.processors);
  EXPECT_EQ(Chunks(chunks.begin(), chunks.end()), c.chunks);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, BatchPlanTest,
    testing::Values(PlanCase{"NoTablesNoThread", 0, 8, 1, 1, {}},
                    PlanCase{"FewerTablesThanProcessors", 3, 8, 3, 1, {{0, 1}, {1, 2}, {2, 3}}},
                    PlanCase{"LastChunkShorter", 10, 4, 4, 3, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
                    // ceil(5 / 4) = 2: three chunks, so only three threads for four workers.
                    PlanCase{"FewerChunksThanWorkers", 5, 4, 4, 2, {{0, 2}, {2, 4}, {4, 5}}},
                    PlanCase{"OneProcessor", 7, 1, 1, 7, {{0, 7}}},
                    PlanCase{"UnknownProcessorsCountAsOne", 2, 0, 1, 2, {{0, 2}}}),
    test_support::CaseName());

TEST(ProcessorCount, IsAtLeastOne) {
  EXPECT_GE(processor_count(), 1u);
}

TEST(RunInChunks, WorksEveryIndexOnceOnItsChunksOwnThread) {
  constexpr std::size_t kItems = 10;
  std::vector<std::atomic<int>> visits(kItems);
  std::vector<std::thread::id> threads(kItems);
  const auto failure = run_in_chunks(kItems, 4, [&](std::size_t i) {
    ++visits[i];
    threads[i] = std::this_thread::get_id();
  });
  EXPECT_EQ(failure, std::nullopt);
  for (std::size_t i = 0; i < kItems; ++i) {
    EXPECT_EQ(visits[i], 1) << i;
    EXPECT_NE(threads[i], std::this_thread::get_id()) << i;
  }
  for (const auto& [first, last] : batch_chunks(kItems, 4)) {
    for (std::size_t i = first + 1; i < last; ++i) EXPECT_EQ(threads[i], threads[first]) << i;
  }
}

TEST(RunInChunks, NoItemsRunNothing) {
  bool called = false;
  EXPECT_EQ(run_in_chunks(0, 4, [&](std::size_t) { called = true; }), std::nullopt);
  EXPECT_FALSE(called);
}

struct FailureCase {
  const char* name;
  void (*fail)();
  const char* reported;
};

class RunInChunksFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(RunInChunksFailure, EscapingExceptionIsReportedAndStopsItsChunkOnly) {
  // Ten items on four processors: chunks [0,3) [3,6) [6,9) [9,10); item 4
  // fails, so item 5 of its chunk is never worked, every other chunk is.
  std::vector<std::atomic<int>> visits(10);
  const auto failure = run_in_chunks(10, 4, [&](std::size_t i) {
    ++visits[i];
    if (i == 4) GetParam().fail();
  });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(*failure, GetParam().reported);
  const int expected[10] = {1, 1, 1, 1, 1, 0, 1, 1, 1, 1};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(visits[i], expected[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, RunInChunksFailure,
    testing::Values(FailureCase{"OutOfMemory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
                    FailureCase{"StandardException", [] { throw std::runtime_error("row 4"); },
                                "row 4"},
                    FailureCase{"AnythingElse", [] { throw 42; }, "unknown exception"}),
    test_support::CaseName());

TEST(RunInChunks, FirstFailureInChunkOrderIsReported) {
  // The later chunk fails first in time; the earlier chunk's failure wins.
  std::atomic<bool> later_failed{false};
  const auto failure = run_in_chunks(4, 2, [&](std::size_t i) {
    if (i == 3) {
      later_failed = true;
      throw std::runtime_error("second chunk");
    }
    if (i == 1) {
      while (!later_failed) std::this_thread::yield();
      throw std::runtime_error("first chunk");
    }
  });
  EXPECT_EQ(failure, "first chunk");
}

}  // namespace
}  // namespace pyvorlan
