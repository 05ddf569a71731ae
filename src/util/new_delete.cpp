// Routes the extension's operator new/delete to mimalloc.
//
// The extension's link exports nothing but its init function (see
// module.map), so these definitions bind only the code linked into it; the
// interpreter and other libraries keep their own allocator.
// Memory that libstdc++'s own out-of-line code allocated with the process's
// malloc can still reach our operator delete (a standard-library object built
// in the library and destroyed by inlined code here), so delete hands any
// pointer that mimalloc does not own back to free() instead of corrupting a
// heap.
#include <mimalloc.h>

#include <cstdlib>
#include <new>

namespace {

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (mi_is_in_heap_region(p)) {
    mi_free(p);
  } else {
    std::free(p);
  }
}

}  // namespace

void* operator new(std::size_t n) {
  return mi_new(n);
}
void* operator new[](std::size_t n) {
  return mi_new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return mi_new_nothrow(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return mi_new_nothrow(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return mi_new_aligned(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return mi_new_aligned(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return mi_new_aligned_nothrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return mi_new_aligned_nothrow(n, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
