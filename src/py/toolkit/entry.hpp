// The one way into the module from Python.
//
// Every method, function, constructor, property and type slot is an
// implementation wrapped by one of the templates below. The wrapper
//   * marks the thread as holding the interpreter lock (gil.hpp) and
//     releases Python references other threads dropped meanwhile;
//   * binds and converts the arguments by the declared signature (args.hpp),
//     so the implementation receives checked C++ values;
//   * turns any C++ exception that escapes, std::bad_alloc above all, into a
//     Python exception: nothing thrown ever reaches the interpreter.
// Method tables are built from the same declarations, with the text
// signature generated from the parameter names:
//
//   constexpr auto kCell = signature("cell", param<arg::Index>("row"), param<arg::Index>("col"));
//   PyObject* cell(PyObject* self, std::uint64_t row, std::uint64_t col);
//   ... method<kCell, &cell>() ...   // "cell($self, row, col)\n--\n\n"
#pragma once

#include <Python.h>

#include <tuple>
#include <type_traits>
#include <utility>

#include "py/toolkit/args.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/gil.hpp"

namespace pyvorlan::py {

// Runs `body` as an entry from Python: lock marked as held, deferred
// releases drained, C++ exceptions converted.
template <class Body>
auto enter(Body&& body) noexcept -> decltype(body()) {
  LockHeld held;
  drain_deferred_releases();
  return guarded(std::forward<Body>(body));
}

// How a text signature presents the callable.
enum class Callable { method, static_method, function, type };

// The docstring "name(params)\n--\n\n" + `doc` for `sig` (with "$self, "
// first for a method); Python derives __text_signature__ from its first
// line. The text lives as long as the process.
const char* signature_doc(const SignatureInfo& sig, Callable callable, const char* doc);

namespace detail {

template <const auto& Sig, auto Impl, bool WithSelf>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) noexcept {
  return enter([&]() -> PyObject* {
    auto values = parse(Sig, args, nargs, kwnames);
    if (!values) return nullptr;
    return std::apply(
        [&](auto&... value) -> PyObject* {
          if constexpr (WithSelf) {
            return Impl(self, std::move(value)...);
          } else {
            return Impl(std::move(value)...);
          }
        },
        *values);
  });
}

template <auto Impl>
PyObject* noargs(PyObject* self, PyObject*) noexcept {
  return enter([&] { return Impl(self); });
}

template <const auto& Sig, auto Impl, bool WithSelf>
PyMethodDef method_def(Callable callable, int flags, const char* doc) {
  const char* text = signature_doc(Sig, callable, doc);
  if constexpr (WithSelf && Sig.count == 0) {
    return {Sig.function, reinterpret_cast<PyCFunction>(&noargs<Impl>), METH_NOARGS | flags, text};
  } else {
    return {
        Sig.function,
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall<Sig, Impl, WithSelf>)),
        METH_FASTCALL | METH_KEYWORDS | flags, text};
  }
}

template <auto Impl>
struct Slot;
template <class R, class... A, R (*Impl)(A...)>
struct Slot<Impl> {
  static R call(A... args) noexcept {
    return enter([&] { return Impl(args...); });
  }
};

template <auto Get>
PyObject* get(PyObject* self, void*) noexcept {
  return enter([&] { return Get(self); });
}

template <class Conv>
struct ParamConverter;
template <class Conv>
struct ParamConverter<Param<Conv>> {
  using type = typename Conv::type;
  static bool convert(PyObject* value, const char* name, type& out) {
    return Conv::convert(value, name, out);
  }
};

template <const auto& P, auto Set>
int set(PyObject* self, PyObject* value, void*) noexcept {
  return enter([&]() -> int {
    if (refuse_delete(value)) return -1;
    using Conv = ParamConverter<std::remove_cvref_t<decltype(P)>>;
    typename Conv::type converted{};
    if (!Conv::convert(value, P.info.name, converted)) return -1;
    return Set(self, std::move(converted)) ? 0 : -1;
  });
}

}  // namespace detail

// An instance method: `Impl(self, values...)` returns a new reference or
// null with a Python error.
template <const auto& Sig, auto Impl>
PyMethodDef method(const char* doc = nullptr) {
  return detail::method_def<Sig, Impl, true>(Callable::method, 0, doc);
}

// A static method: `Impl(values...)`.
template <const auto& Sig, auto Impl>
PyMethodDef static_method(const char* doc = nullptr) {
  return detail::method_def<Sig, Impl, false>(Callable::static_method, METH_STATIC, doc);
}

// A module function: `Impl(values...)`.
template <const auto& Sig, auto Impl>
PyMethodDef function(const char* doc = nullptr) {
  return detail::method_def<Sig, Impl, false>(Callable::function, 0, doc);
}

// tp_new of a class Python constructs: `Impl(type, values...)`.
template <const auto& Sig, auto Impl>
PyObject* constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return enter([&]() -> PyObject* {
    auto values = parse_tuple(Sig, args, kwargs);
    if (!values) return nullptr;
    return std::apply([&](auto&... value) { return Impl(type, std::move(value)...); }, *values);
  });
}

// The class docstring "Name(params)\n--\n\n" + `doc` for a constructor's
// signature.
template <const auto& Sig>
const char* class_doc(const char* doc = nullptr) {
  return signature_doc(Sig, Callable::type, doc);
}

// Any type slot (tp_repr, sq_contains, mp_subscript, ...) entered through
// the wrapper; `Impl` has the slot's own signature.
template <auto Impl>
void* slot() {
  return reinterpret_cast<void*>(&detail::Slot<Impl>::call);
}

// A read-only property: `Get(self)`.
template <auto Get>
PyGetSetDef property(const char* name) {
  return {name, &detail::get<Get>, nullptr, nullptr, nullptr};
}

// A property with a setter: `Set(self, converted)` returns false with a
// Python error. The value is converted as the parameter `P` (whose name
// appears in conversion errors); deleting the property raises
// AttributeError "can't delete attribute".
template <auto Get, const auto& P, auto Set>
PyGetSetDef property(const char* name) {
  return {name, &detail::get<Get>, &detail::set<P, Set>, nullptr, nullptr};
}

}  // namespace pyvorlan::py
