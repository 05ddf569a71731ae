// Small immutable value classes with unsigned integer fields (positions,
// boxes, colours): one implementation serves them all.
//
// A class is declared as a ValueDef: its name, field names and a repr
// template with "{0}".."{3}" standing for the fields; a class Python may
// construct also brings its constructor (made with `constructor<>`, one
// parameter per field) and the class docstring of its signature. Instances
// have one getter per field and follow the equality rule of value classes
// (equality.hpp); they are not hashable.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <initializer_list>

namespace pyvorlan::py {

struct ValueDef {
  static constexpr std::size_t kMaxFields = 4;

  const char* name;
  std::array<const char*, kMaxFields> fields;
  const char* repr_template;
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

// Creates the class and adds it to the module. Without a constructor,
// calling the class raises "No constructor defined for <name>".
bool add_value_class(PyObject* module, ValueDef& def, newfunc constructor = nullptr,
                     const char* doc = nullptr);

// A new instance of `def`'s class with the given field values.
PyObject* make_value(const ValueDef& def, std::initializer_list<std::uint32_t> fields);

// The fields of an instance of a value class.
const ValueFields& value_fields(PyObject* self);

}  // namespace pyvorlan::py
