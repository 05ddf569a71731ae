#include "util/memory_budget.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace pyvorlan {
namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

std::uint64_t physical_memory() noexcept {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return kUnlimited;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// The first number in the file at `path`, or kUnlimited when there is none
// ("max", a missing file, a file we may not read).
std::uint64_t number_in_file(const char* path) noexcept {
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return kUnlimited;
  unsigned long long value = 0;
  const bool read = std::fscanf(file, "%llu", &value) == 1;
  std::fclose(file);
  return read ? value : kUnlimited;
}

// The control group's memory limit (version 2, then version 1); the
// limits of a container show here, not in the physical memory.
std::uint64_t control_group_limit() noexcept {
  return std::min(number_in_file("/sys/fs/cgroup/memory.max"),
                  number_in_file("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
}

std::uint64_t resource_limit(int resource) noexcept {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

std::uint64_t memory_available() noexcept {
  // The machine and its control group do not change while the process
  // runs; the process's own limits may, so they are read on every call.
  static const std::uint64_t machine = std::min(physical_memory(), control_group_limit());
  return std::min({machine, resource_limit(RLIMIT_AS), resource_limit(RLIMIT_DATA)});
}

String gigabytes(double bytes) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  return String(text, static_cast<std::size_t>(std::max(length, 0)));
}

}  // namespace pyvorlan
