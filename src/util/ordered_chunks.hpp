// Work in numbered chunks that may be made in any order but must be taken in
// order: provider lookups ahead of the actions that use them, CSV text ahead
// of the writes that send it to a file.
//
// The calling thread takes chunk 0, 1, 2 ... in turn. Worker threads of the
// pool make the chunks after it, at most `slots` chunks ahead of the taking,
// into slots the caller owns and that are reused. When the next chunk is not
// made yet, the calling thread makes one itself rather than wait, so a run
// without workers, or whose workers never start, still ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace pyvorlan {

// Calls make(slot, chunk, thread) once for every chunk below `chunks`, and
// take(slot, chunk) for chunk 0, 1, 2 ... after its make has returned, on
// the calling thread, until a take returns false or throws (the exception
// reaches the caller once every worker has stopped). `slot` is chunk %
// slots: a slot is made only after the take of its previous chunk has
// returned, so make and take may use it without a lock. `thread` is 0 on
// the calling thread and 1 to `workers` on the workers, for scratch data of
// a thread's own. `make` must not throw: a failure is kept in the slot for
// its take. `slots` must be at least 1; a few per thread keep every thread
// busy.
template <class Make, class Take>
void make_and_take_in_order(std::uint32_t chunks, std::size_t workers, std::uint32_t slots,
                            Make&& make, Take&& take);

// How many workers a run of `chunks` chunks is worth, and the slots that
// keep each thread taking part `slots_per_thread` chunks ahead: no worker
// for fewer than `min_chunks` chunks (waking one would cost more than it
// saves), else one per further processor.
struct ChunkPlan {
  std::size_t workers = 0;
  std::uint32_t slots = 1;
};
ChunkPlan plan_chunks(std::size_t chunks, std::size_t min_chunks, std::uint32_t slots_per_thread);

namespace detail {
using MakeChunk = void (*)(void* context, std::uint32_t slot, std::uint32_t chunk,
                           std::size_t thread) noexcept;
using TakeChunk = bool (*)(void* context, std::uint32_t slot, std::uint32_t chunk);
void make_and_take_in_order(std::uint32_t chunks, std::size_t workers, std::uint32_t slots,
                            MakeChunk make, TakeChunk take, void* context);
}  // namespace detail

template <class Make, class Take>
void make_and_take_in_order(std::uint32_t chunks, std::size_t workers, std::uint32_t slots,
                            Make&& make, Take&& take) {
  struct Calls {
    std::remove_reference_t<Make>& make;
    std::remove_reference_t<Take>& take;
  } calls{make, take};
  detail::make_and_take_in_order(
      chunks, workers, slots,
      [](void* context, std::uint32_t slot, std::uint32_t chunk, std::size_t thread) noexcept {
        static_cast<Calls*>(context)->make(slot, chunk, thread);
      },
      [](void* context, std::uint32_t slot, std::uint32_t chunk) {
        return static_cast<Calls*>(context)->take(slot, chunk);
      },
      &calls);
}

}  // namespace pyvorlan
