#include "py/toolkit/boxed.hpp"

#include "py/toolkit/ref.hpp"

namespace pyvorlan::py {

PyTypeObject* add_class(PyObject* module, PyType_Spec* spec) {
  Ref type = Ref::steal(PyType_FromModuleAndSpec(module, spec, nullptr));
  if (!type) return nullptr;
  PyTypeObject* type_object = reinterpret_cast<PyTypeObject*>(type.get());
  Ref package = Ref::steal(PyUnicode_FromString("pyvorlan"));
  if (!package || !set_class_attribute(type_object, "__module__", package.get())) return nullptr;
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
