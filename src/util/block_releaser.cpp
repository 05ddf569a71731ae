#include "util/block_releaser.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "util/worker_pool.hpp"

namespace pyvorlan::heap {
namespace {

struct Waiting {
  void* block;
  std::size_t bytes;
  FreeBlock free;
};

// The releasing thread and the blocks waiting for it. Like the worker pool,
// it is never destroyed (the thread may outlive any owner) and takes the
// process's allocator: the list has room for kSlots blocks from the start,
// so handing one over never allocates.
class Releaser {
 public:
  Releaser() { waiting_.reserve(kSlots); }

  bool take(Waiting waiting) noexcept {
    {
      std::lock_guard lock(mutex_);
      if (waiting_bytes_ + waiting.bytes > kMaxWaitingBytes || waiting_.size() == kSlots) {
        return false;
      }
      if (!started_ && !start()) return false;
      waiting_.push_back(waiting);
      waiting_bytes_ += waiting.bytes;
    }
    wake_.notify_one();
    return true;
  }

  // fork() keeps the thread calling it only: the child's releaser has the
  // parent's waiting blocks and no thread, so it starts one on first use.
  // The mutex is held across the fork, so the list is whole in the child.
  void before_fork() noexcept { mutex_.lock(); }
  void after_fork_in_parent() noexcept { mutex_.unlock(); }
  void after_fork_in_child() noexcept {
    started_ = false;
    mutex_.unlock();
  }

 private:
  static constexpr std::size_t kSlots = 64;

  bool start() noexcept {
    try {
      std::thread(&Releaser::serve, this).detach();
    } catch (...) {
      return false;
    }
    started_ = true;
    return true;
  }

  void serve() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !waiting_.empty(); });
      const Waiting next = waiting_.back();
      waiting_.pop_back();
      lock.unlock();
      next.free(next.block);
      lock.lock();
      waiting_bytes_ -= next.bytes;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Waiting> waiting_;
  std::size_t waiting_bytes_ = 0;
  bool started_ = false;
};

Releaser* the_releaser = nullptr;
std::once_flag releaser_made;

// The releaser, made on first use; null when there is no memory for it.
Releaser* releaser() noexcept {
  try {
    std::call_once(releaser_made, [] {
      the_releaser = new Releaser();
      pthread_atfork([] { the_releaser->before_fork(); },
                     [] { the_releaser->after_fork_in_parent(); },
                     [] { the_releaser->after_fork_in_child(); });
    });
  } catch (...) {
    return nullptr;
  }
  return the_releaser;
}

}  // namespace

bool release_beside(void* block, std::size_t bytes, FreeBlock free) noexcept {
  if (bytes < kReleasedBesideFrom || processor_count() < 2) return false;
  Releaser* shared = releaser();
  return shared != nullptr && shared->take(Waiting{block, bytes, free});
}

}  // namespace pyvorlan::heap
