// Batch work over a list of tables, on worker threads.
//
// The list is cut into consecutive chunks, one thread per chunk; each
// thread works through its chunk in order and writes each result to the
// slot of its own index, so the results come back in input order with no
// lock between the threads. The threads are the pool's (worker_pool.hpp),
// kept from one call to the next.
//
// Nothing a worker throws may end the process: an exception that escapes
// the work (std::bad_alloc included) is caught in the worker and reported
// to the caller as text, and the call as a whole counts as failed.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "util/memory.hpp"
#include "util/worker_pool.hpp"

namespace pyvorlan {

struct BatchPlan {
  std::size_t workers = 1;  // min(max(n, 1), processors)
  std::size_t chunk = 1;    // max(ceil(n / workers), 1)
};

// How `items` are shared out among `processors` (0 counts as 1).
BatchPlan plan_batch(std::size_t items, std::size_t processors) noexcept;

// The consecutive chunks [first, last) of the plan, in order: one per
// thread; none for no items.
Vec<std::pair<std::size_t, std::size_t>> batch_chunks(std::size_t items, std::size_t processors);

// Calls `work(i)` for every i below `items`, chunk by chunk on one thread per
// chunk, and waits for them all. Returns nullopt when every call returned, or the
// description of the first exception (in chunk order) that escaped a call;
// a chunk stops at its first exception. Touches nothing but what `work` does.
template <class Work>
std::optional<String> run_in_chunks(std::size_t items, std::size_t processors, Work&& work);

namespace detail {
using ChunkWork = void (*)(void* context, std::size_t index);
std::optional<String> run_chunks(std::size_t items, std::size_t processors, ChunkWork work,
                                 void* context);
}  // namespace detail

template <class Work>
std::optional<String> run_in_chunks(std::size_t items, std::size_t processors, Work&& work) {
  using Held = std::remove_reference_t<Work>;
  return detail::run_chunks(
      items, processors,
      [](void* context, std::size_t index) { (*static_cast<Held*>(context))(index); },
      const_cast<void*>(static_cast<const void*>(&work)));
}

}  // namespace pyvorlan
