#include "py/toolkit/value_class.hpp"

#include <string_view>

#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/equality.hpp"
#include "util/memory.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {
namespace {

struct ValueObject {
  const ValueDef* def;
  ValueFields fields;
};

const ValueObject& value(PyObject* self) {
  return payload<ValueObject>(self);
}

PyObject* value_get(PyObject* self, void* closure) {
  return PyLong_FromUnsignedLong(value(self).fields[reinterpret_cast<std::uintptr_t>(closure)]);
}

bool fields_equal(PyObject* a, PyObject* b) {
  return value(a).fields == value(b).fields;
}

PyObject* value_repr(PyObject* self) {
  const ValueObject& v = value(self);
  String text;
  for (const char* p = v.def->repr_template; *p != '\0'; ++p) {
    if (p[0] == '{' && p[1] >= '0' && p[1] <= '3' && p[2] == '}') {
      text.append(message(v.fields[p[1] - '0']));
      p += 2;
    } else {
      text.push_back(*p);
    }
  }
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Constructible classes share one tp_new; it finds the class's def here.
std::array<const ValueDef*, 8> registry{};

const ValueDef* def_of(PyTypeObject* type) {
  for (const ValueDef* def : registry) {
    if (def != nullptr && def->type == type) return def;
  }
  return nullptr;
}

PyObject* value_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  const ValueDef* def = def_of(type);
  if (def == nullptr) return no_constructor(type, args, kwargs);
  Signature sig(def->name, {});
  sig.count = sig.required = sig.positional = static_cast<int>(def->field_count());
  for (int i = 0; i < sig.count; ++i) sig.names[i] = def->fields[i];
  PyObject* slots[Signature::kMaxParams] = {};
  if (!bind_tuple_arguments(sig, args, kwargs, slots)) return nullptr;
  ValueObject object{def, {}};
  for (int i = 0; i < sig.count; ++i) {
    std::uint64_t field = 0;
    if (!bounded_index(slots[i], sig.names[i], def->field_max, field)) return nullptr;
    object.fields[i] = static_cast<std::uint32_t>(field);
  }
  return box(type, std::move(object));
}

}  // namespace

bool add_value_class(PyObject* module, ValueDef& def) {
  const std::size_t count = def.field_count();
  for (std::size_t i = 0; i < count; ++i) {
    def.getters[i] = PyGetSetDef{def.fields[i], &value_get, nullptr, nullptr,
                                 reinterpret_cast<void*>(static_cast<std::uintptr_t>(i))};
  }
  Vec<PyType_Slot> slots = {
      {Py_tp_new, reinterpret_cast<void*>(def.constructible ? &value_new : &no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&box_dealloc<ValueObject>)},
      {Py_tp_repr, reinterpret_cast<void*>(&value_repr)},
      {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
      {Py_tp_richcompare, reinterpret_cast<void*>(&value_richcompare<&fields_equal>)},
      {Py_tp_getset, def.getters.data()},
  };
  if (def.methods != nullptr) slots.push_back({Py_tp_methods, def.methods});
  if (def.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(def.doc)});
  slots.push_back({0, nullptr});
  PyType_Spec spec = {def.name, boxed_size<ValueObject>(), 0,
                      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots.data()};
  def.type = add_class(module, &spec);
  if (def.type == nullptr) return false;
  for (const ValueDef*& entry : registry) {
    if (entry == nullptr || entry == &def) {
      entry = &def;
      return true;
    }
  }
  PyErr_SetString(PyExc_SystemError, "too many value classes");
  return false;
}

PyObject* make_value(const ValueDef& def, std::initializer_list<std::uint32_t> fields) {
  ValueObject object{&def, {}};
  std::size_t i = 0;
  for (std::uint32_t field : fields) object.fields[i++] = field;
  return box(def.type, std::move(object));
}

const ValueFields& value_fields(PyObject* self) {
  return value(self).fields;
}

}  // namespace pyvorlan::py
