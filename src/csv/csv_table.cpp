#include "csv/csv_table.hpp"

#include <vector>

#include "csv/csv_engine.hpp"

namespace pyvorlan {
namespace {

struct CellRowsSink {
  std::vector<CellData> cells;
  std::vector<std::size_t> row_ends;

  void reserve(std::size_t fields, std::size_t rows) {
    cells.reserve(fields);
    row_ends.reserve(rows);
  }
  void field(std::string_view text) { cells.emplace_back(text); }
  void end_row() { row_ends.push_back(cells.size()); }
};

}  // namespace

Result<SyntaxCore> read_csv_table(std::string_view text) {
  CellRowsSink sink;
  csv_engine::read_csv(text, sink);
  return SyntaxCore::from_cell_rows(std::move(sink.cells), sink.row_ends);
}

}  // namespace pyvorlan
