/*
 * Binds a Python call's arguments to declared parameters and turns single arguments into C++
 * values. bind_arguments places a fastcall's positional values and keyword values into slots in
 * parameter order. When a "*name" parameter is declared, surplus positionals go to rest instead.
 * bind_tuple_arguments first lays a tuple-and-dict call out in that fastcall form. The arg
 * converters each read one bound object, and the integer ones share index_of and
 * unsigned_in_range. Every failure returns false with a Python error set.
 */
#include "py/toolkit/args.hpp"

#include <algorithm>
#include <climits>

#include "py/toolkit/convert.hpp"
#include "py/toolkit/ref.hpp"
#include "py/toolkit/sequence.hpp"

namespace pyvorlan::py {

bool bind_arguments(const SignatureInfo& sig, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, BoundArguments& out) {
  Py_ssize_t by_position = nargs;
  // Example: with positional = 2 and nargs = 5, by_position is 2 and rest spans args[2..4], three
  // items. Without a rest parameter, the same call is refused below.
  if (sig.has_rest) {
    // The positional arguments beyond the regular parameters are the rest.
    by_position = std::min<Py_ssize_t>(nargs, sig.positional);
    out.rest = std::span<PyObject* const>(args + by_position,
                                          static_cast<std::size_t>(nargs - by_position));
  } else if (nargs > sig.positional) {
    PyErr_Format(PyExc_TypeError, "%s() takes %d positional argument%s but %zd were given",
                 sig.function, sig.positional, sig.positional == 1 ? "" : "s", nargs);
    return false;
  }
  // Slots arrive null from BoundArguments' zero-initialisation. The duplicate check and the
  // missing check below rely on null meaning "not given".
  for (Py_ssize_t i = 0; i < by_position; ++i) out.slots[i] = args[i];
  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    int found = -1;
    // A linear search by name. The rest parameter is skipped, so "*name" can never be given by
    // keyword. Keyword-only parameters can be reached only through this path.
    for (int i = 0; i < sig.count; ++i) {
      if (sig.params[i].kind != ParamKind::rest &&
          PyUnicode_CompareWithASCIIString(key, sig.params[i].name) == 0) {
        found = i;
        break;
      }
    }
    if (found < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.function,
                   key);
      return false;
    }
    if (out.slots[found] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.function,
                   sig.params[found].name);
      return false;
    }
    // In the fastcall layout, keyword values follow the positional ones, so the value for
    // kwnames[k] sits at args[nargs + k].
    out.slots[found] = args[nargs + k];
  }
  // Required parameters are always the leading ones, as the Signature constructor enforces.
  // Optional slots stay null and are left to the Optional and OrNone converters.
  for (int i = 0; i < sig.required; ++i) {
    if (out.slots[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", sig.function,
                   sig.params[i].name);
      return false;
    }
  }
  return true;
}

bool bind_tuple_arguments(const SignatureInfo& sig, PyObject* args, PyObject* kwargs,
                          Vec<PyObject*>& storage, BoundArguments& out) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  const Py_ssize_t nkw = kwargs == nullptr ? 0 : PyDict_GET_SIZE(kwargs);
  // With no keywords, the tuple's items are bound in place, with no copy.
  if (nkw == 0) return bind_arguments(sig, &PyTuple_GET_ITEM(args, 0), nargs, nullptr, out);
  // Lay the call out as a fastcall one: positional values, then keyword values.
  storage.assign(&PyTuple_GET_ITEM(args, 0), &PyTuple_GET_ITEM(args, 0) + nargs);
  // The kwnames tuple owns new references to the keys and is freed on return. The values in
  // storage stay borrowed from the dict.
  Ref kwnames = Ref::steal(PyTuple_New(nkw));
  if (!kwnames) return false;
  Py_ssize_t pos = 0, k = 0;
  PyObject *key, *value;
  // Key k and the value pushed with it stay paired, so storage[nargs + k] matches kwnames[k].
  while (PyDict_Next(kwargs, &pos, &key, &value)) {
    PyTuple_SET_ITEM(kwnames.get(), k++, Py_NewRef(key));
    storage.push_back(value);
  }
  return bind_arguments(sig, storage.data(), nargs, kwnames.get(), out);
}

PyObject* raise_argument_type(const char* param, const char* expected, PyObject* got) {
  PyErr_Format(PyExc_TypeError, "argument '%s': expected %s, got %s", param, expected,
               Py_TYPE(got)->tp_name);
  return nullptr;
}

bool refuse_delete(PyObject* value) {
  if (value != nullptr) return false;
  PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
  return true;
}

namespace {

// The int behind `object` through the index protocol, or null with a
// TypeError naming the parameter.
Ref index_of(PyObject* object, const char* param) {
  // An int is used as it is, borrowed; anything else goes through __index__ into a new reference.
  if (PyLong_Check(object)) return Ref::borrow(object);
  if (!PyIndex_Check(object)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be interpreted as an integer",
                 param, Py_TYPE(object)->tp_name);
    return Ref();
  }
  return Ref::steal(PyNumber_Index(object));
}

bool unsigned_in_range(PyObject* object, const char* param, std::uint64_t max, std::uint64_t& out) {
  Ref number = index_of(object, param);
  if (!number) return false;
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
  // overflow is -1 below the long long range and +1 above it. For example, -5 and -2**70 are both
  // refused here as negative.
  if (overflow < 0 || (overflow == 0 && small < 0)) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': can't convert negative int to unsigned",
                 param);
    return false;
  }
  unsigned long long value = static_cast<unsigned long long>(small);
  bool too_large = false;
  // Only values above LLONG_MAX are re-read as unsigned. 2**63 converts exactly; 2**64 fails, and
  // that error is replaced by the range message.
  if (overflow > 0) {
    value = PyLong_AsUnsignedLongLong(number.get());
    too_large = value == static_cast<unsigned long long>(-1) && PyErr_Occurred();
    if (too_large) PyErr_Clear();
  }
  // Example: Bounded<255> given 300 raises "int too large to convert (at most 255)".
  if (too_large || value > max) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': int too large to convert (at most %llu)",
                 param, static_cast<unsigned long long>(max));
    return false;
  }
  out = value;
  return true;
}

}  // namespace

namespace arg {

bool Index::convert(PyObject* object, const char* param, type& out) {
  return unsigned_in_range(object, param, UINT64_MAX, out);
}

template <std::uint64_t Max>
bool Bounded<Max>::convert(PyObject* object, const char* param, type& out) {
  return unsigned_in_range(object, param, Max, out);
}
template struct Bounded<255>;         // colour channels
template struct Bounded<UINT32_MAX>;  // grid positions

bool Int64::convert(PyObject* object, const char* param, type& out) {
  Ref number = index_of(object, param);
  if (!number) return false;
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
  if (overflow != 0) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': int too large to convert", param);
    return false;
  }
  // -1 is also a valid result, so only a pending error marks a failure.
  if (value == -1 && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool Float::convert(PyObject* object, const char* param, type& out) {
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) {
    // Only a TypeError is reworded to name the parameter; other errors raised by the conversion
    // pass through unchanged.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "argument '%s': must be real number, not %s", param,
                   Py_TYPE(object)->tp_name);
    }
    return false;
  }
  out = value;
  return true;
}

bool Flag::convert(PyObject* object, const char* param, type& out) {
  // The comma expression sets the error, then yields false. Only bool instances pass, so 1 and 0
  // are refused.
  if (!PyBool_Check(object)) return raise_argument_type(param, "bool", object), false;
  out = object == Py_True;
  return true;
}

bool TextView::convert(PyObject* object, const char* param, type& out) {
  if (!PyUnicode_Check(object)) return raise_argument_type(param, "str", object), false;
  out = utf8_of(object);
  return out.data() != nullptr;  // lone surrogates cannot be UTF-8
}

bool Text::convert(PyObject* object, const char* param, type& out) {
  std::string_view view;
  if (!TextView::convert(object, param, view)) return false;
  // Copied, so the text outlives the argument, unlike TextView.
  out = SharedStr(view);
  return true;
}

bool TextList::convert(PyObject* object, const char* param, type& out) {
  // Cleared first, so a reused vector holds only this argument's items.
  out.clear();
  return for_each_text(object, param, [&](std::string_view text) { out.emplace_back(text); });
}

}  // namespace arg
}  // namespace pyvorlan::py
