// Python objects that hold one C++ record, and the classes that carry them.
//
// Every class of the module is a heap type whose instances are a
// `Boxed<Payload>`: the object header followed by one C++ value, constructed
// when the object is made and destroyed when it dies. The payload's own heap
// memory comes from the core's allocator.
//
// A payload that holds Python objects a caller supplied (callables,
// bindings, handlers) can be part of a reference cycle — a predicate whose
// closure refers back to its pattern — which only the garbage collector can
// free. Such a payload declares its references, and the class then takes
// part in garbage collection with no more code:
//
//   struct Holder {
//     Ref callable;
//     template <class Visit> int visit_references(Visit&& visit) { return visit(callable); }
//   };
//
// `visit` accepts a `Ref&` or a `ForeignRef&` and returns non-zero to stop;
// for several references, `return visit_each(visit, a, b);`.
// The toolkit supplies tp_traverse (which reports each reference) and
// tp_clear (which drops them: a Ref is emptied, a ForeignRef let go). A
// ForeignRef is reported only while this object is its sole holder: the
// collector subtracts what it is told from the object's reference count, and
// a reference shared with other holders is not this object's to report.
#pragma once

#include <Python.h>

#include <concepts>
#include <initializer_list>
#include <new>
#include <utility>

#include "py/toolkit/gil.hpp"
#include "py/toolkit/ref.hpp"
#include "util/foreign_ref.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {

template <class Payload>
struct Boxed {
  PyObject_HEAD Payload value;
};

template <class Payload>
Payload& payload(PyObject* self) noexcept {
  return reinterpret_cast<Boxed<Payload>*>(self)->value;
}

// A payload that declares the Python references it holds.
template <class Payload>
concept HoldsReferences = requires(Payload& p) {
  {
    p.visit_references([](auto&) { return 0; })
  } -> std::convertible_to<int>;
};

// Visits each of `refs` in turn, stopping at the first non-zero result.
template <class Visit, class... Refs>
int visit_each(Visit&& visit, Refs&... refs) {
  int result = 0;
  ((result = result != 0 ? result : visit(refs)), ...);
  return result;
}

// A new instance of `type` that takes over `value`; null with MemoryError.
template <class Payload>
PyObject* box(PyTypeObject* type, Payload&& value) noexcept {
  using Held = std::decay_t<Payload>;
  static_assert(std::is_nothrow_move_constructible_v<Held>);
  PyObject* self;
  if constexpr (HoldsReferences<Held>) {
    self = reinterpret_cast<PyObject*>(PyObject_GC_New(Boxed<Held>, type));
    if (self == nullptr) return nullptr;
  } else {
    // Not collected and not subclassable: the plain allocation that
    // PyType_GenericAlloc would make, without its generic path, since
    // handles are made once per cell read.
    self = static_cast<PyObject*>(PyObject_Malloc(sizeof(Boxed<Held>)));
    if (self == nullptr) return PyErr_NoMemory();
    PyObject_Init(self, type);
  }
  new (&payload<Held>(self)) Held(std::forward<Payload>(value));
  if constexpr (HoldsReferences<Held>) PyObject_GC_Track(self);
  return self;
}

// tp_dealloc of a boxed class (heap types own a reference to their type).
template <class Payload>
void box_dealloc(PyObject* self) noexcept {
  LockHeld held;  // the payload may drop Python references
  PyTypeObject* type = Py_TYPE(self);
  if constexpr (HoldsReferences<Payload>) {
    PyObject_GC_UnTrack(self);
    payload<Payload>(self).~Payload();
    PyObject_GC_Del(self);
  } else {
    payload<Payload>(self).~Payload();
    PyObject_Free(self);
  }
  Py_DECREF(type);
}

// tp_traverse and tp_clear of a payload that declares its references.
template <HoldsReferences Payload>
int box_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  return payload<Payload>(self).visit_references([&](auto& ref) -> int {
    using Held = std::remove_cvref_t<decltype(ref)>;
    if constexpr (std::same_as<Held, Ref>) {
      Py_VISIT(ref.get());
    } else {
      static_assert(std::same_as<Held, ForeignRef>);
      if (ref && ref.use_count() == 1) Py_VISIT(static_cast<PyObject*>(ref->get()));
    }
    return 0;
  });
}

template <HoldsReferences Payload>
int box_clear(PyObject* self) noexcept {
  LockHeld held;
  payload<Payload>(self).visit_references([](auto& ref) -> int {
    // Dropping a reference can run Python code that reaches this object
    // again; the slot is emptied before the reference goes.
    auto dropped = std::exchange(ref, {});
    return 0;
  });
  return 0;
}

// Creates the class `name` with instances holding a Payload, marks it as
// belonging to the package ("pyvorlan") and adds it to the module under its
// bare name. `slots` need not list tp_dealloc, nor tp_traverse and tp_clear
// for a payload that declares its references. Returns a borrowed pointer
// (the module keeps the class alive) or null.
template <class Payload>
PyTypeObject* add_boxed_class(PyObject* module, const char* name,
                              std::initializer_list<PyType_Slot> slots);

// The same for a class with a deallocator of its own (in `slots`).
PyTypeObject* add_class(PyObject* module, const char* name, int basic_size, unsigned flags,
                        Vec<PyType_Slot> slots);

template <class Payload>
PyTypeObject* add_boxed_class(PyObject* module, const char* name,
                              std::initializer_list<PyType_Slot> slots) {
  Vec<PyType_Slot> all(slots);
  unsigned flags = 0;
  all.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&box_dealloc<Payload>)});
  if constexpr (HoldsReferences<Payload>) {
    flags |= Py_TPFLAGS_HAVE_GC;
    all.push_back({Py_tp_traverse, reinterpret_cast<void*>(&box_traverse<Payload>)});
    all.push_back({Py_tp_clear, reinterpret_cast<void*>(&box_clear<Payload>)});
  }
  return add_class(module, name, static_cast<int>(sizeof(Boxed<Payload>)), flags, std::move(all));
}

// tp_new of classes that Python cannot instantiate directly: raises
// TypeError "No constructor defined for <name>".
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// Stores a class attribute on a class created immutable.
bool set_class_attribute(PyTypeObject* type, const char* name, PyObject* value);

// True when `object` is an instance of `type`.
inline bool is_instance(PyObject* object, PyTypeObject* type) {
  return Py_TYPE(object) == type || PyType_IsSubtype(Py_TYPE(object), type);
}

}  // namespace pyvorlan::py
