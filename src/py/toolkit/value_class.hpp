// Small immutable value classes with unsigned integer fields (positions,
// boxes, colours): one implementation serves them all.
//
// A class is declared as a ValueDef: its name, docstring, field names, the
// largest value a field may hold, a repr template with "{0}".."{3}" standing
// for the fields, and whether Python may construct it (with one argument per
// field, in order). Instances have one getter per field and follow the
// equality rule of value classes (equality.hpp); they are not hashable.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <initializer_list>

namespace pyvorlan::py {

struct ValueDef {
  static constexpr std::size_t kMaxFields = 4;

  const char* name;
  const char* doc;  // "Name(sig)\n--\n\n" for a text signature, or null
  std::array<const char*, kMaxFields> fields;
  std::uint64_t field_max;
  const char* repr_template;
  bool constructible;
  PyMethodDef* methods = nullptr;  // extra methods, or null

  PyTypeObject* type = nullptr;  // set by add_value_class
  std::array<PyGetSetDef, kMaxFields + 1> getters{};

  std::size_t field_count() const {
    std::size_t n = 0;
    while (n < kMaxFields && fields[n] != nullptr) ++n;
    return n;
  }
};

using ValueFields = std::array<std::uint32_t, ValueDef::kMaxFields>;

// Creates the class and adds it to the module.
bool add_value_class(PyObject* module, ValueDef& def);

// A new instance of `def`'s class with the given field values.
PyObject* make_value(const ValueDef& def, std::initializer_list<std::uint32_t> fields);

// The fields of an instance of a value class.
const ValueFields& value_fields(PyObject* self);

}  // namespace pyvorlan::py
