#include "csv/csv_table.hpp"

#include "csv/csv_engine.hpp"

namespace pyvorlan {
namespace {

struct CellRowsSink {
  CellRows rows;

  void reserve(std::size_t fields, std::size_t row_count) {
    rows.cells.reserve(fields);
    rows.row_ends.reserve(row_count);
  }
  void field(std::string_view text) { rows.add(text); }
  void end_row() { rows.end_row(); }
};

}  // namespace

Result<SyntaxCore> read_csv_table(std::string_view text, Newlines newlines) {
  CellRowsSink sink;
  csv_engine::read_csv(text, sink, newlines);
  return SyntaxCore::from_rows(std::move(sink.rows), std::nullopt);
}

}  // namespace pyvorlan
