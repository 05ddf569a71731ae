// The core's heap: mimalloc, bound at run time.
//
// The system's mimalloc library also exports malloc, free and the C++
// operators new and delete. Linked as a dependency of the extension, it
// would sit in the symbol scope where the C++ runtime, loaded alongside,
// resolves its own allocation calls — and a later extension's objects would
// then be freed by the wrong allocator. So the library is opened privately
// on first use, its exports visible to nobody, and reached only through the
// entry points below. Should it be missing, the process's malloc serves
// instead, so nothing breaks but the allocator choice.
#pragma once

#include <cstddef>

namespace pyvorlan::heap {

// `size` bytes; throws std::bad_alloc when memory is exhausted.
void* allocate(std::size_t size);
// `size` bytes aligned to `alignment`; throws std::bad_alloc.
void* allocate_aligned(std::size_t size, std::size_t alignment);
// Null instead of throwing.
void* try_allocate(std::size_t size) noexcept;
void* try_allocate_aligned(std::size_t size, std::size_t alignment) noexcept;

// Frees a block from any of the above. A pointer that mimalloc does not own
// (memory the C++ runtime's own code took from malloc and handed to us) goes
// back to free(), so a mixed-up owner never corrupts a heap.
void deallocate(void* block) noexcept;

// Frees a block known to come from allocate/allocate_aligned (the core's own
// records), skipping the ownership test.
void release(void* block) noexcept;

// True when `block` lies in mimalloc's heap (false when mimalloc is absent).
bool owns(const void* block) noexcept;

}  // namespace pyvorlan::heap
