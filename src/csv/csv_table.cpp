#include "csv/csv_table.hpp"

#include "csv/csv_engine.hpp"
#include "util/pages_ahead.hpp"

namespace pyvorlan {
namespace {

class CellRowsSink {
 public:
  explicit CellRowsSink(std::string_view input) : input_(input) {}

  CellRows rows;

  void reserve(std::size_t fields, std::size_t row_count) {
    rows.cells.reserve(fields);
    rows.row_ends.reserve(row_count);
  }
  // Stops `pages` (which faults in the cells' block ahead) before the
  // block can move.
  void fill_ahead_of(PagesAhead& pages) { pages_ = &pages; }

  void field(std::string_view text) {
    if (pages_ != nullptr) pages_->stop_before_growing(rows.cells);
    // Most fields are views into the input with 16 more bytes of it to
    // read: those take the one-load path. Fields rebuilt from quotes live
    // in the reader's scratch buffer, and the last few fields of the input
    // lack the room.
    const bool padded =
        text.data() >= input_.data() && text.data() + 16 <= input_.data() + input_.size();
    if (padded) {
      rows.add_padded(text);
    } else {
      rows.add(text);
    }
  }
  void end_row() { rows.end_row(); }
  // Room for the rest of the text at the density read so far, and some to
  // spare once the room proves short, so a density that creeps up does not
  // cost a copy at every report.
  void progress(std::size_t read, std::size_t total) {
    if (pages_ != nullptr && expected(rows.cells, read, total) > rows.cells.capacity()) {
      pages_->stop();
    }
    grow_for(rows.cells, read, total);
    grow_for(rows.row_ends, read, total);
  }

 private:
  std::string_view input_;

  PagesAhead* pages_ = nullptr;

  template <class Items>
  static double expected(const Items& items, std::size_t read, std::size_t total) {
    return static_cast<double>(items.size()) * static_cast<double>(total) /
           static_cast<double>(read);
  }

  template <class Items>
  static void grow_for(Items& items, std::size_t read, std::size_t total) {
    const double count = expected(items, read, total);
    if (count > static_cast<double>(items.capacity())) {
      items.reserve(static_cast<std::size_t>(count * 1.25) + 64);
    }
  }
};

}  // namespace

Result<SyntaxCore> read_csv_table(std::string_view text, Newlines newlines) {
  CellRowsSink sink(text);
  // The reader reserves the cells' room for the whole text up front; their
  // pages are faulted in ahead of it while it fills them.
  csv_engine::CsvReader<CellRowsSink> reader(text, sink, newlines);
  fill_with_pages_ahead(sink.rows.cells.data(), sink.rows.cells.capacity() * sizeof(CellData),
                        [&](PagesAhead& pages) {
                          sink.fill_ahead_of(pages);
                          std::move(reader).run();
                        });
  return SyntaxCore::from_rows(std::move(sink.rows), std::nullopt);
}

}  // namespace pyvorlan
