#include "matcher/batch_match.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

#include "util/worker_pool.hpp"

namespace pyvorlan {
namespace {

// One chunk and how it ended. The failure text has room of its own: the
// worker that records it may be failing for want of memory.
struct ChunkRun {
  std::size_t first = 0;
  std::size_t last = 0;
  bool failed = false;
  char failure[256] = {};

  void record(const char* what) noexcept {
    failed = true;
    std::strncpy(failure, what, sizeof failure - 1);
  }
};

void run_chunk(ChunkRun* run, detail::ChunkWork work, void* context) noexcept {
  try {
    for (std::size_t i = run->first; i < run->last; ++i) work(context, i);
  } catch (const std::exception& e) {
    run->record(e.what());
  } catch (...) {
    run->record("unknown exception");
  }
}

}  // namespace

BatchPlan plan_batch(std::size_t items, std::size_t processors) noexcept {
  BatchPlan plan;
  plan.workers = std::min(std::max<std::size_t>(items, 1), std::max<std::size_t>(processors, 1));
  plan.chunk = std::max<std::size_t>((items + plan.workers - 1) / plan.workers, 1);
  return plan;
}

Vec<std::pair<std::size_t, std::size_t>> batch_chunks(std::size_t items, std::size_t processors) {
  const BatchPlan plan = plan_batch(items, processors);
  Vec<std::pair<std::size_t, std::size_t>> chunks;
  chunks.reserve(plan.workers);
  for (std::size_t first = 0; first < items; first += plan.chunk) {
    chunks.emplace_back(first, std::min(first + plan.chunk, items));
  }
  return chunks;
}

namespace detail {

std::optional<String> run_chunks(std::size_t items, std::size_t processors, ChunkWork work,
                                 void* context) {
  const auto chunks = batch_chunks(items, processors);
  Vec<ChunkRun> runs(chunks.size());
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    runs[k].first = chunks[k].first;
    runs[k].last = chunks[k].second;
  }
  // Everything that can fail for want of memory happened above: the chunks
  // run on the pool's workers (or here, when no worker can be had).
  struct Chunks {
    Vec<ChunkRun>& runs;
    ChunkWork work;
    void* context;
  } chunks_in{runs, work, context};
  WorkerPool::run(
      runs.size(),
      [](void* held, std::size_t k) noexcept {
        auto* in = static_cast<Chunks*>(held);
        run_chunk(&in->runs[k], in->work, in->context);
      },
      &chunks_in);
  for (const ChunkRun& run : runs) {
    if (run.failed) return String(run.failure);
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace pyvorlan
