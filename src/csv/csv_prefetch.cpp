/*
 * Wraps CsvBatchReader so that, for texts of at least threaded_from bytes, a second thread reads
 * batches ahead while next() hands them out; otherwise next() reads inline. Both threads share
 * ready_, spare_ and the flags under mutex_, waking each other through changed_.
 */
#include "csv/csv_prefetch.hpp"

#include <system_error>
#include <utility>

namespace pyvorlan {

CsvPrefetchingReader::CsvPrefetchingReader(std::string_view text, std::size_t batch_fields,
                                           std::size_t threaded_from)
    : reader_(text, batch_fields) {
  if (text.size() < threaded_from) return;
  try {
    thread_ = std::thread([this] { read_ahead(); });
  } catch (const std::system_error&) {
    // No thread to be had: the text is read inline, only slower.
  }
}

CsvPrefetchingReader::~CsvPrefetchingReader() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void CsvPrefetchingReader::read_ahead() {
  try {
    bool more = true;
    while (more) {
      CsvFields batch;
      {
        std::unique_lock lock(mutex_);
        // At most kAhead read batches wait unconsumed before this thread sleeps.
        changed_.wait(lock, [this] { return stopping_ || ready_.size() < kAhead; });
        if (stopping_) return;
        if (!spare_.empty()) {
          batch = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      // Read outside the lock, so next() can take ready batches meanwhile.
      more = reader_.next(batch);
      {
        std::lock_guard lock(mutex_);
        ready_.push_back(Ready{std::move(batch), more});
        finished_ = !more;
      }
      changed_.notify_all();
    }
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      // next() rethrows this only after every ready batch is taken.
      failure_ = std::current_exception();
      finished_ = true;
    }
    changed_.notify_all();
  }
}

bool CsvPrefetchingReader::next(CsvFields& batch) {
  if (!thread_.joinable()) return reader_.next(batch);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
  if (ready_.empty()) {
    // Finished without a batch in hand: only a failure ends the thread early.
    batch.clear();
    if (failure_) std::rethrow_exception(failure_);
    return false;
  }
  Ready front = std::move(ready_.front());
  ready_.erase(ready_.begin());
  // The caller's old batch goes to spare_, so read_ahead refills its storage instead of
  // allocating.
  spare_.push_back(std::exchange(batch, std::move(front.batch)));
  lock.unlock();
  // Wakes the reading thread, which may be waiting for room in ready_.
  changed_.notify_all();
  return front.more;
}

}  // namespace pyvorlan
