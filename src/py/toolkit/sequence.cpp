/*
 * Both entry points refuse a str or a non-sequence first. sequence_snapshot then copies the items
 * into a new tuple, while sequence_items uses PySequence_Fast, which keeps a list or tuple and
 * copies anything else into a list.
 */
#include "py/toolkit/sequence.hpp"

namespace pyvorlan::py {
namespace {

// TypeError for a bare str or a non-sequence; false when `object` is fine.
bool refuse_non_sequence(PyObject* object, const char* param, const char* expected) {
  // This is checked before PySequence_Check, which a str passes.
  if (PyUnicode_Check(object)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': Can't extract `str` to `Vec`", param);
    return true;
  }
  if (!PySequence_Check(object)) {
    raise_argument_type(param, expected, object);
    return true;
  }
  return false;
}

}  // namespace

Ref sequence_snapshot(PyObject* object, const char* param, const char* expected) {
  if (refuse_non_sequence(object, param, expected)) return Ref();
  return Ref::steal(PySequence_Tuple(object));
}

Ref sequence_items(PyObject* object, const char* param, const char* expected) {
  if (refuse_non_sequence(object, param, expected)) return Ref();
  return Ref::steal(PySequence_Fast(object, ""));
}

}  // namespace pyvorlan::py
