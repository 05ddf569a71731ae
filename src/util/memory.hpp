// Memory conventions of the core.
//
// Every heap allocation of the extension goes through the core's heap,
// mimalloc (heap.hpp): the global operator new/delete are replaced inside the
// extension (see new_delete.cpp), and the few types that need an explicit
// allocator use `Allocator<T>`.
//
// `String` is the owned, growable text of the core. It exists because the
// standard `std::string` is explicitly instantiated inside libstdc++, whose
// out-of-line members would allocate with the process-wide operator new
// while our inlined members free with ours; a string type with its own
// allocator is instantiated entirely in our code, so both sides agree.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "util/heap.hpp"

namespace pyvorlan {

template <class T>
struct Allocator {
  using value_type = T;
  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(alignof(T) > alignof(std::max_align_t)
                               ? heap::allocate_aligned(n * sizeof(T), alignof(T))
                               : heap::allocate(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t) noexcept { heap::release(block); }
  template <class U>
  friend bool operator==(const Allocator&, const Allocator<U>&) noexcept {
    return true;
  }
};

using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

// A shared immutable record, its control block and object in one mimalloc
// allocation.
template <class T, class... Args>
std::shared_ptr<T> make_shared_record(Args&&... args) {
  return std::allocate_shared<T>(Allocator<T>{}, std::forward<Args>(args)...);
}

inline String to_string(std::string_view text) {
  return String(text);
}

}  // namespace pyvorlan
