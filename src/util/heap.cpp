#include "util/heap.hpp"

#include <dlfcn.h>
#include <mimalloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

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
  void (*option_set)(mi_option_t, long) = nullptr;
  if (bind(library, "mi_malloc", bound.malloc) &&
      bind(library, "mi_malloc_aligned", bound.malloc_aligned) &&
      bind(library, "mi_free", bound.free)) {
    api = bound;
  }
  // Set before the first allocation, which is when mimalloc reads it: its
  // own segments, where the small blocks of items and records live, are
  // advised to use huge pages too (see advise_huge_pages). Matching and
  // interpretation fill millions of small blocks on fresh memory, whose
  // page faults otherwise cost more than the work; a small job pays about
  // 2 MB of memory for it.
  if (api.loaded() && bind(library, "mi_option_set", option_set)) {
    option_set(mi_option_large_os_pages, 1);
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

// Large blocks (a table's cells, a file's bytes) are written once from end
// to end right after they are allocated; with 4 KiB pages that costs a page
// fault per 4 KiB, which was the largest single cost of reading a big CSV
// file. Transparent huge pages cut the faults 512-fold, and most systems
// grant them only to memory that asks (THP mode "madvise"). Only the 2 MiB
// pages lying wholly inside the block are advised, so no neighbour's memory
// changes; the advice is a hint, and a refusal changes nothing but speed.
void advise_huge_pages(void* block, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::size_t kAdviseFrom = std::size_t{4} << 20;
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (size < kAdviseFrom) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace

void* allocate(std::size_t size) {
  void* block = try_allocate(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  advise_huge_pages(block, size);
  return block;
}

void* allocate_aligned(std::size_t size, std::size_t alignment) {
  void* block = try_allocate_aligned(size == 0 ? 1 : size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  advise_huge_pages(block, size);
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

}  // namespace pyvorlan::heap
