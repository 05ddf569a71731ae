// AtomicContentSpec, DelimitedContentSpec, CompoundContentSpec and
// ConditionalContentSpec.
#pragma once

#include <Python.h>

#include "pattern/content_spec.hpp"

namespace pyvorlan::py {

// Adds the four classes in the order above.
bool add_content_spec_classes(PyObject* module);

// A new object of the class that matches the spec's kind, sharing it.
PyObject* make_content_spec(SharedContentSpec spec);

// An instance of one of the four classes (tried in the order above); anything
// else is ValueError "expected a content specification".
struct ContentSpecArg {
  using type = SharedContentSpec;
  static bool convert(PyObject* object, const char* param, type& out);
};

}  // namespace pyvorlan::py
