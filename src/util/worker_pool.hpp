// WorkerPool: the threads that parallel work runs on (batch matching,
// provider lookups, CSV encoding), kept from one call to the next.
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
#include <exception>
#include <type_traits>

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

// Calls `first()` on a worker and `second()` on the calling thread at the
// same time when `together` (and a second processor) says so, else one after
// the other; returns when both have returned. Both run to their end
// whatever the other does; an exception from either reaches the caller, the
// first's before the second's.
template <class First, class Second>
void run_both(bool together, First&& first, Second&& second) {
  struct Both {
    std::remove_reference_t<First>& first;
    std::remove_reference_t<Second>& second;
    std::exception_ptr first_thrown;
    std::exception_ptr second_thrown;

    static void run_first(void* held, std::size_t) noexcept {
      auto* in = static_cast<Both*>(held);
      try {
        in->first();
      } catch (...) {
        in->first_thrown = std::current_exception();
      }
    }
    static void run_second(void* held) noexcept {
      auto* in = static_cast<Both*>(held);
      try {
        in->second();
      } catch (...) {
        in->second_thrown = std::current_exception();
      }
    }
  } both{first, second, nullptr, nullptr};
  if (together && processor_count() >= 2) {
    WorkerPool::run_beside(1, &Both::run_first, &both, &Both::run_second);
  } else {
    Both::run_first(&both, 0);
    Both::run_second(&both);
  }
  if (both.first_thrown) std::rethrow_exception(both.first_thrown);
  if (both.second_thrown) std::rethrow_exception(both.second_thrown);
}

}  // namespace pyvorlan
