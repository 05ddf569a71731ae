// The fields of a CSV text as views, batch by batch, for callers that turn
// them into other objects at once (the parse_csv function builds Python
// lists): nothing is copied but the fields rebuilt from quotes, and a batch
// stays small enough to live in cache.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string_view>

#include "csv/recent_texts.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

struct CsvFields {
  // Row i is fields[row_ends[i-1] .. row_ends[i]). A field views the input
  // text or one of `rebuilt`; the views stay valid while both live. A
  // short text lies inside its SharedStr, so `rebuilt` is a deque, whose
  // elements stay put as it grows, and a batch can be moved but not copied:
  // a move keeps the elements where they are, a copy would not.
  Vec<std::string_view> fields;
  // marks[i]: fields[i] as a first or a repeat of a recent short text
  // (recent_texts.hpp), counted over the whole text, not the batch.
  Vec<RecentTexts::Mark> marks;
  Vec<std::size_t> row_ends;
  std::deque<SharedStr, Allocator<SharedStr>> rebuilt;

  CsvFields() = default;
  CsvFields(CsvFields&&) = default;
  CsvFields& operator=(CsvFields&&) = default;
  CsvFields(const CsvFields&) = delete;
  CsvFields& operator=(const CsvFields&) = delete;

  void clear() {
    fields.clear();
    marks.clear();
    row_ends.clear();
    rebuilt.clear();
  }
};

// Reads a text with the rules of parse_csv (csv_engine.hpp), whole rows at a
// time. The text must outlive the reader and the batches it fills.
class CsvBatchReader {
 public:
  // `batch_fields`: a batch ends with the first row that reaches this many fields.
  explicit CsvBatchReader(std::string_view text, std::size_t batch_fields = 1 << 16);
  ~CsvBatchReader();
  CsvBatchReader(const CsvBatchReader&) = delete;
  CsvBatchReader& operator=(const CsvBatchReader&) = delete;

  // Replaces `batch` with the next rows; false once the text is exhausted
  // (the batch may still hold the last rows).
  bool next(CsvFields& batch);

  // The number of slots the batches' marks refer to.
  std::size_t recent_slot_count() const;

 private:
  struct State;
  UniqueRecord<State> state_;
};

}  // namespace pyvorlan
