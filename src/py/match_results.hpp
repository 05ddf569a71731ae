// TableSemantics and InterpretableTable: what a successful match hands to
// Python — the matched TableSyntax object itself, paired with the shared,
// immutable semantics that content processing derived from it.
#pragma once

#include <Python.h>

#include "semantics/semantics_core.hpp"

namespace pyvorlan::py {

// Adds TableSemantics and InterpretableTable, in that order.
bool add_match_result_classes(PyObject* module);

// A new InterpretableTable pairing `table` (a TableSyntax) with `semantics`.
PyObject* make_interpretable_table(PyObject* table, SharedSemantics semantics);

// What an InterpretableTable argument holds: its TableSyntax object
// (borrowed from the argument, which keeps it alive for the call) and the
// shared semantics.
struct MatchedTable {
  PyObject* table = nullptr;
  SharedSemantics semantics;
};
// An InterpretableTable only (the conversion TypeError otherwise).
struct InterpretableTableArg {
  using type = MatchedTable;
  static bool convert(PyObject* object, const char* param, type& out);
};

}  // namespace pyvorlan::py
