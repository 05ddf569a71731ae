#include "util/pages_ahead.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace pyvorlan {
namespace {

// Below this a worker costs more than the faults it saves.
constexpr std::size_t kWorthFrom = std::size_t{16} << 20;
// Short enough that stop() waits little for a step, long enough that the
// lock per step costs nothing.
constexpr std::size_t kStep = std::size_t{2} << 20;
// How often a worker that is a lead ahead looks at the filler's progress:
// a filler writes far less than a step in this time.
constexpr std::chrono::microseconds kLeadPoll{200};

std::uintptr_t page_size() noexcept {
  static const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uintptr_t>(size) : 4096;
}

// The kernel checks the advice before the range, and an empty range asks
// nothing of it: an unknown advice is refused with EINVAL.
bool kernel_populates() noexcept {
  static const bool known =
      madvise(reinterpret_cast<void*>(page_size()), 0, MADV_POPULATE_WRITE) == 0;
  return known;
}

}  // namespace

void PagesAhead::fault_in() noexcept {
  // Whole pages: the ones at the ends may hold other blocks too, which is
  // harmless, as faulting a page in leaves its contents as they are.
  const std::uintptr_t page = page_size();
  const auto start = reinterpret_cast<std::uintptr_t>(block_);
  const std::uintptr_t first = start / page * page;
  const std::uintptr_t end = (start + bytes_ + page - 1) / page * page;
  for (std::uintptr_t at = first; at < end;) {
    std::unique_lock lock(step_);
    if (stopped_) return;
    if (lead_ != 0 && at >= start + filled_.load(std::memory_order_relaxed) + lead_) {
      // Far enough ahead: look again once the filler may have moved on.
      stopping_.wait_for(lock, kLeadPoll);
      continue;
    }
    const std::size_t length = std::min<std::uintptr_t>(kStep, end - at);
    if (madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE) != 0) return;
    at += length;
  }
}

void PagesAhead::stop() noexcept {
  {
    const std::lock_guard lock(step_);
    stopped_ = true;
  }
  stopping_.notify_all();
}

bool PagesAhead::worth_it(std::size_t bytes) noexcept {
  return bytes >= kWorthFrom && processor_count() >= 2 && kernel_populates();
}

}  // namespace pyvorlan
