// The Python class TableSyntax: the owner of one table model.
#pragma once

#include <Python.h>

#include "syntax/guarded_table.hpp"
#include "syntax/syntax_core.hpp"

namespace pyvorlan::py {

extern PyTypeObject* table_syntax_type;

// The table a TableSyntax object holds.
GuardedTable& table_of(PyObject* table);

// The model of a TableSyntax object for reading (under the lock, without
// running Python code meanwhile).
inline const SyntaxCore& core_of_table(PyObject* table) {
  return table_of(table).core();
}

// The model to change, or null with the internal-failure exception while
// another call is reading the table; every writer asks here first.
SyntaxCore* writable_core(PyObject* table);

// A TableSyntax argument, borrowed for the call (the conversion TypeError
// otherwise).
struct TableSyntaxArg {
  using type = PyObject*;
  static bool convert(PyObject* object, const char* param, type& out);
};

// A new TableSyntax object owning `core`.
PyObject* make_table(SyntaxCore&& core);

bool add_table_syntax(PyObject* module);

}  // namespace pyvorlan::py
