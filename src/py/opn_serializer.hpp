// AtpToOpnSerializer, and the one conversion every to_opn() method and the
// repr of TablePattern share.
#pragma once

#include <Python.h>

#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {

// Adds AtpToOpnSerializer.
bool add_opn_serializer_class(PyObject* module);

// The serializer's text as a str, or its error raised (a RuntimeError with
// the serializer's message); null then.
PyObject* opn_text(const Result<String>& text);

}  // namespace pyvorlan::py
