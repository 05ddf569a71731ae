#include "util/worker_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace pyvorlan {
namespace {

// One call to run(): how many of its tasks are still running, and where
// the caller waits for the last of them.
struct Batch {
  std::size_t pending = 0;
  std::condition_variable done;
};

struct Job {
  WorkerPool::Task task;
  void* context;
  std::size_t index;
  Batch* batch;
};

struct Worker {
  std::condition_variable wake;
  std::optional<Job> job;  // set by run(), taken by the worker
};

// Workers and their bookkeeping are never freed (a worker may outlive any
// owner), so they take the process's allocator, not the core's heap.
class Pool {
 public:
  void run(std::size_t count, WorkerPool::Task task, void* context, WorkerPool::Own own) noexcept {
    Batch batch;
    std::size_t handed_out = 0;
    {
      std::lock_guard lock(mutex_);
      for (; handed_out < count; ++handed_out) {
        Worker* worker = idle_worker();
        if (worker == nullptr) break;
        worker->job = Job{task, context, handed_out, &batch};
        ++batch.pending;
        worker->wake.notify_one();
      }
    }
    if (own != nullptr) own(context);
    for (std::size_t i = handed_out; i < count; ++i) task(context, i);
    std::unique_lock lock(mutex_);
    batch.done.wait(lock, [&] { return batch.pending == 0; });
  }

  std::size_t size() noexcept {
    std::lock_guard lock(mutex_);
    return workers_;
  }

 private:
  // An idle worker, started if none is idle; null when none can be had.
  // Called with the mutex held.
  Worker* idle_worker() noexcept {
    if (!idle_.empty()) {
      Worker* worker = idle_.back();
      idle_.pop_back();
      return worker;
    }
    try {
      // Room on the idle list for every worker, so that a worker going
      // idle never allocates.
      idle_.reserve(workers_ + 1);
      auto* worker = new Worker();
      try {
        std::thread(&Pool::serve, this, worker).detach();
      } catch (...) {
        delete worker;
        return nullptr;
      }
      ++workers_;
      return worker;
    } catch (...) {
      return nullptr;
    }
  }

  void serve(Worker* self) noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
      self->wake.wait(lock, [&] { return self->job.has_value(); });
      const Job job = *self->job;
      self->job.reset();
      lock.unlock();
      job.task(job.context, job.index);
      lock.lock();
      idle_.push_back(self);
      // The caller's batch lives until it sees pending reach 0, which it
      // can only do after this thread lets go of the mutex.
      if (--job.batch->pending == 0) job.batch->done.notify_all();
    }
  }

  std::mutex mutex_;
  std::vector<Worker*> idle_;
  std::size_t workers_ = 0;
};

Pool* the_pool = nullptr;
std::once_flag pool_made;

// The pool, made on first use; null when there is no memory for it.
Pool* pool() noexcept {
  try {
    std::call_once(pool_made, [] {
      the_pool = new Pool();
      // The parent's workers do not exist in a forked child, and its pool's
      // mutex may have been held at the fork: the child starts afresh (the
      // old pool is left as it was).
      pthread_atfork(nullptr, nullptr, [] { the_pool = new (std::nothrow) Pool(); });
    });
  } catch (...) {
    return nullptr;
  }
  return the_pool;
}

}  // namespace

std::size_t processor_count() noexcept {
  const unsigned reported = std::thread::hardware_concurrency();
  return reported == 0 ? 1 : reported;
}

void WorkerPool::run(std::size_t count, Task task, void* context) noexcept {
  run_beside(count, task, context, nullptr);
}

void WorkerPool::run_beside(std::size_t count, Task task, void* context, Own own) noexcept {
  if (Pool* shared = pool()) {
    shared->run(count, task, context, own);
    return;
  }
  if (own != nullptr) own(context);
  for (std::size_t i = 0; i < count; ++i) task(context, i);
}

std::size_t WorkerPool::size() noexcept {
  Pool* shared = pool();
  return shared != nullptr ? shared->size() : 0;
}

}  // namespace pyvorlan
