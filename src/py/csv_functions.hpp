// CSV entry points of the module: the function parse_csv and the static
// methods TableSyntax.from_csv and TableSyntax.from_csv_text (listed in
// TableSyntax's method table).
#pragma once

#include <Python.h>

namespace pyvorlan::py {

// The method table entries of TableSyntax.from_csv(path) and
// TableSyntax.from_csv_text(text).
PyMethodDef from_csv_method();
PyMethodDef from_csv_text_method();

// Adds the module function parse_csv.
bool add_csv_functions(PyObject* module);

}  // namespace pyvorlan::py
