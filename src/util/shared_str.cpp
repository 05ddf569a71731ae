/*
 * Allocates and frees the heap blocks behind counted SharedStr texts, and defines absent_, the
 * static empty block that is never counted.
 */
#include "util/shared_str.hpp"

#include "util/heap.hpp"

#include <new>

namespace pyvorlan {

SharedStr::Rep* SharedStr::allocate(std::size_t length) {
  const bool long_text = length >= kLongText;
  // The bytes follow the header directly, with no terminator; texts of kLongText bytes or more
  // take the larger header.
  void* memory = heap::allocate((long_text ? sizeof(LongRep) : sizeof(Rep)) + length);
  if (long_text) {
    LongRep* rep = static_cast<LongRep*>(memory);
    new (&rep->refs) std::atomic<std::uint32_t>(1);
    rep->marker = kLongText;
    rep->length = length;
    return static_cast<Rep*>(memory);
  }
  Rep* rep = static_cast<Rep*>(memory);
  new (&rep->refs) std::atomic<std::uint32_t>(1);
  rep->length = static_cast<std::uint32_t>(length);
  return rep;
}

void SharedStr::free_rep(Rep* rep) noexcept {
  heap::release(rep);
}

// Length 0 makes counted() false, so absent_ is never counted or freed.
constinit SharedStr::Rep SharedStr::absent_{{1}, 0};

}  // namespace pyvorlan
