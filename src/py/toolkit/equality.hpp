// The equality rule of value classes: `==` and `!=` compare the contents of
// two instances of the same class; against anything else, and for the four
// orderings, the comparison is not implemented, so Python falls back to
// identity (`==` false) or raises TypeError (orderings).
#pragma once

#include <Python.h>

namespace pyvorlan::py {

template <bool (*Equal)(PyObject*, PyObject*)>
PyObject* value_richcompare(PyObject* self, PyObject* other, int op) {
  if ((op != Py_EQ && op != Py_NE) || Py_TYPE(self) != Py_TYPE(other)) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const bool equal = Equal(self, other);
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

}  // namespace pyvorlan::py
