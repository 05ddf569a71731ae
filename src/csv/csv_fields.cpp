#include "csv/csv_fields.hpp"

#include "csv/csv_engine.hpp"

namespace pyvorlan {
namespace {

struct CsvFieldsSink {
  std::string_view input;
  std::size_t batch_fields;
  RecentTexts recent{input.size()};
  CsvFields* out = nullptr;

  // Batches are bounded, so the whole text's estimate is no use here;
  // next() sizes each batch instead.
  void reserve(std::size_t, std::size_t) {}
  void field(std::string_view text) {
    out->marks.push_back(recent.mark(text));
    // A view into the reader's scratch buffer dies with the call: keep a copy.
    const bool in_input = text.data() >= input.data() && text.data() <= input.data() + input.size();
    if (in_input || text.empty()) {
      out->fields.push_back(text);
      return;
    }
    out->rebuilt.emplace_back(text);
    out->fields.push_back(out->rebuilt.back().view());
  }
  void end_row() { out->row_ends.push_back(out->fields.size()); }
  bool full() const { return out->fields.size() >= batch_fields; }
};

}  // namespace

struct CsvBatchReader::State {
  State(std::string_view text, std::size_t batch_fields)
      : sink{text, batch_fields}, reader(text, sink) {}

  CsvFieldsSink sink;
  csv_engine::CsvReader<CsvFieldsSink> reader;
  bool more = true;
};

CsvBatchReader::CsvBatchReader(std::string_view text, std::size_t batch_fields)
    : state_(make_unique_record<State>(text, batch_fields)) {}

CsvBatchReader::~CsvBatchReader() = default;

bool CsvBatchReader::next(CsvFields& batch) {
  batch.clear();
  if (!state_->more) return false;
  batch.fields.reserve(state_->sink.batch_fields + 64);
  batch.marks.reserve(state_->sink.batch_fields + 64);
  state_->sink.out = &batch;
  state_->more = state_->reader.read_some();
  state_->sink.out = nullptr;
  return state_->more;
}

std::size_t CsvBatchReader::recent_slot_count() const {
  return state_->sink.recent.slot_count();
}

}  // namespace pyvorlan
