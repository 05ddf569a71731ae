// The Python class TableSyntax: the owner of one table model.
#pragma once

#include <Python.h>

#include <cstddef>

#include "syntax/syntax_core.hpp"

namespace pyvorlan::py {

// What a TableSyntax object holds. `readers` counts the calls that are
// reading the table while Python code may run (a callback during matching);
// a write meanwhile is refused rather than allowed to change what they read.
struct TableState {
  SyntaxCore core;
  std::size_t readers = 0;
};

extern PyTypeObject* table_syntax_type;

TableState& table_state(PyObject* table);

// Raises the internal-failure exception and returns false while the table
// is being read; writers call it before changing anything.
bool check_writable(const TableState& state);

// Marks a table as being read for the guard's lifetime.
class TableReadGuard {
 public:
  explicit TableReadGuard(TableState& state) noexcept : state_(state) { ++state_.readers; }
  TableReadGuard(const TableReadGuard&) = delete;
  TableReadGuard& operator=(const TableReadGuard&) = delete;
  ~TableReadGuard() { --state_.readers; }

 private:
  TableState& state_;
};

// A new TableSyntax object owning `core`.
PyObject* make_table(SyntaxCore&& core);

bool add_table_syntax(PyObject* module);

}  // namespace pyvorlan::py
