// WorkerPool: the threads batch work runs on, kept from one batch to the
// next.
//
// Matching a small table costs less than the page faults of the fresh
// memory its results take. Those results are freed by the caller once it
// is done with them, and mimalloc gives a freed block back to the heap of
// the thread that allocated it: a worker that lives on reuses that memory
// for the next batch, while the memory of a thread that has ended goes back
// to the system and is taken fresh, fault by fault, by the next batch's
// threads. So workers stay, idle, between batches.
//
// The pool is made on first use and never destroyed: idle workers wait on a
// condition variable and end with the process. A child made by fork() has
// none of its parent's threads, so it starts with a pool of its own.
#pragma once

#include <cstddef>

namespace pyvorlan {

// The number of processors the system reports, 1 when it cannot tell.
std::size_t processor_count() noexcept;

class WorkerPool {
 public:
  using Task = void (*)(void* context, std::size_t index) noexcept;

  // Calls task(context, i) for every i below `count`, each on a worker
  // thread of its own, taking idle workers first and starting new ones as
  // needed; an i for which no thread could be had (the system would not
  // start one) runs on the calling thread instead. Returns when every call
  // has returned.
  static void run(std::size_t count, Task task, void* context) noexcept;

  // The same, while the calling thread works beside the workers: the tasks
  // are handed out, then the caller calls own(context), then it runs the
  // tasks no worker could take. Returns when every call has returned.
  using Own = void (*)(void* context) noexcept;
  static void run_beside(std::size_t count, Task task, void* context, Own own) noexcept;

  // The number of worker threads the pool holds, busy or idle.
  static std::size_t size() noexcept;
};

}  // namespace pyvorlan
