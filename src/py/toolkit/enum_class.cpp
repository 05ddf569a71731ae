/*
 * Builds each enumeration as a boxed class whose instances carry an EnumMember payload: a pointer
 * back to its EnumDef and the integer value. add_enum_class must run first: it stores the new type
 * in def.type, which enum_value boxes into and enum_argument checks against, and then creates one
 * member per name. Every member keeps a pointer to its EnumDef, so the def must outlive the class.
 * The slots go through slot<>, so they run under the entry wrapper.
 */
#include "py/toolkit/enum_class.hpp"

#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/ref.hpp"

namespace pyvorlan::py {
namespace {

struct EnumMember {
  const EnumDef* def;
  int value;
};

const EnumMember& member(PyObject* self) {
  return payload<EnumMember>(self);
}

PyObject* enum_repr(PyObject* self) {
  const EnumMember& m = member(self);
  // The value indexes the member names, so it must lie in [0, members.size()); for example, class
  // "Color" with members {"RED", "GREEN"} and value 1 prints "Color.GREEN".
  return PyUnicode_FromFormat("%s.%s", m.def->name, m.def->members[m.value]);
}

PyObject* enum_int(PyObject* self) {
  return PyLong_FromLong(member(self).value);
}

PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  // For the same class only the values are compared; both payloads point at the same EnumDef.
  if (Py_TYPE(other) == Py_TYPE(self)) {
    const bool equal = member(self).value == member(other).value;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
  }
  // Members of other enumerations have no __index__, so they land below.
  if (!PyIndex_Check(other)) Py_RETURN_NOTIMPLEMENTED;
  // Both sides become Python ints and the comparison is left to int; for example, a member of
  // value 2 against the int 2 gives `==` True.
  Ref number = Ref::steal(PyNumber_Index(other));
  if (!number) return nullptr;
  Ref mine = Ref::steal(PyLong_FromLong(member(self).value));
  if (!mine) return nullptr;
  return PyObject_RichCompare(mine.get(), number.get(), op);
}

}  // namespace

bool add_enum_class(PyObject* module, EnumDef& def) {
  // tp_hash is PyObject_HashNotImplemented, so members are unhashable, and tp_new refuses
  // construction.
  def.type = add_boxed_class<EnumMember>(
      module, def.name,
      {
          {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
          {Py_tp_repr, slot<&enum_repr>()},
          {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
          {Py_tp_richcompare, slot<&enum_richcompare>()},
          {Py_nb_int, slot<&enum_int>()},
          {Py_tp_doc, const_cast<char*>(def.doc)},
      });
  if (def.type == nullptr) return false;
  // The member at position i gets the value i, which is also how enum_repr finds its name.
  for (std::size_t i = 0; i < def.members.size(); ++i) {
    Ref value = Ref::steal(enum_value(def, static_cast<int>(i)));
    if (!value || !set_class_attribute(def.type, def.members[i], value.get())) return false;
  }
  return true;
}

PyObject* enum_value(const EnumDef& def, int value) {
  return box(def.type, EnumMember{&def, value});
}

std::optional<int> enum_argument(const EnumDef& def, PyObject* object, const char* param) {
  // This is an exact type test, so an int with a member's value is refused here even though it
  // compares equal.
  if (Py_TYPE(object) != def.type) {
    raise_argument_type(param, def.name, object);
    return std::nullopt;
  }
  return member(object).value;
}

}  // namespace pyvorlan::py
