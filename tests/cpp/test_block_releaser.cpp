// Large blocks handed to the releasing thread are freed there, soon; small
// ones, and more than the bound lets wait, stay with the caller; a forked
// child releases on a thread of its own.
#include "util/block_releaser.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "util/worker_pool.hpp"

namespace pyvorlan::heap {
namespace {

using namespace std::chrono_literals;

// What the test's free function saw. The "blocks" are plain numbers: the
// free function only records them, so no memory need be taken.
struct Frees {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t count = 0;
  std::thread::id thread;
  bool held = false;  // while set, a free waits

  void free(void* block) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !held; });
    ++count;
    thread = std::this_thread::get_id();
    changed.notify_all();
    (void)block;
  }

  bool wait_for_count(std::size_t wanted) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return count >= wanted; });
  }

  void set_held(bool hold) {
    {
      std::lock_guard lock(mutex);
      held = hold;
    }
    changed.notify_all();
  }
};

Frees frees;
void record_free(void* block) noexcept {
  frees.free(block);
}

void* fake_block(std::size_t n) {
  return reinterpret_cast<void*>(std::uintptr_t{0x1000} * (n + 1));
}

class BlockReleaser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (processor_count() < 2) GTEST_SKIP() << "a single processor frees its blocks itself";
  }
};

TEST_F(BlockReleaser, ALargeBlockIsFreedOnTheReleasingThread) {
  ASSERT_TRUE(release_beside(fake_block(0), kReleasedBesideFrom, &record_free));
  ASSERT_TRUE(frees.wait_for_count(1));
  std::lock_guard lock(frees.mutex);
  EXPECT_NE(frees.thread, std::this_thread::get_id());
}

TEST_F(BlockReleaser, ASmallBlockStaysWithTheCaller) {
  EXPECT_FALSE(release_beside(fake_block(0), kReleasedBesideFrom - 1, &record_free));
}

TEST_F(BlockReleaser, NoMoreThanTheBoundWaits) {
  frees.set_held(true);  // the releasing thread cannot keep up
  struct LetGo {
    ~LetGo() { frees.set_held(false); }  // also when an assertion ends the test
  } let_go;
  const std::size_t bytes = 4 * kReleasedBesideFrom;
  std::size_t taken = 0;
  // The first free may be under way already, its bytes still counted.
  while (release_beside(fake_block(taken), bytes, &record_free)) {
    ++taken;
    ASSERT_LE(taken * bytes, kMaxWaitingBytes);
  }
  EXPECT_EQ(taken, kMaxWaitingBytes / bytes);
  frees.set_held(false);
  ASSERT_TRUE(frees.wait_for_count(taken));
  // Freed, the bytes no longer count: blocks are taken again.
  EXPECT_TRUE(release_beside(fake_block(0), kReleasedBesideFrom, &record_free));
  EXPECT_TRUE(frees.wait_for_count(taken + 1));
}

TEST_F(BlockReleaser, AForkedChildReleasesOnAThreadOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer runs no thread started after a fork";
#endif
  // The parent's releasing thread exists before the fork.
  ASSERT_TRUE(release_beside(fake_block(0), kReleasedBesideFrom, &record_free));
  ASSERT_TRUE(frees.wait_for_count(1));
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const bool taken = release_beside(fake_block(1), kReleasedBesideFrom, &record_free);
    _exit(taken && frees.wait_for_count(2) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace pyvorlan::heap
