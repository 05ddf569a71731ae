/*
 * Hands Python objects to core records and brings callback failures back. host_callable and
 * carry_raised each hold one strong reference inside a shared ForeignObject record, and drop it
 * again if the record's allocation throws. truth_of_call turns a callback's result into a
 * Result<bool> and carries any raised exception.
 */
#include "py/toolkit/host_call.hpp"

#include "py/toolkit/ref.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {

HostCallable host_callable(PyObject* object) {
  Py_INCREF(object);
  try {
    return HostCallable(make_shared_record<const ForeignObject>(static_cast<void*>(object)));
  } catch (...) {
    Py_DECREF(object);
    throw;
  }
}

CoreErr carry_raised() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalising makes value an exception instance, which is what errors.cpp raises again.
  PyErr_NormalizeException(&type, &value, &traceback);
  // The traceback is attached to the instance, so a later PyException_GetTraceback restores it.
  if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  if (value == nullptr) return CoreErr("callback failed without an exception");
  try {
    return CoreErr::carried(make_shared_record<const ForeignObject>(static_cast<void*>(value)));
  } catch (...) {
    Py_DECREF(value);
    throw;
  }
}

Result<bool> truth_of_call(PyObject* result) {
  if (result == nullptr) return fail(carry_raised());
  Ref owned = Ref::steal(result);
  const int truth = PyObject_IsTrue(owned.get());
  if (truth < 0) return fail(carry_raised());
  return truth == 1;
}

}  // namespace pyvorlan::py
