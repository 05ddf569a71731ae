// Argument parsing for fastcall methods.
//
// A method declares its parameters once as a Signature; `parse` binds the
// positional and keyword arguments to them and runs one converter per
// parameter. Every failure is a TypeError or OverflowError whose message
// names the parameter, in the same words for every method:
//
//   static constexpr Signature kCell{"cell", {"row", "col"}};
//   auto args = parse<arg::Index, arg::Index>(kCell, argv, argc, kwnames);
//   if (!args) return nullptr;
//   auto [row, col] = *args;
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <tuple>

#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan::py {

struct Signature {
  static constexpr std::size_t kMaxParams = 8;

  // `required`: how many leading parameters must be given (default: all).
  // `positional`: how many leading parameters may be given by position (the
  // rest are keyword-only; default: all).
  constexpr Signature(const char* function, std::initializer_list<const char*> params,
                      int required = -1, int positional = -1)
      : function(function), count(static_cast<int>(params.size())) {
    int i = 0;
    for (const char* name : params) names[i++] = name;
    this->required = required < 0 ? count : required;
    this->positional = positional < 0 ? count : positional;
  }

  const char* function;
  std::array<const char*, kMaxParams> names{};
  int count;
  int required;
  int positional;
};

// Binds the call's arguments to the signature's slots (borrowed references;
// null for a parameter not given). Raises TypeError and returns false for a
// wrong count, an unknown keyword or a parameter given twice.
bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots);

// The same for a classic call (tp_new): a tuple and an optional dict.
bool bind_tuple_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots);

// A non-negative int up to `max`, for converters whose bound is known only
// at run time.
bool bounded_index(PyObject* object, const char* param, std::uint64_t max, std::uint64_t& out);

// Raises TypeError "<function>() takes no arguments" unless the call has none.
bool expect_no_arguments(const char* function, Py_ssize_t nargs, PyObject* kwnames);

// Converters: each has a `type` and `convert(object, param, out)` that returns
// false with a Python error set. `object` is never null when convert runs;
// an absent optional parameter is handled by Optional/OrNone.
namespace arg {

// A non-negative int (OverflowError when negative or above 2**64 - 1).
struct Index {
  using type = std::uint64_t;
  static bool convert(PyObject* object, const char* param, type& out);
};

// A non-negative int up to `Max` (OverflowError beyond).
template <std::uint64_t Max>
struct Bounded {
  using type = std::uint64_t;
  static bool convert(PyObject* object, const char* param, type& out);
};
using Byte = Bounded<255>;

// Any int that fits in 64 signed bits.
struct Int64 {
  using type = std::int64_t;
  static bool convert(PyObject* object, const char* param, type& out);
};

// Anything Python converts to float.
struct Float {
  using type = double;
  static bool convert(PyObject* object, const char* param, type& out);
};

// Only True or False.
struct Flag {
  using type = bool;
  static bool convert(PyObject* object, const char* param, type& out);
};

// A str, as a UTF-8 view valid while the argument lives (the call's duration).
struct TextView {
  using type = std::string_view;
  static bool convert(PyObject* object, const char* param, type& out);
};

// A str, copied into a shared text.
struct Text {
  using type = SharedStr;
  static bool convert(PyObject* object, const char* param, type& out);
};

// Any sequence of str; a bare str is refused.
struct TextList {
  using type = Vec<SharedStr>;
  static bool convert(PyObject* object, const char* param, type& out);
};

// The object itself, borrowed.
struct Object {
  using type = PyObject*;
  static bool convert(PyObject* object, const char*, type& out) {
    out = object;
    return true;
  }
};

// An absent parameter gives nullopt; a given one is converted (None included).
template <class Conv>
struct Optional {
  using type = std::optional<typename Conv::type>;
};

// An absent parameter or None gives nullopt.
template <class Conv>
struct OrNone {
  using type = std::optional<typename Conv::type>;
};

}  // namespace arg

// Shared conversion entry: handles the absent slot for Optional/OrNone.
template <class Conv>
struct Converter {
  static bool run(PyObject* slot, const char* param, typename Conv::type& out) {
    return Conv::convert(slot, param, out);
  }
};
template <class Conv>
struct Converter<arg::Optional<Conv>> {
  static bool run(PyObject* slot, const char* param, std::optional<typename Conv::type>& out) {
    if (slot == nullptr) return true;
    out.emplace();
    return Conv::convert(slot, param, *out);
  }
};
template <class Conv>
struct Converter<arg::OrNone<Conv>> {
  static bool run(PyObject* slot, const char* param, std::optional<typename Conv::type>& out) {
    if (slot == nullptr || slot == Py_None) return true;
    out.emplace();
    return Conv::convert(slot, param, *out);
  }
};

// Runs the converters over bound slots.
template <class... Convs>
std::optional<std::tuple<typename Convs::type...>> convert_slots(const Signature& sig,
                                                                 PyObject* const* slots) {
  static_assert(sizeof...(Convs) <= Signature::kMaxParams);
  std::tuple<typename Convs::type...> values;
  bool ok = true;
  std::size_t index = 0;
  std::apply(
      [&](auto&... value) {
        ((ok = ok && Converter<Convs>::run(slots[index], sig.names[index], value), ++index), ...);
      },
      values);
  if (!ok) return std::nullopt;
  return values;
}

template <class... Convs>
std::optional<std::tuple<typename Convs::type...>> parse(const Signature& sig,
                                                         PyObject* const* args, Py_ssize_t nargs,
                                                         PyObject* kwnames) {
  PyObject* slots[Signature::kMaxParams] = {};
  if (!bind_arguments(sig, args, nargs, kwnames, slots)) return std::nullopt;
  return convert_slots<Convs...>(sig, slots);
}

// The same for a classic call (a constructor's tp_new): a tuple and a dict.
template <class... Convs>
std::optional<std::tuple<typename Convs::type...>> parse_new(const Signature& sig, PyObject* args,
                                                             PyObject* kwargs) {
  PyObject* slots[Signature::kMaxParams] = {};
  if (!bind_tuple_arguments(sig, args, kwargs, slots)) return std::nullopt;
  return convert_slots<Convs...>(sig, slots);
}

// Helpers for the converters and for setters, which convert one value.
PyObject* raise_argument_type(const char* param, const char* expected, PyObject* got);
// Raises AttributeError "can't delete attribute" when a setter gets null.
bool refuse_delete(PyObject* value);

}  // namespace pyvorlan::py
