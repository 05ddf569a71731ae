// The private module function _trace_actions(table): what every action of
// a matched table is anchored on and what its providers supply, for the
// package's explain view.
#pragma once

#include <Python.h>

namespace pyvorlan::py {

// Adds the module function _trace_actions.
bool add_action_trace_function(PyObject* module);

}  // namespace pyvorlan::py
