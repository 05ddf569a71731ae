// Python objects that hold one C++ record, and the classes that carry them.
//
// Every class of the module is a heap type whose instances are a
// `Boxed<Payload>`: the object header followed by one C++ value, constructed
// when the object is made and destroyed when it dies. The payload's own heap
// memory comes from the core's allocator.
#pragma once

#include <Python.h>

#include <new>
#include <utility>

namespace pyvorlan::py {

template <class Payload>
struct Boxed {
  PyObject_HEAD Payload value;
};

template <class Payload>
Payload& payload(PyObject* self) noexcept {
  return reinterpret_cast<Boxed<Payload>*>(self)->value;
}

// A new instance of `type` that takes over `value`; null with MemoryError.
template <class Payload>
PyObject* box(PyTypeObject* type, Payload&& value) noexcept {
  static_assert(std::is_nothrow_move_constructible_v<std::decay_t<Payload>>);
  // The classes take no part in garbage collection and are not subclassable,
  // so the object is the plain allocation that PyType_GenericAlloc would make,
  // without its generic path; handles are made once per cell read.
  PyObject* self = static_cast<PyObject*>(PyObject_Malloc(sizeof(Boxed<std::decay_t<Payload>>)));
  if (self == nullptr) return PyErr_NoMemory();
  PyObject_Init(self, type);
  new (&payload<std::decay_t<Payload>>(self)) std::decay_t<Payload>(std::forward<Payload>(value));
  return self;
}

// tp_dealloc of a boxed class (heap types own a reference to their type).
template <class Payload>
void box_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  payload<Payload>(self).~Payload();
  PyObject_Free(self);
  Py_DECREF(type);
}

template <class Payload>
constexpr int boxed_size() {
  return static_cast<int>(sizeof(Boxed<Payload>));
}

// Creates a class from `spec`, marks it as belonging to the package
// ("pyvorlan") and adds it to the module under its bare name. Returns a
// borrowed pointer (the module keeps the class alive) or null.
PyTypeObject* add_class(PyObject* module, PyType_Spec* spec);

// tp_new of classes that Python cannot instantiate directly: raises
// TypeError "No constructor defined for <name>".
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// Stores a class attribute on a class created immutable.
bool set_class_attribute(PyTypeObject* type, const char* name, PyObject* value);

// A method implementation of any calling convention as the PyCFunction that
// PyMethodDef stores; the flags tell Python how to call it.
template <class Fn>
PyCFunction as_method(Fn fn) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

// True when `object` is an instance of `type`.
inline bool is_instance(PyObject* object, PyTypeObject* type) {
  return Py_TYPE(object) == type || PyType_IsSubtype(Py_TYPE(object), type);
}

}  // namespace pyvorlan::py
