// The StringExtractor class, its argument converter, and the hook through
// which the core calls a custom step's Python callable.
#include "py/string_extractor.hpp"

#include <type_traits>
#include <utility>

#include "opn/serialize/serializer.hpp"
#include "py/opn_serializer.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/host_call.hpp"
#include "py/toolkit/ref.hpp"

namespace pyvorlan::py {
namespace {

using E = Extractor;

// Reports the callables of the custom steps that this object alone holds:
// its own custom step, and those inside a chain whose step list no other
// holder shares (a shared list is not this object's to report, and the
// collector must not be told of it twice). Chain lists are made mutable and
// only held as const, so a sole holder may empty their references.
template <class Visit>
int visit_custom_steps(const Extractor& extractor, Visit& visit) {
  if (const E::Custom* custom = std::get_if<E::Custom>(&extractor.get())) {
    return visit(const_cast<ForeignRef&>(custom->fn.ref()));
  }
  if (const E::Chain* chain = std::get_if<E::Chain>(&extractor.get())) {
    if (!chain->any_custom || chain->steps.use_count() != 1) return 0;
    for (const Extractor& step : *chain->steps) {
      if (const int stop = visit_custom_steps(step, visit)) return stop;
    }
  }
  return 0;
}

struct ExtractorBox {
  Extractor extractor;

  template <class Visit>
  int visit_references(Visit&& visit) {
    return visit_custom_steps(extractor, visit);
  }
};

PyTypeObject* string_extractor_type = nullptr;

const Extractor& held(PyObject* self) {
  return payload<ExtractorBox>(self).extractor;
}

// ---- the hook ----

Result<SharedStr> call_python_extractor(const HostCallable& fn, std::string_view text) {
  HostCallLock lock;
  // Held for the call: the callable may drop every other reference to it.
  const Ref callable = Ref::borrow(static_cast<PyObject*>(fn.get()));
  if (!callable) return fail(CoreErr("The string extractor's callable was released"));
  const Ref argument = Ref::steal(to_python(text));
  if (!argument) return fail(carry_raised());
  const Ref result = Ref::steal(PyObject_CallOneArg(callable.get(), argument.get()));
  if (!result) return fail(carry_raised());
  if (!PyUnicode_Check(result.get())) {
    PyErr_Format(PyExc_TypeError, "a custom string extractor step must return str, not %s",
                 Py_TYPE(result.get())->tp_name);
    return fail(carry_raised());
  }
  const std::string_view made = utf8_of(result.get());
  if (made.data() == nullptr) return fail(carry_raised());  // lone surrogates
  return SharedStr(made);
}

// ---- factories ----

PyObject* make_case(E::Case value) {
  return make_string_extractor(Extractor(std::move(value)));
}

template <class Step>
PyObject* make_plain() {
  return make_case(Step{});
}

constexpr auto kVerbatim = signature("verbatim");
constexpr auto kWhitespaceNormalized = signature("whitespace_normalized");
constexpr auto kTrimmed = signature("trimmed");
constexpr auto kUpperCase = signature("upper_case");
constexpr auto kLowerCase = signature("lower_case");

constexpr auto kReplaced =
    signature("replaced", param<arg::Text>("regex"), param<arg::Text>("replacement"));
PyObject* replaced(SharedStr regex, SharedStr replacement) {
  return make_case(E::Replaced{std::move(regex), std::move(replacement)});
}

constexpr auto kSubstring =
    signature("substring", param<arg::Int64>("begin"), param<arg::Int64>("end"));
PyObject* substring(std::int64_t begin, std::int64_t end) {
  return make_case(E::Substring{begin, end});
}

constexpr auto kChain = signature("chain", rest<ExtractorArg>("steps"));
PyObject* chain(Vec<Extractor> steps) {
  Result<Extractor> made = Extractor::chain(std::move(steps));
  if (!succeeded(made)) return nullptr;
  return make_string_extractor(*made);
}

constexpr auto kCustom =
    signature("custom", param<arg::Text>("description"), param<arg::Object>("fn_"));
PyObject* custom(SharedStr description, PyObject* fn) {
  return make_case(E::Custom{std::move(description), host_callable(fn)});
}

constexpr auto kApply = signature("apply", param<arg::TextView>("input"));
PyObject* apply(PyObject* self, std::string_view input) {
  Result<SharedStr> output;
  if (held(self).calls_host()) {
    // Its own copy: the callables stay alive even if this object is
    // cleared while one of them runs.
    const Extractor own = held(self);
    output = apply_extractor(own, input);
  } else {
    output = apply_extractor(held(self), input);
  }
  if (!succeeded(output)) return nullptr;
  return to_python(*output);
}

constexpr auto kToOpn = signature("to_opn");
PyObject* call_to_opn(PyObject* self) {
  return opn_text(to_opn(held(self)));
}

}  // namespace

PyObject* make_string_extractor(const Extractor& extractor) {
  return box(string_extractor_type, ExtractorBox{extractor});
}

bool ExtractorArg::convert(PyObject* object, const char* param, type& out) {
  if (string_extractor_type == nullptr || Py_TYPE(object) != string_extractor_type) {
    return raise_argument_type(param, "StringExtractor", object), false;
  }
  out = held(object);
  return true;
}

bool add_string_extractor_class(PyObject* module) {
  static PyMethodDef methods[] = {
      static_method<kVerbatim, &make_plain<E::Verbatim>>(),
      static_method<kReplaced, &replaced>(),
      static_method<kWhitespaceNormalized, &make_plain<E::WhitespaceNormalized>>(),
      static_method<kTrimmed, &make_plain<E::Trimmed>>(),
      static_method<kSubstring, &substring>(),
      static_method<kUpperCase, &make_plain<E::UpperCase>>(),
      static_method<kLowerCase, &make_plain<E::LowerCase>>(),
      static_method<kChain, &chain>(),
      static_method<kCustom, &custom>(),
      method<kApply, &apply>(),
      method<kToOpn, &call_to_opn>(),
      {nullptr, nullptr, 0, nullptr},
  };
  string_extractor_type =
      add_boxed_class<ExtractorBox>(module, "StringExtractor",
                                    {
                                        {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                                        {Py_tp_methods, methods},
                                    });
  if (string_extractor_type == nullptr) return false;
  set_extract_hook(&call_python_extractor);
  return true;
}

}  // namespace pyvorlan::py
