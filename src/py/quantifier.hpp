// The Quantifier class and the quantifier arguments of the pattern classes.
#pragma once

#include <Python.h>

#include "pattern/quantifier.hpp"

namespace pyvorlan::py {

bool add_quantifier_class(PyObject* module);

PyObject* make_quantifier(Quantifier quantifier);
// True when `object` is a Quantifier; its value.
bool is_quantifier(PyObject* object);
Quantifier quantifier_of(PyObject* object);

// None (meaning ONE) or a Quantifier; anything else is the conversion TypeError.
struct QuantifierArg {
  using type = Quantifier;
  static bool convert(PyObject* object, const char* param, type& out);
};

// Converts n for EXACTLY: a RuntimeError "EXACTLY requires n >= 0, got: <n>"
// for a negative n. Shared by Quantifier.exactly and the patterns' exactly().
bool exactly_quantifier(std::int64_t n, Quantifier& out);

}  // namespace pyvorlan::py
