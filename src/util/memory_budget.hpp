// The memory a single request may claim, checked before anything is
// allocated.
//
// Sizes that come from callers — the dimensions of a table, the padding of
// ragged CSV rows, the length of a file — can ask for more memory than the
// machine has. Allocating such a request page by page drives the machine
// into swapping until the kernel kills processes, long before any
// allocation fails. So these sizes are checked first against the memory
// this process can have, and an impossible request is refused at once with
// a message that names what it needed.
#pragma once

#include <cstdint>

#include "util/memory.hpp"

namespace pyvorlan {

// The memory this process can use: the machine's physical memory, lowered
// by the process's address-space and data limits and by the memory limit of
// its control group, where those are set.
std::uint64_t memory_available() noexcept;

// `bytes` in decimal gigabytes with one decimal, as messages show sizes:
// "240.0 GB".
String gigabytes(double bytes);

}  // namespace pyvorlan
