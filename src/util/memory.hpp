// Memory conventions of the core.
//
// Every heap allocation of the core comes from the core's heap, mimalloc
// (heap.hpp), and the type of a container says so: `Vec`, `String`,
// `HashMap`, `HashSet`, `make_shared_record` and `make_unique_record` all
// allocate and free through `Allocator<T>`. Which allocator frees a block is
// therefore fixed when the code is compiled, never guessed from the pointer.
//
// The global operator new/delete are deliberately left alone. Replacing them
// inside the extension would mix two heaps in one program: templates
// instantiated in our code would free, with our operator delete, memory that
// the C++ runtime's own compiled code (std::string's members, RE2's inline
// functions) took with the process's operator new. Standard types with the
// default allocator therefore use the process's malloc, consistently on both
// sides; the core uses them only where an outside library demands them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/block_releaser.hpp"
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
  void deallocate(T* block, std::size_t n) noexcept {
    // Out of line only for large blocks: this is inlined at every free.
    if (n * sizeof(T) >= heap::kReleasedBesideFrom) {
      heap::release(block, n * sizeof(T));
    } else {
      heap::release(block);
    }
  }
  template <class U>
  friend bool operator==(const Allocator&, const Allocator<U>&) noexcept {
    return true;
  }
};

template <class T>
using Vec = std::vector<T, Allocator<T>>;

using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
using HashMap = std::unordered_map<Key, Value, Hash, Equal, Allocator<std::pair<const Key, Value>>>;

template <class Key, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
using HashSet = std::unordered_set<Key, Hash, Equal, Allocator<Key>>;

// A shared immutable record, its control block and object in one mimalloc
// allocation.
template <class T, class... Args>
std::shared_ptr<T> make_shared_record(Args&&... args) {
  return std::allocate_shared<T>(Allocator<T>{}, std::forward<Args>(args)...);
}

// Destroys a record made by make_unique_record and frees its block.
template <class T>
struct RecordDeleter {
  void operator()(T* record) const noexcept {
    record->~T();
    heap::release(record);
  }
};

template <class T>
using UniqueRecord = std::unique_ptr<T, RecordDeleter<T>>;

// A record owned by one holder, in a mimalloc allocation.
template <class T, class... Args>
UniqueRecord<T> make_unique_record(Args&&... args) {
  Allocator<T> allocator;
  T* block = allocator.allocate(1);
  try {
    return UniqueRecord<T>(new (block) T(std::forward<Args>(args)...));
  } catch (...) {
    allocator.deallocate(block, 1);
    throw;
  }
}

inline String to_string(std::string_view text) {
  return String(text);
}

}  // namespace pyvorlan
