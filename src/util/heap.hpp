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
//
// No block is advised to be backed by transparent huge pages. They cut the
// page faults of a block written end to end, and pay off when the system
// has huge pages to hand; but a huge page the system must first back with
// fresh memory costs far more than the faults it saves (on a virtual
// machine that hands freed memory back to its host, touching fresh huge
// pages took 2 to 2.6 s per GiB against 0.35 to 1.6 s for small pages, and
// CSV-to-records of a million rows 3.8 s against 2.7 s).
//
// Blocks from this heap are freed only through `release`: the core's types
// (memory.hpp) know their blocks came from here, so no pointer is ever
// inspected to find its owner.
#pragma once

#include <cstddef>

namespace pyvorlan::heap {

// `size` bytes; throws std::bad_alloc when memory is exhausted.
void* allocate(std::size_t size);
// `size` bytes aligned to `alignment`; throws std::bad_alloc.
void* allocate_aligned(std::size_t size, std::size_t alignment);

// Frees a block from allocate/allocate_aligned (null is ignored).
void release(void* block) noexcept;
// The same for a block whose size is known: a large one is freed on a
// releasing thread (block_releaser.hpp), so the caller need not wait.
void release(void* block, std::size_t size) noexcept;

}  // namespace pyvorlan::heap
