// Argument conversions shared by the content spec and pattern classes.
//
// Several records of the pattern model (CellPredicate, Extractor,
// ActionSpec) have no empty state, so their converters cannot fill a
// default-made value the way the signature machinery expects. `Filled`
// converts into a stand-in value first and hands over an optional, which
// the machinery can make empty.
#pragma once

#include <Python.h>

#include <optional>

#include "pattern/action.hpp"
#include "pattern/cell_predicate.hpp"
#include "pattern/extractor.hpp"
#include "py/toolkit/args.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {

// A value to convert into, overwritten by a successful conversion.
template <class T>
T stand_in();
template <>
inline CellPredicate stand_in<CellPredicate>() {
  return CellPredicate(CellPredicate::Blank{});
}
template <>
inline Extractor stand_in<Extractor>() {
  return Extractor(Extractor::Verbatim{});
}
template <>
ActionSpec stand_in<ActionSpec>();

// Conv's value, as an optional that is always filled when conversion succeeds.
template <class Conv>
struct Filled {
  using type = std::optional<typename Conv::type>;
  static bool convert(PyObject* object, const char* param, type& out) {
    typename Conv::type value = stand_in<typename Conv::type>();
    if (!Conv::convert(object, param, value)) return false;
    out.emplace(std::move(value));
    return true;
  }
};

// The same where an absent argument or None gives nullopt.
template <class Conv>
struct FilledOrNone {
  using type = std::optional<typename Conv::type>;
};
template <class Conv>
struct Converter<FilledOrNone<Conv>> {
  static bool run(const BoundArguments& bound, int i, const char* param,
                  std::optional<typename Conv::type>& out) {
    PyObject* object = bound.slots[i];
    if (object == nullptr || object == Py_None) return true;
    return Filled<Conv>::convert(object, param, out);
  }
};

// A sequence of ActionSpec (a bare str refused), walked on an owned snapshot.
struct ActionListArg {
  using type = Vec<ActionSpec>;
  static bool convert(PyObject* object, const char* param, type& out);
};

}  // namespace pyvorlan::py
