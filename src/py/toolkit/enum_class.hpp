// Enumeration classes: one implementation serves every enumeration of the
// module.
//
// An enumeration is declared as an EnumDef (class name, member names in
// value order, optional docstring). Its members are created once, with the
// class, as class attributes; each has the integer value of its position.
// Members convert with int(), print as "Class.MEMBER", compare equal to
// members of the same class with the same value and to ints (anything with
// __index__), and to nothing else; they are not hashable and the class has
// no constructor.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <optional>
#include <span>

namespace pyvorlan::py {

struct EnumDef {
  const char* name;
  std::span<const char* const> members;
  const char* doc = nullptr;
  PyTypeObject* type = nullptr;  // set by add_enum_class
};

// Creates the class and its members and adds the class to the module.
bool add_enum_class(PyObject* module, EnumDef& def);

// A new object equal to the member with `value`.
PyObject* enum_value(const EnumDef& def, int value);

// The value of `object` when it is a member of `def`'s class; otherwise
// raises TypeError naming `param` and returns nullopt.
std::optional<int> enum_argument(const EnumDef& def, PyObject* object, const char* param);

}  // namespace pyvorlan::py
