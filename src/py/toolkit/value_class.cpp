/*
 * Gives every value class the same Python behaviour, driven by its ValueDef: each instance boxes a
 * ValueObject that pairs the def with up to four unsigned fields. add_value_class adds per-field
 * getters, repr, equality and an unhashable hash to the new type and stores the type in def.type,
 * which make_value needs before it can create instances.
 */
#include "py/toolkit/value_class.hpp"

#include <utility>

#include "py/toolkit/boxed.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/equality.hpp"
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

template <std::size_t I>
PyObject* value_field(PyObject* self) {
  return PyLong_FromUnsignedLong(value(self).fields[I]);
}

// Expands to one getter per index from 0 to kMaxFields-1, each reading field I; a class with fewer
// fields uses only the first ones.
template <std::size_t... I>
std::array<getter, ValueDef::kMaxFields> field_getters(std::index_sequence<I...>) {
  return {property<&value_field<I>>(nullptr).get...};
}

bool fields_equal(PyObject* a, PyObject* b) {
  return value(a).fields == value(b).fields;
}

PyObject* value_repr(PyObject* self) {
  const ValueObject& v = value(self);
  String text;
  for (const char* p = v.def->repr_template; *p != '\0'; ++p) {
    // A '{', a digit 0 to 3 and a '}' become that field's text, so "({0}, {1})" with fields 3 and
    // 7 gives "(3, 7)". Other braces are copied as they are, and a '{' at the end fails the digit
    // check before p[2] is read.
    if (p[0] == '{' && p[1] >= '0' && p[1] <= '3' && p[2] == '}') {
      text.append(message(v.fields[p[1] - '0']));
      p += 2;
    } else {
      text.push_back(*p);
    }
  }
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

}  // namespace

bool add_value_class(PyObject* module, ValueDef& def, newfunc constructor, const char* doc) {
  const std::size_t count = def.field_count();
  const std::array<getter, ValueDef::kMaxFields> getters =
      field_getters(std::make_index_sequence<ValueDef::kMaxFields>());
  // Only the named fields get entries. The rest of def.getters stays zeroed, and its extra slot
  // keeps a terminating entry even when all four fields are named.
  for (std::size_t i = 0; i < count; ++i) {
    def.getters[i] = PyGetSetDef{def.fields[i], getters[i], nullptr, nullptr, nullptr};
  }
  def.type = add_boxed_class<ValueObject>(
      module, def.name,
      {
          {Py_tp_new,
           reinterpret_cast<void*>(constructor != nullptr ? constructor : &no_constructor)},
          {Py_tp_repr, slot<&value_repr>()},
          {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
          {Py_tp_richcompare, slot<&value_richcompare<&fields_equal>>()},
          {Py_tp_getset, def.getters.data()},
          {Py_tp_methods, def.methods},
          {Py_tp_doc, const_cast<char*>(doc)},
      });
  return def.type != nullptr;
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
