// The worker pool runs every task of a batch once, on threads it keeps for
// the next batch, also when batches come from several threads at once, and
// lets the caller work beside its workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/worker_pool.hpp"

namespace pyvorlan {
namespace {

struct Counts {
  std::vector<std::atomic<int>> calls;
  explicit Counts(std::size_t n) : calls(n) {}
};

void count_call(void* context, std::size_t index) noexcept {
  static_cast<Counts*>(context)->calls[index].fetch_add(1);
}

void expect_each_once(const Counts& counts) {
  for (std::size_t i = 0; i < counts.calls.size(); ++i) {
    EXPECT_EQ(counts.calls[i].load(), 1) << "task " << i;
  }
}

TEST(WorkerPool, RunsEveryTaskOnceAndKeepsItsThreads) {
  Counts first(3);
  WorkerPool::run(3, count_call, &first);
  expect_each_once(first);
  const std::size_t kept = WorkerPool::size();
  EXPECT_GE(kept, 3u);
  // The next batch takes the idle workers instead of starting more.
  for (int round = 0; round < 20; ++round) {
    Counts again(3);
    WorkerPool::run(3, count_call, &again);
    expect_each_once(again);
  }
  EXPECT_EQ(WorkerPool::size(), kept);
  Counts none(0);
  WorkerPool::run(0, count_call, &none);
}

// The caller's own part runs on the caller while the tasks run on workers:
// it can wait for a task to finish.
TEST(WorkerPool, CallerWorksBesideTheWorkers) {
  struct Beside {
    std::atomic<bool> task_done{false};
    bool seen_by_own = false;
    std::thread::id own_thread;
  } beside;
  WorkerPool::run_beside(
      1, [](void* held, std::size_t) noexcept { static_cast<Beside*>(held)->task_done = true; },
      &beside,
      [](void* held) noexcept {
        auto* b = static_cast<Beside*>(held);
        b->own_thread = std::this_thread::get_id();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!b->task_done && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
        b->seen_by_own = b->task_done;
      });
  EXPECT_EQ(beside.own_thread, std::this_thread::get_id());
  EXPECT_TRUE(beside.seen_by_own);
}

TEST(WorkerPool, RunBothCallsEachOnceAndPassesOnTheirExceptions) {
  for (const bool together : {false, true}) {
    int first = 0;
    int second = 0;
    run_both(together, [&] { ++first; }, [&] { ++second; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    // Both run to their end; the first's exception wins.
    EXPECT_THROW(run_both(
                     together,
                     [&] {
                       ++first;
                       throw std::runtime_error("first");
                     },
                     [&] {
                       ++second;
                       throw std::logic_error("second");
                     }),
                 std::runtime_error);
    EXPECT_THROW(
        run_both(together, [] {}, [] { throw std::logic_error("second"); }), std::logic_error);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 2);
  }
}

TEST(WorkerPool, BatchesFromSeveralThreadsAtOnce) {
  constexpr std::size_t kCallers = 4;
  constexpr std::size_t kTasks = 5;
  std::vector<Counts> counts;
  counts.reserve(kCallers);
  for (std::size_t c = 0; c < kCallers; ++c) counts.emplace_back(kTasks);
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&counts, c] {
      for (int round = 0; round < 50; ++round) {
        Counts batch(kTasks);
        WorkerPool::run(kTasks, count_call, &batch);
        for (std::size_t i = 0; i < kTasks; ++i) counts[c].calls[i] += batch.calls[i].load();
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (const Counts& total : counts) {
    for (const auto& calls : total.calls) EXPECT_EQ(calls.load(), 50);
  }
}

}  // namespace
}  // namespace pyvorlan
