// The interpreter classes: the enumerations SchemaConstructionStrategy and
// ActionApplicationStrategy, TableInterpreter (a configuration plus the
// result of its last run) and Diagnostic (an action that had no effect).
#pragma once

#include <Python.h>

namespace pyvorlan::py {

// Adds SchemaConstructionStrategy and ActionApplicationStrategy.
bool add_interpreter_enums(PyObject* module);

// Adds TableInterpreter and Diagnostic, in that order.
bool add_interpreter_classes(PyObject* module);

}  // namespace pyvorlan::py
