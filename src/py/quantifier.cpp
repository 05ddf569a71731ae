// The Quantifier class: a small value with static factories, compared by
// kind and count, not hashable.
#include "py/quantifier.hpp"

#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/equality.hpp"
#include "py/toolkit/errors.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {
namespace {

// Set by add_quantifier_class; while it is null, is_quantifier answers false.
PyTypeObject* quantifier_type = nullptr;

const Quantifier& held(PyObject* self) {
  return payload<Quantifier>(self);
}

// One static factory per kind, each returning a fresh object.
template <Quantifier::Kind K>
PyObject* make_kind() {
  return make_quantifier(Quantifier(K));
}

constexpr auto kOne = signature("one");
constexpr auto kZeroOrOne = signature("zero_or_one");
constexpr auto kOneOrMore = signature("one_or_more");
constexpr auto kZeroOrMore = signature("zero_or_more");

constexpr auto kExactly = signature("exactly", param<arg::Int64>("n"));
// Returns null when Quantifier::exactly refuses n, with the error raised through
// exactly_quantifier.
PyObject* exactly(std::int64_t n) {
  Quantifier made;
  if (!exactly_quantifier(n, made)) return nullptr;
  return make_quantifier(made);
}

// kind is the core kind_name text, not an enumeration member; n is the core count as a Python int.
PyObject* get_kind(PyObject* self) {
  return to_python(held(self).kind_name());
}
PyObject* get_n(PyObject* self) {
  return PyLong_FromLongLong(held(self).n());
}

constexpr auto kMin = signature("min");
PyObject* call_min(PyObject* self) {
  return PyLong_FromLongLong(held(self).min());
}
constexpr auto kMax = signature("max");
PyObject* call_max(PyObject* self) {
  return PyLong_FromLongLong(held(self).max());
}

PyObject* quantifier_repr(PyObject* self) {
  // The count is not shown: EXACTLY(3) prints as "Quantifier(EXACTLY)".
  return to_python(std::string_view(message("Quantifier(", held(self).kind_name(), ")")));
}

// Equality compares the core values, so two EXACTLY quantifiers with different counts are unequal
// even though their reprs match.
bool quantifiers_equal(PyObject* a, PyObject* b) {
  return held(a) == held(b);
}

}  // namespace

PyObject* make_quantifier(Quantifier quantifier) {
  return box(quantifier_type, std::move(quantifier));
}

bool is_quantifier(PyObject* object) {
  return quantifier_type != nullptr && is_instance(object, quantifier_type);
}

// Does no type check of its own: callers test is_quantifier first, as split_of_arguments does.
Quantifier quantifier_of(PyObject* object) {
  return held(object);
}

// A missing (null) or None argument gives the default Quantifier rather than an error; any other
// non-Quantifier raises TypeError.
bool QuantifierArg::convert(PyObject* object, const char* param, type& out) {
  if (object == nullptr || object == Py_None) {
    out = Quantifier();
    return true;
  }
  if (!is_quantifier(object)) return raise_argument_type(param, "Quantifier", object), false;
  out = held(object);
  return true;
}

// out is written only on success; on failure it is left untouched, and false is returned with the
// error raised by succeeded.
bool exactly_quantifier(std::int64_t n, Quantifier& out) {
  Result<Quantifier> made = Quantifier::exactly(n);
  if (!succeeded(made)) return false;
  out = *made;
  return true;
}

bool add_quantifier_class(PyObject* module) {
  static PyMethodDef methods[] = {
      static_method<kOne, &make_kind<Quantifier::Kind::one>>(),
      static_method<kZeroOrOne, &make_kind<Quantifier::Kind::zero_or_one>>(),
      static_method<kOneOrMore, &make_kind<Quantifier::Kind::one_or_more>>(),
      static_method<kZeroOrMore, &make_kind<Quantifier::Kind::zero_or_more>>(),
      static_method<kExactly, &exactly>(),
      method<kMin, &call_min>(),
      method<kMax, &call_max>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getters[] = {
      property<&get_kind>("kind"),
      property<&get_n>("n"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  // There is no constructor: instances come only from the static factories and make_quantifier.
  // Hashing is disabled because value_richcompare compares contents.
  quantifier_type = add_boxed_class<Quantifier>(
      module, "Quantifier",
      {
          {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
          {Py_tp_repr, slot<&quantifier_repr>()},
          {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
          {Py_tp_richcompare, slot<&value_richcompare<&quantifiers_equal>>()},
          {Py_tp_methods, methods},
          {Py_tp_getset, getters},
      });
  return quantifier_type != nullptr;
}

}  // namespace pyvorlan::py
