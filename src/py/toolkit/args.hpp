// Parameters of Python entry points: declared once, with their converters.
//
// A signature names the function and lists its parameters, each with the
// converter that checks and converts its argument:
//
//   constexpr auto kCell = signature("cell", param<arg::Index>("row"), param<arg::Index>("col"));
//
// The entry wrappers (entry.hpp) bind a call's positional and keyword
// arguments to it, run the converters and hand the converted values to the
// implementation; the text signature Python shows ("cell($self, row, col)")
// is generated from the same declaration, so every name is written once.
// Every failure is a TypeError or OverflowError whose message names the
// parameter, in the same words for every entry point.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan::py {

// ---- declaring parameters ----

enum class ParamKind : std::uint8_t {
  positional,    // by position or keyword
  keyword_only,  // after "*"
  rest,          // "*name": every remaining positional argument
};

// One parameter as the binder and the text signature see it.
struct ParamInfo {
  const char* name = nullptr;
  // The default as the text signature shows it ("None", "\",\"", "..."); null
  // for a required parameter.
  const char* default_text = nullptr;
  ParamKind kind = ParamKind::positional;
};

// A parameter whose argument `Conv` converts.
template <class Conv>
struct Param {
  ParamInfo info;
};

// A required parameter, or an optional one showing `default_text`.
template <class Conv>
constexpr Param<Conv> param(const char* name, const char* default_text = nullptr) {
  return {{name, default_text, ParamKind::positional}};
}
// An optional keyword-only parameter.
template <class Conv>
constexpr Param<Conv> keyword(const char* name, const char* default_text) {
  return {{name, default_text, ParamKind::keyword_only}};
}
// "*name": collects the remaining positional arguments, each converted by
// Conv, into a Vec. Keyword-only parameters may follow it
// ("rec(*providers, cardinality=1)").
template <class Conv>
struct Rest;
template <class Conv>
constexpr Param<Rest<Conv>> rest(const char* name) {
  return {{name, nullptr, ParamKind::rest}};
}

// What the binder needs of a signature, independent of the converters.
struct SignatureInfo {
  static constexpr int kMaxParams = 8;

  const char* function = nullptr;
  std::array<ParamInfo, kMaxParams> params{};
  int count = 0;
  int required = 0;    // leading parameters that must be given
  int positional = 0;  // leading parameters that may be given by position
  bool has_rest = false;
};

template <class... Convs>
struct Signature : SignatureInfo {
  static_assert(sizeof...(Convs) <= kMaxParams);

  constexpr Signature(const char* name, Param<Convs>... declared) {
    function = name;
    const ParamInfo all[] = {declared.info..., ParamInfo{}};
    count = static_cast<int>(sizeof...(Convs));
    bool optional_seen = false;
    for (int i = 0; i < count; ++i) {
      const ParamInfo& p = all[i];
      params[i] = p;
      const bool optional = p.default_text != nullptr;
      switch (p.kind) {
        case ParamKind::positional:
          // A required parameter after an optional one could never be
          // reached by position; refusing it here fails the build.
          if (optional_seen && !optional) invalid_declaration();
          if (positional != i) invalid_declaration();
          ++positional;
          if (!optional) ++required;
          break;
        case ParamKind::keyword_only:
          if (!optional) invalid_declaration();
          break;
        case ParamKind::rest:
          // Only keyword-only parameters may follow "*name": a positional
          // one after it could never be reached by position.
          if (has_rest || positional != i) invalid_declaration();
          has_rest = true;
          break;
      }
      optional_seen = optional_seen || optional;
    }
  }

 private:
  // Not constexpr: reaching it while the signature is built at compile time
  // is a compile error.
  static void invalid_declaration() {}
};

template <class... Convs>
constexpr Signature<Convs...> signature(const char* function, Param<Convs>... params) {
  return Signature<Convs...>(function, params...);
}

// ---- binding a call ----

// A call's arguments laid out by parameter: `slots[i]` is the argument for
// parameter i (borrowed; null when not given), `rest` the arguments a "*name"
// parameter collects.
struct BoundArguments {
  std::array<PyObject*, SignatureInfo::kMaxParams> slots{};
  std::span<PyObject* const> rest;
};

// Binds a fastcall's arguments. Raises TypeError and returns false for a
// wrong count, an unknown keyword or a parameter given twice.
bool bind_arguments(const SignatureInfo& sig, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, BoundArguments& out);

// The same for a classic call (tp_new): a tuple and an optional dict. The
// bound arguments borrow from both, which outlive the call.
bool bind_tuple_arguments(const SignatureInfo& sig, PyObject* args, PyObject* kwargs,
                          Vec<PyObject*>& storage, BoundArguments& out);

// ---- converters ----
//
// Each has a `type` and `convert(object, param, out)` that returns false with
// a Python error set. `object` is never null when convert runs; an absent
// optional parameter is handled by Optional/OrNone.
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

// Any sequence of str; a bare str is refused ("Can't extract `str` to `Vec`").
struct TextList {
  using type = Vec<SharedStr>;
  static bool convert(PyObject* object, const char* param, type& out);
};

// The object itself, borrowed for the call's duration.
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

template <class Conv>
struct Rest {
  using type = Vec<typename Conv::type>;
};

// Runs one parameter's converter on its bound argument.
template <class Conv>
struct Converter {
  static bool run(const BoundArguments& bound, int i, const char* param, typename Conv::type& out) {
    return Conv::convert(bound.slots[i], param, out);
  }
};
template <class Conv>
struct Converter<arg::Optional<Conv>> {
  static bool run(const BoundArguments& bound, int i, const char* param,
                  std::optional<typename Conv::type>& out) {
    if (bound.slots[i] == nullptr) return true;
    out.emplace();
    return Conv::convert(bound.slots[i], param, *out);
  }
};
template <class Conv>
struct Converter<arg::OrNone<Conv>> {
  static bool run(const BoundArguments& bound, int i, const char* param,
                  std::optional<typename Conv::type>& out) {
    if (bound.slots[i] == nullptr || bound.slots[i] == Py_None) return true;
    out.emplace();
    return Conv::convert(bound.slots[i], param, *out);
  }
};
template <class Conv>
struct Converter<Rest<Conv>> {
  static bool run(const BoundArguments& bound, int, const char* param,
                  Vec<typename Conv::type>& out) {
    out.resize(bound.rest.size());
    for (std::size_t k = 0; k < bound.rest.size(); ++k) {
      if (!Conv::convert(bound.rest[k], param, out[k])) return false;
    }
    return true;
  }
};

// The converted values of bound arguments, or nullopt with a Python error.
template <class... Convs>
std::optional<std::tuple<typename Convs::type...>> convert_arguments(const Signature<Convs...>& sig,
                                                                     const BoundArguments& bound) {
  std::optional<std::tuple<typename Convs::type...>> values(std::in_place);
  bool ok = true;
  int index = 0;
  std::apply(
      [&](auto&... value) {
        ((ok = ok && Converter<Convs>::run(bound, index, sig.params[index].name, value), ++index),
         ...);
      },
      *values);
  if (!ok) values.reset();
  return values;
}

// Binds and converts a fastcall's arguments.
template <class... Convs>
std::optional<std::tuple<typename Convs::type...>> parse(const Signature<Convs...>& sig,
                                                         PyObject* const* args, Py_ssize_t nargs,
                                                         PyObject* kwnames) {
  BoundArguments bound;
  if (!bind_arguments(sig, args, nargs, kwnames, bound)) return std::nullopt;
  return convert_arguments(sig, bound);
}

// Binds and converts a classic call's arguments.
template <class... Convs>
std::optional<std::tuple<typename Convs::type...>> parse_tuple(const Signature<Convs...>& sig,
                                                               PyObject* args, PyObject* kwargs) {
  Vec<PyObject*> storage;
  BoundArguments bound;
  if (!bind_tuple_arguments(sig, args, kwargs, storage, bound)) return std::nullopt;
  return convert_arguments(sig, bound);
}

// Helpers for converters and setters, which convert one value.
PyObject* raise_argument_type(const char* param, const char* expected, PyObject* got);
// Raises AttributeError "can't delete attribute" when a setter gets null.
bool refuse_delete(PyObject* value);

}  // namespace pyvorlan::py
