#include "py/toolkit/boxed.hpp"

#include <cstring>

#include "py/toolkit/ref.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {

PyTypeObject* add_class(PyObject* module, const char* name, int basic_size, unsigned flags,
                        Vec<PyType_Slot> slots) {
  slots.push_back({0, nullptr});
  // Created under its dotted name, so that Python records the package as its
  // __module__ (a bare name draws a DeprecationWarning at import); the type
  // then goes by its bare name, as messages and tp_name readers expect.
  const String dotted = message("pyvorlan.", name);
  PyType_Spec spec = {dotted.c_str(), basic_size, 0,
                      static_cast<unsigned>(Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | flags),
                      slots.data()};
  Ref type = Ref::steal(PyType_FromModuleAndSpec(module, &spec, nullptr));
  if (!type) return nullptr;
  PyTypeObject* type_object = reinterpret_cast<PyTypeObject*>(type.get());
  // tp_name points into the copy of the name that the type owns; the bare
  // name is its tail.
  type_object->tp_name = std::strrchr(type_object->tp_name, '.') + 1;
  if (PyModule_AddObjectRef(module, name, type.get()) < 0) return nullptr;
  return type_object;
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", type->tp_name);
  return nullptr;
}

bool set_class_attribute(PyTypeObject* type, const char* name, PyObject* value) {
  // The classes are immutable to Python code; their own set-up writes the
  // dictionary directly and then tells the type its attributes changed.
  if (PyDict_SetItemString(type->tp_dict, name, value) < 0) return false;
  PyType_Modified(type);
  return true;
}

}  // namespace pyvorlan::py
