// Faulting in a block's pages on a worker while the caller fills it: the
// contents are the caller's alone, and the block may be left early.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "util/memory.hpp"
#include "util/pages_ahead.hpp"

namespace pyvorlan {
namespace {

constexpr std::size_t kBlock = std::size_t{48} << 20;

TEST(PagesAhead, TheFillersWritesAreWhatTheBlockHolds) {
  Vec<std::uint64_t> block;
  block.reserve(kBlock / sizeof(std::uint64_t));
  fill_with_pages_ahead(block.data(), kBlock, [&](PagesAhead&) {
    for (std::uint64_t i = 0; i < kBlock / sizeof(std::uint64_t); ++i) block.push_back(i * 7);
  });
  for (std::uint64_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], i * 7) << i;
}

TEST(PagesAhead, StoppedEarlyTheBlockMayBeFreedAndAnotherFilled) {
  Vec<std::uint64_t> block;
  block.reserve(kBlock / sizeof(std::uint64_t));
  fill_with_pages_ahead(block.data(), kBlock, [&](PagesAhead& pages) {
    block.push_back(1);
    pages.stop();
    // The worker no longer touches the old block, which this frees.
    block.reserve(block.capacity() * 2);
    for (std::size_t i = 1; i < block.capacity(); ++i) block.push_back(2);
  });
  EXPECT_EQ(block.front(), 1u);
  EXPECT_EQ(block.back(), 2u);
}

// A fresh mapping of kBlock bytes, none of its pages resident yet.
struct FreshMapping {
  void* start = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ~FreshMapping() { munmap(start, kBlock); }

  std::size_t resident_pages() const {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(kBlock / page);
    if (mincore(start, kBlock, resident.data()) != 0) return SIZE_MAX;
    std::size_t count = 0;
    for (unsigned char flag : resident) count += flag & 1;
    return count;
  }
};

TEST(PagesAhead, FaultsInEveryPageUnlessStoppedFirst) {
  if (!PagesAhead::worth_it(kBlock))
    GTEST_SKIP() << "a single processor, or no MADV_POPULATE_WRITE";
  const FreshMapping stopped_first;
  ASSERT_NE(stopped_first.start, MAP_FAILED);
  PagesAhead stopped(stopped_first.start, kBlock);
  stopped.stop();
  stopped.fault_in();
  EXPECT_EQ(stopped_first.resident_pages(), 0u);

  const FreshMapping faulted;
  ASSERT_NE(faulted.start, MAP_FAILED);
  PagesAhead pages(faulted.start, kBlock);
  pages.fault_in();
  EXPECT_EQ(faulted.resident_pages(), kBlock / static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
}

// Polls `done` for up to ten seconds.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 10000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

TEST(PagesAhead, WithALeadKeepsThatFarAheadOfTheFiller) {
  if (!PagesAhead::worth_it(kBlock))
    GTEST_SKIP() << "a single processor, or no MADV_POPULATE_WRITE";
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t lead = std::size_t{8} << 20;
  // A huge page may stretch what the last step faults in to its boundary.
  const std::size_t slack = (std::size_t{2} << 20) / page;
  const FreshMapping mapping;
  ASSERT_NE(mapping.start, MAP_FAILED);
  PagesAhead pages(mapping.start, kBlock, lead);
  std::thread worker([&] { pages.fault_in(); });
  for (const std::size_t filled : {std::size_t{0}, std::size_t{16} << 20}) {
    pages.filled(filled);
    const std::size_t ahead = (filled + lead) / page;
    EXPECT_TRUE(eventually([&] { return mapping.resident_pages() >= ahead; })) << filled;
    // Given time, the worker goes no further.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(mapping.resident_pages(), ahead + slack) << filled;
  }
  pages.stop();
  worker.join();
}

TEST(PagesAhead, SmallBlocksAreNotWorthAWorker) {
  EXPECT_FALSE(PagesAhead::worth_it(std::size_t{1} << 20));
}

}  // namespace
}  // namespace pyvorlan
