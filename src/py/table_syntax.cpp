/*
 * Implements the Python class TableSyntax, which boxes a GuardedTable in each object, and the
 * module function _merge_cells. Readers reach the model through core_of_table. Every writer goes
 * through writable_core, which refuses while a read guard holds the table. from_rows first
 * snapshots its argument and copies all the texts into CellRows, and only then does SyntaxCore
 * build the model. The handle lists are built from sizes read beforehand. make_table and
 * TableSyntaxArg both rely on table_syntax_type, so add_table_syntax must have run first.
 */
#include "py/table_syntax.hpp"

#include <optional>

#include "py/csv_functions.hpp"
#include "py/table_handles.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/sequence.hpp"
#include "util/memory_budget.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {

PyTypeObject* table_syntax_type = nullptr;

GuardedTable& table_of(PyObject* table) {
  return payload<GuardedTable>(table);
}

// Callers test for null before touching the model, so a refused write changes nothing and its
// exception becomes the method's null return.
SyntaxCore* writable_core(PyObject* table) {
  SyntaxCore* core = table_of(table).writable();
  if (core == nullptr) {
    raise_internal_failure("the table cannot be changed while another call is reading it");
  }
  return core;
}

PyObject* make_table(SyntaxCore&& core) {
  return box(table_syntax_type, GuardedTable(std::move(core)));
}

namespace {

// Room for `count` rows as wide as `first`, when its width is known without
// running Python code: the cells are then made without regrowing, and a
// table of even rows takes them over with no slack.
void reserve_like(CellRows& out, std::size_t count, PyObject* first) {
  // Only lists and tuples give their width through Py_SIZE without calling Python code. Any other
  // row skips the reservation, and the cells then grow as they are added.
  if (!PyList_Check(first) && !PyTuple_Check(first)) return;
  // Widened to 64 bits before multiplying. For example, 1000 rows with a 5-item first row reserve
  // 5000 cells and 1000 row ends.
  const std::uint64_t cells = std::uint64_t{count} * static_cast<std::uint64_t>(Py_SIZE(first));
  // A size beyond memory is refused later, with its message, by the table.
  if (cells * sizeof(CellData) > memory_available()) return;
  // This is a hint only. Rows whose width differs from the first row still fit, at the cost of
  // regrowing.
  out.cells.reserve(cells);
  out.row_ends.reserve(count);
}

// The rows argument of from_rows (a sequence of sequences of str) as cell
// rows, each row copied into core cells before the next is read.
bool cell_rows_argument(PyObject* rows, const char* param, CellRows& out) {
  // The snapshot is a tuple, so its size and items stay fixed even if reading a row's texts runs
  // Python code that changes the original sequence.
  const Ref snapshot = sequence_snapshot(rows, param, "a sequence of sequences of str");
  if (!snapshot) return false;
  const std::size_t count = static_cast<std::size_t>(PyTuple_GET_SIZE(snapshot.get()));
  for (std::size_t r = 0; r < count; ++r) {
    PyObject* row = PyTuple_GET_ITEM(snapshot.get(), r);
    if (r == 0) reserve_like(out, count, row);
    // A text that fails to convert returns false with its exception set. The partly filled
    // CellRows is then dropped by from_rows.
    if (!for_each_text(row, param, [&](std::string_view text) { out.add(text); })) return false;
    // Called for every row, so an empty inner sequence still yields a row.
    out.end_row();
  }
  return true;
}

// Returns null when succeeded rejects the result. Otherwise it boxes the model in a new
// TableSyntax.
PyObject* finish(Result<SyntaxCore> core) {
  if (!succeeded(core)) return nullptr;
  return make_table(std::move(*core));
}

constexpr auto kNew =
    signature("TableSyntax", param<arg::Index>("num_rows"), param<arg::Index>("num_cols"));
// Size checks are left to SyntaxCore::create, and its failure reaches Python through finish.
PyObject* table_new(PyTypeObject*, std::uint64_t num_rows, std::uint64_t num_cols) {
  return finish(SyntaxCore::create(num_rows, num_cols));
}

constexpr auto kFromRows = signature("from_rows", param<arg::Object>("rows"),
                                     keyword<arg::OrNone<arg::Index>>("num_cols", "None"));
// A num_cols of None arrives as an empty optional, so SyntaxCore::from_rows picks the width.
PyObject* from_rows(PyObject* rows, std::optional<std::uint64_t> num_cols) {
  CellRows cells;
  if (!cell_rows_argument(rows, "rows", cells)) return nullptr;
  return finish(SyntaxCore::from_rows(std::move(cells), num_cols));
}

PyObject* num_rows(PyObject* self) {
  return to_python(core_of_table(self).num_rows());
}
PyObject* num_cols(PyObject* self) {
  return to_python(core_of_table(self).num_cols());
}

PyObject* cell(PyObject* self, std::uint64_t row, std::uint64_t col) {
  const SyntaxCore& core = core_of_table(self);
  // Both indices are checked against the model before narrowing to uint32. For example, row 5 on a
  // 3-row table raises with the message "row: 5".
  if (row >= core.num_rows()) return raise(message("row: ", row));
  if (col >= core.num_cols()) return raise(message("col: ", col));
  return make_cell(self, static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col));
}
constexpr auto kCell = signature("cell", param<arg::Index>("row"), param<arg::Index>("col"));
// get_cell is registered with the same cell function under a second name.
constexpr auto kGetCell = signature("get_cell", param<arg::Index>("row"), param<arg::Index>("col"));

constexpr auto kRow = signature("row", param<arg::Index>("index"));
// Unlike cell, an out-of-range row raises IndexError explicitly.
PyObject* row(PyObject* self, std::uint64_t index) {
  if (index >= core_of_table(self).num_rows()) {
    return raise_text(PyExc_IndexError, message("row: ", index));
  }
  return make_row(self, static_cast<std::uint32_t>(index));
}

// The lists below are built from sizes taken first: making a handle
// allocates, which can run Python code (a gc callback) that redefines the
// table's partitions, so no reference into the table is held meanwhile.

constexpr auto kRows = signature("rows");
PyObject* rows(PyObject* self) {
  return make_list(core_of_table(self).num_rows(),
                   [&](std::size_t i) { return make_row(self, static_cast<std::uint32_t>(i)); });
}

constexpr auto kSubtables = signature("subtables");
PyObject* subtables(PyObject* self) {
  return make_list(core_of_table(self).subtables().size(),
                   [&](std::size_t i) { return make_subtable(self, i); });
}

constexpr auto kAllCells = signature("all_cells");
PyObject* all_cells(PyObject* self) {
  // Both sizes are read before any handle is made. Cell i maps to row i / cols and column i %
  // cols; with 3 columns, i = 7 is (2, 1). With zero columns the list has length zero.
  const std::uint32_t rows = core_of_table(self).num_rows();
  const std::uint32_t cols = core_of_table(self).num_cols();
  return make_list(std::size_t{rows} * cols, [&](std::size_t i) {
    return make_cell(self, static_cast<std::uint32_t>(i / cols),
                     static_cast<std::uint32_t>(i % cols));
  });
}

constexpr auto kDefineSubtables = signature("define_subtables", rest<arg::Index>("boundaries"));
// The boundaries are checked by SyntaxCore::define_subtables. A refused write or a rejected
// boundary list returns null.
PyObject* define_subtables(PyObject* self, Vec<std::uint64_t> boundaries) {
  SyntaxCore* core = writable_core(self);
  if (core == nullptr || !succeeded(core->define_subtables(boundaries))) return nullptr;
  Py_RETURN_NONE;
}

constexpr auto kDefineSubrow =
    signature("define_subrow", param<arg::Index>("row_index"), param<arg::Index>("col_start"),
              param<arg::Index>("col_end"));
PyObject* define_subrow(PyObject* self, std::uint64_t row, std::uint64_t col_start,
                        std::uint64_t col_end) {
  SyntaxCore* core = writable_core(self);
  if (core == nullptr || !succeeded(core->define_subrow(row, col_start, col_end))) return nullptr;
  Py_RETURN_NONE;
}

// Private to the package's spreadsheet reader and unpickler: the only
// writer of merged ranges, which the table model's own surface keeps
// read-only.
constexpr auto kMergeCells = signature(
    "_merge_cells", param<TableSyntaxArg>("table"), param<arg::Index>("top_row"),
    param<arg::Index>("left_col"), param<arg::Index>("bottom_row"), param<arg::Index>("right_col"));
// The first argument has already passed TableSyntaxArg, so the table_of payload access inside
// writable_core applies to a real TableSyntax.
PyObject* merge_cells(PyObject* table, std::uint64_t top_row, std::uint64_t left_col,
                      std::uint64_t bottom_row, std::uint64_t right_col) {
  SyntaxCore* core = writable_core(table);
  if (core == nullptr || !succeeded(core->merge_cells(top_row, left_col, bottom_row, right_col))) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* table_repr(PyObject* self) {
  const SyntaxCore& core = core_of_table(self);
  // For example, a table with 3 rows and 4 columns prints as TableSyntax(3x4).
  return PyUnicode_FromFormat("TableSyntax(%ux%u)", core.num_rows(), core.num_cols());
}

}  // namespace

bool add_table_syntax(PyObject* module) {
  // These arrays are static because CPython keeps pointers to method and getter tables for as long
  // as the type exists.
  static PyMethodDef methods[] = {
      static_method<kFromRows, &from_rows>(
          "Builds the table from ready rows of cell texts in one call (`num_cols`\n"
          "defaults to the widest row; shorter rows are padded with empty cells)."),
      from_csv_method(),
      from_csv_text_method(),
      method<kCell, &cell>(),
      method<kGetCell, &cell>(),
      method<kRow, &row>(),
      method<kRows, &rows>(),
      method<kSubtables, &subtables>(),
      method<kAllCells, &all_cells>(),
      method<kDefineSubtables, &define_subtables>(),
      method<kDefineSubrow, &define_subrow>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getters[] = {
      property<&num_rows>("num_rows"),
      property<&num_cols>("num_cols"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  table_syntax_type = add_boxed_class<GuardedTable>(
      module, "TableSyntax",
      {
          {Py_tp_new, reinterpret_cast<void*>(&constructor<kNew, &table_new>)},
          {Py_tp_repr, slot<&table_repr>()},
          {Py_tp_methods, methods},
          {Py_tp_getset, getters},
          {Py_tp_doc, const_cast<char*>(class_doc<kNew>())},
      });
  // On failure the exception from add_boxed_class stands and _merge_cells is never added.
  if (table_syntax_type == nullptr) return false;
  static PyMethodDef functions[] = {
      function<kMergeCells, &merge_cells>(
          "Marks a rectangle of cells as one merged range (for the package's readers)."),
      {nullptr, nullptr, 0, nullptr},
  };
  return PyModule_AddFunctions(module, functions) == 0;
}

// For a non-TableSyntax object, raise_argument_type sets the TypeError and the comma expression
// yields false, leaving out unchanged.
bool TableSyntaxArg::convert(PyObject* object, const char* param, type& out) {
  if (!is_instance(object, table_syntax_type)) {
    return raise_argument_type(param, "TableSyntax", object), false;
  }
  out = object;
  return true;
}

}  // namespace pyvorlan::py
