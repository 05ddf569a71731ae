// The handle classes Cell, Row, Subrow and Subtable: a reference to the
// TableSyntax object plus indices. Handles store no table data; every read
// looks the table up at the time of the call and every write changes the
// table itself, so all handles and the table agree at once.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace pyvorlan::py {

PyObject* make_cell(PyObject* table, std::uint32_t row, std::uint32_t col);

// What a Cell argument designates: its table object (borrowed from the Cell,
// which keeps it alive for the call) and the position.
struct CellPosition {
  PyObject* table = nullptr;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};
// A Cell only (the conversion TypeError otherwise).
struct CellArg {
  using type = CellPosition;
  static bool convert(PyObject* object, const char* param, type& out);
};
PyObject* make_row(PyObject* table, std::uint32_t row);
PyObject* make_subrow(PyObject* table, std::uint32_t row, std::size_t position);
PyObject* make_subtable(PyObject* table, std::size_t position);

// Adds Cell, Row, Subrow and Subtable, in that order.
bool add_table_handles(PyObject* module);
// Adds Cell alone (used by add_table_handles).
bool add_cell_class(PyObject* module);

}  // namespace pyvorlan::py
