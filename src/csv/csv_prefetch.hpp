// Reads the batches of a CSV text on a second thread while the caller
// consumes the previous one: the parse_csv function turns each batch into
// Python lists under the interpreter lock, and on a large text that work and
// the parsing overlap instead of taking turns. Small texts are read inline,
// as a thread would cost more than it saves.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

#include "csv/csv_fields.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

class CsvPrefetchingReader {
 public:
  // Texts shorter than `threaded_from` bytes are read on the caller's thread.
  explicit CsvPrefetchingReader(std::string_view text, std::size_t batch_fields = 1 << 16,
                                std::size_t threaded_from = std::size_t{1} << 20);
  // Stops the reading thread (which finishes at most the batch in hand).
  ~CsvPrefetchingReader();
  CsvPrefetchingReader(const CsvPrefetchingReader&) = delete;
  CsvPrefetchingReader& operator=(const CsvPrefetchingReader&) = delete;

  // As CsvBatchReader::next: replaces `batch` with the next rows (waiting for
  // them if they are not read yet); false once the text is exhausted. An
  // allocation failure on the reading thread is rethrown here.
  bool next(CsvFields& batch);

  std::size_t recent_slot_count() const { return reader_.recent_slot_count(); }

 private:
  struct Ready {
    CsvFields batch;
    bool more;
  };

  void read_ahead();

  CsvBatchReader reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Vec<Ready> ready_;      // in reading order, at most kAhead
  Vec<CsvFields> spare_;  // consumed batches, handed back for reuse
  std::exception_ptr failure_;
  bool stopping_ = false;
  bool finished_ = false;  // the reading thread has read its last batch
  std::thread thread_;     // not started for small texts

  static constexpr std::size_t kAhead = 2;
};

}  // namespace pyvorlan
