#include "interp/lookup_ahead.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "matcher/batch_match.hpp"
#include "util/worker_pool.hpp"

namespace pyvorlan {
namespace {

// Actions per chunk: enough that handing a chunk over costs nothing next
// to its lookups, few enough that the applying thread rarely waits for the
// first one.
constexpr std::size_t kChunkActions = 1024;
// A run of fewer chunks is not worth waking a worker for.
constexpr std::size_t kMinChunksAhead = 4;
// Chunks buffered per thread taking part.
constexpr std::uint32_t kSlotsPerThread = 4;

// What `consumed` holds once the application has stopped, early or not:
// no chunk may be claimed any more.
constexpr std::uint32_t kStopped = UINT32_MAX;

bool calls_host(const SemanticsCore& semantics) {
  return std::any_of(semantics.action_templates.begin(), semantics.action_templates.end(),
                     [](const ActionTemplate& action) {
                       return std::any_of(
                           action.providers.begin(), action.providers.end(),
                           [](const ProviderInst& provider) {
                             const auto* cells = std::get_if<CellProviderInst>(&provider);
                             return cells != nullptr && cells->condition.calls_host();
                           });
                     });
}

// The looked-up items of one chunk of actions: the items of its k-th action
// are ids[ends[k - 1], ends[k]). A lookup that fails ends the chunk: the
// actions before it have their items, and its failure (or exception) is
// kept for the moment its action is due.
struct Slot {
  Vec<ItemId> ids;
  Vec<std::size_t> ends;
  std::optional<CoreErr> failure;
  std::exception_ptr thrown;
  // The number of the chunk the slot holds, plus one, once it is filled.
  std::atomic<std::uint32_t> filled{0};
};

class Lookahead {
 public:
  Lookahead(std::span<const std::uint32_t> order, const LookupContext& lookup,
            std::size_t chunk_actions, std::uint32_t slots)
      : order_(order),
        lookup_(lookup),
        chunk_actions_(chunk_actions),
        chunks_(static_cast<std::uint32_t>((order.size() + chunk_actions - 1) / chunk_actions)),
        slots_(slots) {}

  // A worker's part: fills the chunks it can claim, waiting while the
  // buffers are full, until none is left or the application has stopped.
  void help() noexcept {
    LookupContext own = lookup_;
    for (;;) {
      const std::uint32_t seen = consumed_.load(std::memory_order_acquire);
      if (seen == kStopped) return;
      const std::optional<std::uint32_t> chunk = claim(seen);
      if (chunk) {
        fill(*chunk, own);
      } else if (next_chunk_.load(std::memory_order_relaxed) >= chunks_) {
        return;
      } else {
        consumed_.wait(seen, std::memory_order_acquire);
      }
    }
  }

  // The applying thread's part: every chunk in order, each action applied
  // with its items.
  Result<void> apply(detail::ApplyAction apply, void* context) {
    const StopOnExit stop{*this};
    LookupContext own = lookup_;
    for (std::uint32_t chunk = 0; chunk < chunks_; ++chunk) {
      Slot& slot = await(chunk, own);
      const std::size_t first = static_cast<std::size_t>(chunk) * chunk_actions_;
      const std::size_t count = std::min(chunk_actions_, order_.size() - first);
      std::size_t begin = 0;
      for (std::size_t k = 0; k < count; ++k) {
        if (k == slot.ends.size()) {
          if (slot.thrown) std::rethrow_exception(slot.thrown);
          return fail(std::move(*slot.failure));
        }
        const std::span<const ItemId> provided(slot.ids.data() + begin, slot.ends[k] - begin);
        if (Result<void> applied = apply(context, order_[first + k], provided); !applied) {
          return applied;
        }
        begin = slot.ends[k];
      }
      consumed_.store(chunk + 1, std::memory_order_release);
      consumed_.notify_all();
    }
    return {};
  }

 private:
  // Whatever way the application ends, no more chunks are claimed and the
  // waiting workers are woken to see it.
  struct StopOnExit {
    Lookahead& ahead;
    ~StopOnExit() {
      ahead.consumed_.store(kStopped, std::memory_order_release);
      ahead.consumed_.notify_all();
    }
  };

  Slot& slot_of(std::uint32_t chunk) noexcept { return slots_[chunk % slots_.size()]; }

  // The next unclaimed chunk, taken, if there is one and its slot is free:
  // every chunk before `consumed` is done with.
  std::optional<std::uint32_t> claim(std::uint32_t consumed) noexcept {
    std::uint32_t next = next_chunk_.load(std::memory_order_relaxed);
    while (next < chunks_ && next - consumed < slots_.size()) {
      if (next_chunk_.compare_exchange_weak(next, next + 1, std::memory_order_relaxed)) {
        return next;
      }
    }
    return std::nullopt;
  }

  void fill(std::uint32_t chunk, const LookupContext& lookup) noexcept {
    Slot& slot = slot_of(chunk);
    slot.ids.clear();
    slot.ends.clear();
    slot.failure.reset();
    slot.thrown = nullptr;
    try {
      const std::size_t first = static_cast<std::size_t>(chunk) * chunk_actions_;
      const std::size_t last = std::min(first + chunk_actions_, order_.size());
      slot.ends.reserve(last - first);
      const SemanticsCore& semantics = lookup.semantics;
      for (std::size_t k = first; k < last; ++k) {
        const ActionInst& action = semantics.actions[order_[k]];
        for (const ProviderInst& provider : semantics.template_of(action).providers) {
          if (Result<void> found = provide_into(provider, action.anchor, lookup, slot.ids);
              !found) {
            slot.failure = std::move(found.error());
            break;
          }
        }
        if (slot.failure) break;
        slot.ends.push_back(slot.ids.size());
      }
    } catch (...) {
      slot.thrown = std::current_exception();
    }
    slot.filled.store(chunk + 1, std::memory_order_release);
    slot.filled.notify_all();
  }

  // Chunk `chunk`, filled: by this thread, which claims and fills chunks
  // while it waits, or by a worker.
  Slot& await(std::uint32_t chunk, const LookupContext& lookup) {
    Slot& slot = slot_of(chunk);
    for (;;) {
      const std::uint32_t filled = slot.filled.load(std::memory_order_acquire);
      if (filled == chunk + 1) return slot;
      if (const std::optional<std::uint32_t> claimed = claim(chunk)) {
        fill(*claimed, lookup);
      } else {
        // Nothing to claim, so the chunk is a worker's and in progress.
        slot.filled.wait(filled, std::memory_order_acquire);
      }
    }
  }

  std::span<const std::uint32_t> order_;
  const LookupContext& lookup_;
  std::size_t chunk_actions_;
  std::uint32_t chunks_;
  Vec<Slot> slots_;
  std::atomic<std::uint32_t> next_chunk_{0};
  std::atomic<std::uint32_t> consumed_{0};
};

}  // namespace

namespace detail {

Result<void> apply_with_lookups(std::span<const std::uint32_t> order, const LookupContext& lookup,
                                ApplyAction apply, void* context) {
  if (order.empty()) return {};
  const bool host = calls_host(lookup.semantics);
  const std::size_t chunk_actions = host ? 1 : kChunkActions;
  const std::size_t chunks = (order.size() + chunk_actions - 1) / chunk_actions;
  const std::size_t workers =
      host || chunks < kMinChunksAhead ? 0 : std::max<std::size_t>(processor_count(), 1) - 1;
  Lookahead ahead(order, lookup, chunk_actions,
                  kSlotsPerThread * static_cast<std::uint32_t>(workers + 1));
  if (workers == 0) return ahead.apply(apply, context);

  struct Run {
    Lookahead& ahead;
    ApplyAction apply;
    void* context;
    std::optional<Result<void>> result;
    std::exception_ptr thrown;
  } run{ahead, apply, context, std::nullopt, nullptr};
  WorkerPool::run_beside(
      workers, [](void* held, std::size_t) noexcept { static_cast<Run*>(held)->ahead.help(); },
      &run,
      [](void* held) noexcept {
        auto* run = static_cast<Run*>(held);
        try {
          run->result = run->ahead.apply(run->apply, run->context);
        } catch (...) {
          run->thrown = std::current_exception();
        }
      });
  if (run.thrown) std::rethrow_exception(run.thrown);
  return std::move(*run.result);
}

}  // namespace detail
}  // namespace pyvorlan
