#include "interp/lookup_ahead.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "util/ordered_chunks.hpp"

namespace pyvorlan {
namespace {

// Actions per chunk: enough that handing a chunk over costs nothing next
// to its lookups, few enough that the applying thread rarely waits for the
// first one.
constexpr std::size_t kChunkActions = 1024;
// A run of fewer chunks is not worth waking a worker for.
constexpr std::size_t kMinChunksAhead = 4;
// Chunks kept ahead per thread taking part.
constexpr std::uint32_t kSlotsPerThread = 4;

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
struct Chunk {
  Vec<ItemId> ids;
  Vec<std::size_t> ends;
  std::optional<CoreErr> failure;
  std::exception_ptr thrown;
};

void look_up(Chunk& chunk, std::span<const std::uint32_t> positions,
             const LookupContext& lookup) noexcept {
  chunk.ids.clear();
  chunk.ends.clear();
  chunk.failure.reset();
  chunk.thrown = nullptr;
  try {
    chunk.ends.reserve(positions.size());
    const SemanticsCore& semantics = lookup.semantics;
    for (const std::uint32_t position : positions) {
      const ActionInst& action = semantics.actions[position];
      for (const ProviderInst& provider : semantics.template_of(action).providers) {
        if (Result<void> found = provide_into(provider, action.anchor, lookup, chunk.ids); !found) {
          chunk.failure = std::move(found.error());
          return;
        }
      }
      chunk.ends.push_back(chunk.ids.size());
    }
  } catch (...) {
    chunk.thrown = std::current_exception();
  }
}

}  // namespace

namespace detail {

Result<void> apply_with_lookups(std::span<const std::uint32_t> order, const LookupContext& lookup,
                                ApplyAction apply, void* context) {
  const bool host = calls_host(lookup.semantics);
  const std::size_t chunk_actions = host ? 1 : kChunkActions;
  const std::size_t chunks = (order.size() + chunk_actions - 1) / chunk_actions;
  const ChunkPlan plan = host ? ChunkPlan{} : plan_chunks(chunks, kMinChunksAhead, kSlotsPerThread);
  Vec<Chunk> made(plan.slots);
  // Each thread has a lookup context of its own: the subtable cache in it
  // is written by every lookup.
  Vec<LookupContext> contexts(plan.workers + 1, lookup);
  const auto positions_of = [&](std::uint32_t chunk) {
    const std::size_t first = std::size_t{chunk} * chunk_actions;
    return order.subspan(first, std::min(chunk_actions, order.size() - first));
  };
  Result<void> outcome;
  pyvorlan::make_and_take_in_order(
      static_cast<std::uint32_t>(chunks), plan.workers, plan.slots,
      [&](std::uint32_t slot, std::uint32_t chunk, std::size_t thread) {
        look_up(made[slot], positions_of(chunk), contexts[thread]);
      },
      [&](std::uint32_t slot, std::uint32_t chunk) {
        Chunk& looked_up = made[slot];
        const std::span<const std::uint32_t> positions = positions_of(chunk);
        std::size_t begin = 0;
        for (std::size_t k = 0; k < positions.size(); ++k) {
          if (k == looked_up.ends.size()) {
            if (looked_up.thrown) std::rethrow_exception(looked_up.thrown);
            outcome = fail(std::move(*looked_up.failure));
            return false;
          }
          const std::span<const ItemId> provided(looked_up.ids.data() + begin,
                                                 looked_up.ends[k] - begin);
          if (Result<void> applied = apply(context, positions[k], provided); !applied) {
            outcome = std::move(applied);
            return false;
          }
          begin = looked_up.ends[k];
        }
        return true;
      });
  return outcome;
}

}  // namespace detail
}  // namespace pyvorlan
