#include "util/heap.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <new>

#include "util/block_releaser.hpp"

#ifndef PYVORLAN_MIMALLOC_SONAME
#define PYVORLAN_MIMALLOC_SONAME "libmimalloc.so.2"
#endif

namespace pyvorlan::heap {
namespace {

struct Mimalloc {
  void* (*malloc)(std::size_t) = nullptr;
  void* (*malloc_aligned)(std::size_t, std::size_t) = nullptr;
  void (*free)(void*) = nullptr;

  bool loaded() const noexcept { return free != nullptr; }
};

template <class Fn>
bool bind(void* library, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(library, name));
  return out != nullptr;
}

Mimalloc open_mimalloc() noexcept {
  Mimalloc api;
#ifdef PYVORLAN_PLAIN_HEAP
  // Sanitizer builds watch the process's malloc; mimalloc would hide the
  // core's memory from them.
  return api;
#endif
  // RTLD_LOCAL keeps the library's malloc/new overrides out of every other
  // object's symbol lookup; RTLD_NODELETE keeps it mapped for the blocks we
  // hand out, whoever frees them last.
  void* library = dlopen(PYVORLAN_MIMALLOC_SONAME, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) return api;
  Mimalloc bound;
  if (bind(library, "mi_malloc", bound.malloc) &&
      bind(library, "mi_malloc_aligned", bound.malloc_aligned) &&
      bind(library, "mi_free", bound.free)) {
    api = bound;
  }
  return api;
}

const Mimalloc& mimalloc() noexcept {
  static const Mimalloc api = open_mimalloc();
  return api;
}

void* try_allocate(std::size_t size) noexcept {
  const Mimalloc& mi = mimalloc();
  return mi.loaded() ? mi.malloc(size) : std::malloc(size);
}

void* try_allocate_aligned(std::size_t size, std::size_t alignment) noexcept {
  const Mimalloc& mi = mimalloc();
  if (mi.loaded()) return mi.malloc_aligned(size, alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

}  // namespace

void* allocate(std::size_t size) {
  void* block = try_allocate(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* allocate_aligned(std::size_t size, std::size_t alignment) {
  void* block = try_allocate_aligned(size == 0 ? 1 : size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void release(void* block) noexcept {
  const Mimalloc& mi = mimalloc();
  if (mi.loaded()) {
    mi.free(block);
  } else {
    std::free(block);
  }
}

void release(void* block, std::size_t size) noexcept {
  if (block != nullptr &&
      release_beside(block, size, [](void* beside) noexcept { release(beside); })) {
    return;
  }
  release(block);
}

}  // namespace pyvorlan::heap
