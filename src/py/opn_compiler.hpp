// The pattern language's front door in Python: Bindings, OpnCompiler, the
// module function compile, and the exception OpnCompileError that every
// compile failure raises.
#pragma once

#include <Python.h>

#include "opn/opn_error.hpp"

namespace pyvorlan::py {

// Adds Bindings, then OpnCompiler. TablePattern must be registered already.
bool add_opn_compiler_classes(PyObject* module);

// Adds the module function compile(opn, bindings=None).
bool add_compile_function(PyObject* module);

// Creates OpnCompileError and adds it to the module.
bool add_opn_compile_error(PyObject* module);

// Raises OpnCompileError for `err`: the message "OPN compile error at L:C:
// msg" (or "OPN compile error: msg" without a position) and the attributes
// `line` and `col` (None without a position). Returns null.
PyObject* raise_opn_compile_error(const OpnErr& err);

}  // namespace pyvorlan::py
