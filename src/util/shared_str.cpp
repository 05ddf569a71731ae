#include "util/shared_str.hpp"

#include <mimalloc.h>

#include <new>

namespace pyvorlan {

SharedStr::SharedStr(std::string_view text) : rep_(empty_rep()) {
  if (text.empty()) return;
  rep_ = allocate(text.size());
  std::memcpy(writable(rep_), text.data(), text.size());
}

SharedStr::Rep* SharedStr::allocate(std::size_t length) {
  const bool long_text = length >= kLongText;
  void* memory = mi_malloc((long_text ? sizeof(LongRep) : sizeof(Rep)) + length);
  if (memory == nullptr) throw std::bad_alloc();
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
  mi_free(rep);
}

SharedStr::Rep* SharedStr::empty_rep() noexcept {
  // Length 0 marks the one instance that is never counted; a non-empty text
  // never has length 0, so the test in retain/release needs no extra field.
  static constinit Rep empty{{1}, 0};
  return &empty;
}

}  // namespace pyvorlan
