// Conversions of core values to Python objects (new references; null with a
// Python error set on failure).
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "py/toolkit/ref.hpp"
#include "util/shared_str.hpp"
#include "util/utf8.hpp"

namespace pyvorlan::py {

// A new str of `text`, which the caller knows to be ASCII: copied straight
// in, without the general decoder's path.
inline PyObject* ascii_to_python(std::string_view text) {
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
  if (str != nullptr) std::memcpy(PyUnicode_DATA(str), text.data(), text.size());
  return str;
}

inline PyObject* to_python(std::string_view text) {
  // Cell texts are mostly short ASCII: those take the direct copy.
  if (text.size() <= 64 && utf8::is_ascii(text)) return ascii_to_python(text);
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}
inline PyObject* to_python(const SharedStr& text) {
  return to_python(text.view());
}
inline PyObject* to_python(std::uint64_t number) {
  return PyLong_FromUnsignedLongLong(number);
}
inline PyObject* to_python(std::uint32_t number) {
  return PyLong_FromUnsignedLong(number);
}
inline PyObject* to_python(bool flag) {
  return PyBool_FromLong(flag);
}

// The UTF-8 text of a str; null data (with a Python error) when the str
// holds lone surrogates. Pure-ASCII strs, the common case, are read in place.
inline std::string_view utf8_of(PyObject* str) {
  if (PyUnicode_IS_COMPACT_ASCII(str)) {
    return {static_cast<const char*>(PyUnicode_DATA(str)),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(str))};
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  return {data, data == nullptr ? 0 : static_cast<std::size_t>(size)};
}

// A new list of `count` items made by `make(i)` (each a new reference).
template <class Make>
PyObject* make_list(std::size_t count, Make&& make) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* item = make(i);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

}  // namespace pyvorlan::py
