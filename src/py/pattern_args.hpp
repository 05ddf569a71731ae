// Argument conversions shared by the content spec and pattern classes.
#pragma once

#include <Python.h>

#include <optional>

#include "pattern/action.hpp"
#include "pattern/cell_predicate.hpp"
#include "pattern/extractor.hpp"
#include "py/toolkit/args.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {

// A sequence of ActionSpec (a bare str refused), walked on an owned snapshot.
struct ActionListArg {
  using type = Vec<ActionSpec>;
  static bool convert(PyObject* object, const char* param, type& out);
};

}  // namespace pyvorlan::py
