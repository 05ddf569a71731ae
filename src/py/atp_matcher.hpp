// AtpMatcher: matching a table pattern against one table or many.
#pragma once

#include <Python.h>

namespace pyvorlan::py {

bool add_atp_matcher_class(PyObject* module);

}  // namespace pyvorlan::py
