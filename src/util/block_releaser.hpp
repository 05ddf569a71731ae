// Giving large blocks back to the system on a thread of their own.
//
// Freeing a block of tens of megabytes is not free: the system unmaps each
// of its pages, and matching a table of a million rows spent about a tenth
// of its time there, freeing the previous result and its own working lists
// — time a second processor can take instead. A block handed over here is
// freed by a releasing thread soon after; the caller goes on at once.
//
// The blocks waiting for release are bounded (kMaxWaitingBytes), so a
// caller that frees faster than the releasing thread keeps up frees its
// blocks itself rather than let them pile up. A child made by fork() has
// no releasing thread: it starts one of its own when it first needs one,
// and that thread frees the blocks its parent left waiting as well.
#pragma once

#include <cstddef>

namespace pyvorlan::heap {

// Blocks of at least this many bytes are worth handing over.
inline constexpr std::size_t kReleasedBesideFrom = std::size_t{16} << 20;
// The most bytes waiting for release at any time.
inline constexpr std::size_t kMaxWaitingBytes = std::size_t{1} << 30;

// Hands `block` (of `bytes`) to the releasing thread, which frees it with
// `free`; false when the caller must free it itself (a small block, a
// single processor, too many bytes already waiting, or no thread to be had).
using FreeBlock = void (*)(void* block) noexcept;
bool release_beside(void* block, std::size_t bytes, FreeBlock free) noexcept;

}  // namespace pyvorlan::heap
