#include "util/ordered_chunks.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>

#include "util/worker_pool.hpp"

namespace pyvorlan::detail {
namespace {

// What `taken` holds once the taking has stopped, early or not: no chunk
// may be claimed any more.
constexpr std::uint32_t kStopped = UINT32_MAX;

class Run {
 public:
  Run(std::uint32_t chunks, std::uint32_t slots, MakeChunk make, TakeChunk take, void* context)
      : chunks_(chunks),
        slots_(slots),
        made_(std::make_unique<std::atomic<std::uint32_t>[]>(slots)),
        make_(make),
        take_(take),
        context_(context) {}

  // A worker's part: makes the chunks it can claim, waiting while every
  // slot is full, until none is left or the taking has stopped.
  void help(std::size_t thread) noexcept {
    for (;;) {
      const std::uint32_t seen = taken_.load(std::memory_order_acquire);
      if (seen == kStopped) return;
      if (const std::optional<std::uint32_t> chunk = claim(seen)) {
        make(*chunk, thread);
      } else if (next_.load(std::memory_order_relaxed) >= chunks_) {
        return;
      } else {
        taken_.wait(seen, std::memory_order_acquire);
      }
    }
  }

  // The calling thread's part: every chunk in order.
  void take_all() {
    const StopOnExit stop{*this};
    for (std::uint32_t chunk = 0; chunk < chunks_; ++chunk) {
      await(chunk);
      if (!take_(context_, chunk % slots_, chunk)) return;
      taken_.store(chunk + 1, std::memory_order_release);
      taken_.notify_all();
    }
  }

 private:
  // However the taking ends, no more chunks are claimed and the waiting
  // workers are woken to see it.
  struct StopOnExit {
    Run& run;
    ~StopOnExit() {
      run.taken_.store(kStopped, std::memory_order_release);
      run.taken_.notify_all();
    }
  };

  // The next unclaimed chunk, taken, if there is one and its slot is free:
  // every chunk before `taken` is done with.
  std::optional<std::uint32_t> claim(std::uint32_t taken) noexcept {
    std::uint32_t next = next_.load(std::memory_order_relaxed);
    while (next < chunks_ && next - taken < slots_) {
      if (next_.compare_exchange_weak(next, next + 1, std::memory_order_relaxed)) return next;
    }
    return std::nullopt;
  }

  void make(std::uint32_t chunk, std::size_t thread) noexcept {
    const std::uint32_t slot = chunk % slots_;
    make_(context_, slot, chunk, thread);
    made_[slot].store(chunk + 1, std::memory_order_release);
    made_[slot].notify_all();
  }

  // Returns once `chunk` is made: by this thread, which claims and makes
  // chunks while it waits, or by a worker.
  void await(std::uint32_t chunk) {
    std::atomic<std::uint32_t>& made = made_[chunk % slots_];
    for (;;) {
      const std::uint32_t seen = made.load(std::memory_order_acquire);
      if (seen == chunk + 1) return;
      if (const std::optional<std::uint32_t> claimed = claim(chunk)) {
        make(*claimed, 0);
      } else {
        // Nothing to claim, so the chunk is a worker's and in progress.
        made.wait(seen, std::memory_order_acquire);
      }
    }
  }

  const std::uint32_t chunks_;
  const std::uint32_t slots_;
  // Per slot, the number of the chunk it holds plus one, once made.
  std::unique_ptr<std::atomic<std::uint32_t>[]> made_;
  std::atomic<std::uint32_t> next_{0};
  std::atomic<std::uint32_t> taken_{0};
  MakeChunk make_;
  TakeChunk take_;
  void* context_;
};

}  // namespace

void make_and_take_in_order(std::uint32_t chunks, std::size_t workers, std::uint32_t slots,
                            MakeChunk make, TakeChunk take, void* context) {
  if (chunks == 0) return;
  Run run(chunks, slots == 0 ? 1 : slots, make, take, context);
  if (workers == 0) {
    run.take_all();
    return;
  }
  struct Shared {
    Run& run;
    std::exception_ptr thrown;
  } shared{run, nullptr};
  WorkerPool::run_beside(
      workers,
      [](void* held, std::size_t worker) noexcept {
        static_cast<Shared*>(held)->run.help(worker + 1);
      },
      &shared,
      [](void* held) noexcept {
        auto* in = static_cast<Shared*>(held);
        try {
          in->run.take_all();
        } catch (...) {
          in->thrown = std::current_exception();
        }
      });
  if (shared.thrown) std::rethrow_exception(shared.thrown);
}

}  // namespace pyvorlan::detail

namespace pyvorlan {

ChunkPlan plan_chunks(std::size_t chunks, std::size_t min_chunks, std::uint32_t slots_per_thread) {
  ChunkPlan plan;
  if (chunks >= min_chunks) plan.workers = std::max<std::size_t>(processor_count(), 1) - 1;
  plan.slots =
      std::max<std::uint32_t>(slots_per_thread, 1) * static_cast<std::uint32_t>(plan.workers + 1);
  return plan;
}

}  // namespace pyvorlan
