#include "py/toolkit/boxed.hpp"

#include "py/toolkit/ref.hpp"
#include "util/message.hpp"

#include <cstring>

namespace pyvorlan::py {

PyTypeObject* add_class(PyObject* module, PyType_Spec* spec) {
  // Created under its dotted name, so that Python records the package as its
  // __module__ (a bare name draws a DeprecationWarning at import); the type
  // then goes by its bare name, as messages and tp_name readers expect.
  const String dotted = message("pyvorlan.", spec->name);
  PyType_Spec dotted_spec = *spec;
  dotted_spec.name = dotted.c_str();
  Ref type = Ref::steal(PyType_FromModuleAndSpec(module, &dotted_spec, nullptr));
  if (!type) return nullptr;
  PyTypeObject* type_object = reinterpret_cast<PyTypeObject*>(type.get());
  // tp_name points into the copy of the name that the type owns; the bare
  // name is its tail.
  type_object->tp_name = std::strrchr(type_object->tp_name, '.') + 1;
  if (PyModule_AddObjectRef(module, spec->name, type.get()) < 0) return nullptr;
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
