// Faulting in the pages of a fresh block ahead of the thread that fills it.
//
// A block of tens of megabytes that the system hands out fresh costs a page
// fault for every 4 KiB the first time it is written; on a virtual machine
// that gives freed memory back to its host this took 0.35 s or more per
// GiB — a third of the time the CSV reader spends filling its cells. When
// one thread fills such a block front to back, a worker can fault its pages
// in meanwhile with madvise(MADV_POPULATE_WRITE), which maps the pages
// without writing to them, so the filling thread finds them in place.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "util/worker_pool.hpp"

namespace pyvorlan {

// The worker's part and the filler's handle on it, for one block.
class PagesAhead {
 public:
  // With a `lead`, the worker keeps at most that many bytes ahead of what
  // the filler reports as filled: for a block sized for the most the filler
  // could need, of which it may use little. Without one (0), it faults in
  // the whole block.
  PagesAhead(void* block, std::size_t bytes, std::size_t lead = 0) noexcept
      : block_(static_cast<char*>(block)), bytes_(bytes), lead_(lead) {}

  // Faults in the block's pages in steps, front to back, until all are in,
  // the system refuses, or stop() was called. Run on the worker.
  void fault_in() noexcept;

  // The filler's progress: the first `bytes` of the block are written. Only
  // a PagesAhead with a lead reads it.
  void filled(std::size_t bytes) noexcept { filled_.store(bytes, std::memory_order_relaxed); }

  // Ends the worker's part: once this returns, the worker touches no page
  // of the block again (it may be in the middle of one step, which this
  // waits for), so the filler may move or free the block. Call it before
  // anything that can move the block; fill_with_pages_ahead calls it when
  // the filling is done.
  void stop() noexcept;

  // Stops the worker when `items` is full, as its next element moves it to
  // a larger block; for fillers that append to the block's vector.
  template <class Items>
  void stop_before_growing(const Items& items) noexcept {
    if (items.size() == items.capacity()) stop();
  }

  // Whether faulting in ahead is worth a worker for a block of `bytes`: a
  // large block, a second processor, and a system that knows
  // MADV_POPULATE_WRITE (Linux 5.14 and later).
  static bool worth_it(std::size_t bytes) noexcept;

 private:
  char* const block_;
  const std::size_t bytes_;
  const std::size_t lead_;
  std::atomic<std::size_t> filled_{0};
  std::mutex step_;  // held by the worker for each step
  std::condition_variable stopping_;
  bool stopped_ = false;
};

// Calls fill(pages) on the calling thread while a worker faults in the pages
// of [block, block + bytes) ahead of it, `pages` being the PagesAhead that
// `fill` must stop before it moves or frees the block. A block that is not
// worth_it is filled without a worker. Returns when both are done; an
// exception from `fill` reaches the caller after the worker has stopped.
// With a `lead`, `fill` reports its progress to pages.filled().
template <class Fill>
void fill_with_pages_ahead(void* block, std::size_t bytes, Fill&& fill, std::size_t lead = 0) {
  PagesAhead pages(block, bytes, lead);
  if (!PagesAhead::worth_it(bytes)) {
    fill(pages);
    return;
  }
  struct StopAtEnd {
    PagesAhead& pages;
    ~StopAtEnd() { pages.stop(); }
  };
  run_both(
      true, [&] { pages.fault_in(); },
      [&] {
        const StopAtEnd stop{pages};
        fill(pages);
      });
}

}  // namespace pyvorlan
