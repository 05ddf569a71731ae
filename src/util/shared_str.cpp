#include "util/shared_str.hpp"

#include <mimalloc.h>

#include <new>

namespace pyvorlan {

SharedStr::SharedStr(std::string_view text) : rep_(empty_rep()) {
  if (text.empty()) return;
  rep_ = allocate(text.size());
  std::memcpy(rep_->bytes, text.data(), text.size());
}

SharedStr::Rep* SharedStr::allocate(std::size_t length) {
  void* memory = mi_malloc(sizeof(Rep) + length);
  if (memory == nullptr) throw std::bad_alloc();
  Rep* rep = static_cast<Rep*>(memory);
  new (&rep->refs) std::atomic<std::size_t>(1);
  rep->length = length;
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
