// Chunks made on any thread and taken in order: each made once, taken in
// order from the slot it was made in, never more than `slots` ahead; a take
// that says stop, or throws, ends the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "util/ordered_chunks.hpp"
#include "util/worker_pool.hpp"

namespace pyvorlan {
namespace {

struct Plan {
  std::uint32_t chunks;
  std::size_t workers;
  std::uint32_t slots;
};

void PrintTo(const Plan& p, std::ostream* out) {
  *out << p.chunks << " chunks, " << p.workers << " workers, " << p.slots << " slots";
}

class OrderedChunks : public testing::TestWithParam<Plan> {};

TEST_P(OrderedChunks, TakesEveryChunkInOrderFromItsSlot) {
  const Plan plan = GetParam();
  // Each slot starts at UINT32_MAX, a value no chunk index here reaches, so a take that finds its
  // chunk there proves the make for that chunk wrote the slot before the take ran.
  std::vector<std::uint32_t> slots(plan.slots, UINT32_MAX);
  // One counter per chunk; atomic because makes may run on several threads at once, and each must
  // end at exactly 1.
  std::vector<std::atomic<int>> makes(plan.chunks);
  std::atomic<std::uint32_t> taken{0};
  std::atomic<bool> too_far_ahead{false};
  std::vector<std::uint32_t> order;
  make_and_take_in_order(
      plan.chunks, plan.workers, plan.slots,
      [&](std::uint32_t slot, std::uint32_t chunk, std::size_t thread) {
        // A make is flagged if its chunk is `slots` or more past the next chunk to take, or if its
        // thread index exceeds `workers`; with 4 slots and chunks 0 to 2 taken, chunk 7 is flagged
        // and chunk 6 is not.
        if (chunk >= taken.load() + plan.slots || thread > plan.workers) too_far_ahead = true;
        ++makes[chunk];
        slots[slot] = chunk;
      },
      [&](std::uint32_t slot, std::uint32_t chunk) {
        // The slot is the chunk modulo the slot count: with 4 slots, chunk 6 is taken from slot 2.
        EXPECT_EQ(slot, chunk % plan.slots);
        EXPECT_EQ(slots[slot], chunk);
        order.push_back(chunk);
        taken = chunk + 1;
        return true;
      });
  ASSERT_EQ(order.size(), plan.chunks);
  for (std::uint32_t c = 0; c < plan.chunks; ++c) {
    EXPECT_EQ(order[c], c);
    EXPECT_EQ(makes[c].load(), 1) << "chunk " << c;
  }
  EXPECT_FALSE(too_far_ahead.load());
}

// The plans cover no chunks at all, no workers, a single slot, one worker, and more workers than
// fit in a few slots.
INSTANTIATE_TEST_SUITE_P(Plans, OrderedChunks,
                         testing::Values(Plan{0, 1, 4}, Plan{1, 0, 1}, Plan{500, 0, 1},
                                         Plan{500, 1, 1}, Plan{500, 1, 8}, Plan{2000, 3, 4}));

TEST(OrderedChunksPlan, WorkersOnlyForEnoughChunks) {
  const ChunkPlan few = plan_chunks(3, 4, 5);
  EXPECT_EQ(few.workers, 0u);
  EXPECT_EQ(few.slots, 5u);
  const ChunkPlan many = plan_chunks(4, 4, 5);
  // Four chunks against the same second argument are enough: every processor but one gets a
  // worker.
  EXPECT_EQ(many.workers, processor_count() - 1);
  // The slots are scaled by the thread count, the caller included; with 8 processors, 7 workers
  // and 40 slots.
  EXPECT_EQ(many.slots, 5u * (many.workers + 1));
  // A third argument of 0 still leaves one slot per thread.
  EXPECT_EQ(plan_chunks(100, 4, 0).slots, many.workers + 1);
}

TEST(OrderedChunksStop, TakeSayingStopEndsTheRun) {
  std::uint32_t last_taken = 0;
  std::atomic<std::uint32_t> furthest_made{0};
  make_and_take_in_order(
      1000, 1, 4,
      [&](std::uint32_t, std::uint32_t chunk, std::size_t) {
        std::uint32_t seen = furthest_made.load();
        // Raises `furthest_made` to `chunk` only if it is larger, retrying while another thread
        // changes it in between.
        while (chunk > seen && !furthest_made.compare_exchange_weak(seen, chunk)) {
        }
      },
      [&](std::uint32_t, std::uint32_t chunk) {
        last_taken = chunk;
        // Chunk 10 is the first take to return false, so it is the last one taken.
        return chunk < 10;
      });
  EXPECT_EQ(last_taken, 10u);
  // Nothing is made more than the slots ahead of the last take.
  EXPECT_LT(furthest_made.load(), 10u + 4u);
}

TEST(OrderedChunksStop, ExceptionFromATakeReachesTheCaller) {
  for (std::size_t workers : {0, 1}) {
    std::uint32_t takes = 0;
    EXPECT_THROW(make_and_take_in_order(
                     1000, workers, 4, [](std::uint32_t, std::uint32_t, std::size_t) {},
                     [&](std::uint32_t, std::uint32_t chunk) {
                       ++takes;
                       if (chunk == 100) throw std::runtime_error("stop");
                       return true;
                     }),
                 std::runtime_error);
    // Chunks 0 to 100 are taken, the last one throwing, and no take follows, with or without a
    // worker.
    EXPECT_EQ(takes, 101u);
  }
}

}  // namespace
}  // namespace pyvorlan
