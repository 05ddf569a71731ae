// The edge between core failures and Python exceptions.
//
// A CoreErr message becomes a RuntimeError carrying exactly the text; a
// carried exception is raised again as the very same object; a request too
// large for memory becomes a MemoryError with its message; a failed file
// operation becomes the OSError subclass its error number stands for. A
// broken invariant is raised as the internal-failure class, which derives
// from BaseException so that `except Exception` does not swallow it. C++
// exceptions (out of memory, above all) never cross into the interpreter:
// `guarded` turns them into Python errors.
#pragma once

#include <Python.h>

#include <concepts>
#include <new>
#include <string_view>
#include <type_traits>

#include "util/core_err.hpp"

namespace pyvorlan::py {

// Creates the internal-failure class once, at module initialisation.
bool init_internal_failure();

// Sets the Python error for `err`; always returns null for `return raise(...)`.
PyObject* raise(const CoreErr& err);

// The same, with `filename` (a str) recorded on an OSError.
PyObject* raise_file_error(const CoreErr& err, PyObject* filename);

// Raises `type` with the int `value` as its single argument; returns null.
// When the int cannot be made, the MemoryError stands instead.
template <std::integral N>
PyObject* raise_with_int(PyObject* type, N value) {
  PyObject* number = std::is_signed_v<N> ? PyLong_FromLongLong(static_cast<long long>(value))
                                         : PyLong_FromUnsignedLongLong(value);
  if (number == nullptr) return nullptr;
  PyErr_SetObject(type, number);
  Py_DECREF(number);
  return nullptr;
}

// Raises the internal-failure exception with `text`; returns null.
PyObject* raise_internal_failure(std::string_view text);

// Raises `type` with a message built from UTF-8 text; returns null.
PyObject* raise_text(PyObject* type, std::string_view text);

// Runs `body` (which returns a PyObject* or an int status) and converts any
// C++ exception that escapes it into a Python error.
template <class Body>
auto guarded(Body&& body) noexcept -> decltype(body()) {
  using Out = decltype(body());
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal_failure(e.what());
  } catch (...) {
    raise_internal_failure("unknown C++ exception");
  }
  if constexpr (std::is_pointer_v<Out>) {
    return nullptr;
  } else {
    return Out(-1);
  }
}

// True when `result` holds a value; otherwise raises its error.
template <class T>
bool succeeded(const Result<T>& result) {
  if (result) return true;
  raise(result.error());
  return false;
}

}  // namespace pyvorlan::py
