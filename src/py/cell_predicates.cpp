// CellPredicate and CellMatchCondition, the condition arguments of the
// pattern classes, and the hook through which the core calls a predicate's
// Python callable.
#include "py/cell_predicates.hpp"

#include <type_traits>
#include <utility>

#include "opn/serialize/serializer.hpp"
#include "py/opn_serializer.hpp"
#include "py/table_handles.hpp"
#include "py/table_syntax.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/host_call.hpp"
#include "py/toolkit/ref.hpp"

namespace pyvorlan::py {
namespace {

using P = CellPredicate;

// The payload of both classes: one predicate, held by value. A predicate
// that wraps a callable takes part in garbage collection, since the
// callable may refer back to the object (a closure over its own pattern).
struct PredicateBox {
  CellPredicate predicate;

  template <class Visit>
  int visit_references(Visit&& visit) {
    return std::visit(
        [&](const auto& test) -> int {
          using Test = std::decay_t<decltype(test)>;
          if constexpr (std::is_same_v<Test, P::External> || std::is_same_v<Test, P::Custom>) {
            // The predicate is this object's own (not const), so its
            // reference may be emptied to break a cycle.
            return visit(const_cast<ForeignRef&>(test.predicate.ref()));
          } else {
            return 0;
          }
        },
        predicate.get());
  }
};

PyTypeObject* cell_predicate_type = nullptr;
PyTypeObject* cell_match_condition_type = nullptr;

const CellPredicate& held(PyObject* self) {
  return payload<PredicateBox>(self).predicate;
}

// Tests the cell under the table's read guard, so that a callable that tries
// to change the table meanwhile is refused. The cell record is copied (its
// text is inline or shared): no pointer into the table's storage is held
// while Python code may run.
PyObject* test_predicate(const CellPredicate& predicate, const CellPosition& cell) {
  GuardedTable& table = table_of(cell.table);
  Result<bool> result = false;
  {
    const GuardedTable::ReadGuard guard = table.read_guard();
    const CellData data = table.core().cell(cell.row, cell.col);
    if (predicate.calls_host()) {
      // Its own copy: the callable stays alive even if the object that
      // holds the predicate is cleared while it runs.
      const CellPredicate own = predicate;
      result = test_cell(own, data, cell.row, cell.col, cell.table);
    } else {
      result = test_cell(predicate, data, cell.row, cell.col, cell.table);
    }
  }
  if (!succeeded(result)) return nullptr;
  return to_python(*result);
}

// ---- the hook ----

Result<bool> call_python_predicate(const HostCallable& predicate, HostTable table,
                                   std::uint32_t row, std::uint32_t col) {
  HostCallLock lock;
  // Held for the call: the callable may drop every other reference to it.
  const Ref callable = Ref::borrow(static_cast<PyObject*>(predicate.get()));
  if (!callable) return fail(CoreErr("The cell predicate's callable was released"));
  const Ref cell = Ref::steal(make_cell(static_cast<PyObject*>(table), row, col));
  if (!cell) return fail(carry_raised());
  return truth_of_call(PyObject_CallOneArg(callable.get(), cell.get()));
}

// ---- CellPredicate ----

PyObject* make_case(P::Case value) {
  return make_cell_predicate(CellPredicate(std::move(value)));
}

template <class Test>
PyObject* make_plain() {
  return make_case(Test{});
}

template <class Test>
PyObject* make_with_text(SharedStr text) {
  return make_case(Test{std::move(text)});
}

template <class Test>
PyObject* make_with_callable(SharedStr text, PyObject* callable) {
  return make_case(Test{std::move(text), host_callable(callable)});
}

constexpr auto kBlank = signature("blank");
constexpr auto kNotBlank = signature("not_blank");
constexpr auto kRegexMatched = signature("regex_matched", param<arg::Text>("pattern"));
constexpr auto kNotRegexMatched = signature("not_regex_matched", param<arg::Text>("pattern"));
constexpr auto kContains = signature("contains", param<arg::Text>("substring"));
constexpr auto kNotContains = signature("not_contains", param<arg::Text>("substring"));
constexpr auto kExternal =
    signature("external", param<arg::Text>("name"), param<arg::Object>("predicate"));
constexpr auto kCustom =
    signature("custom", param<arg::Text>("description"), param<arg::Object>("predicate"));

constexpr auto kToOpn = signature("to_opn");
PyObject* call_to_opn(PyObject* self) {
  return opn_text(to_opn(held(self)));
}

constexpr auto kTest = signature("test", param<CellArg>("cell"));
PyObject* call_test(PyObject* self, CellPosition cell) {
  return test_predicate(held(self), cell);
}

// ---- CellMatchCondition ----

constexpr auto kCondition = signature("CellMatchCondition", param<PredicateArg>("cell_predicate"));
PyObject* condition_new(PyTypeObject* type, CellPredicate predicate) {
  return box(type, PredicateBox{std::move(predicate)});
}

PyObject* get_cell_predicate(PyObject* self) {
  return make_cell_predicate(held(self));
}

}  // namespace

PyObject* make_cell_predicate(const CellPredicate& predicate) {
  return box(cell_predicate_type, PredicateBox{predicate});
}

std::optional<CellPredicate> condition_of(PyObject* object) {
  if (cell_predicate_type == nullptr) return std::nullopt;
  if (Py_TYPE(object) == cell_match_condition_type || Py_TYPE(object) == cell_predicate_type) {
    return held(object);
  }
  return std::nullopt;
}

bool PredicateArg::convert(PyObject* object, const char* param, type& out) {
  if (cell_predicate_type == nullptr || Py_TYPE(object) != cell_predicate_type) {
    return raise_argument_type(param, "CellPredicate", object), false;
  }
  out = held(object);
  return true;
}

bool ConditionArg::convert(PyObject* object, const char*, type& out) {
  std::optional<CellPredicate> condition = condition_of(object);
  if (!condition) {
    PyErr_SetString(PyExc_ValueError, "expected CellMatchCondition or CellPredicate");
    return false;
  }
  out = std::move(*condition);
  return true;
}

bool add_cell_predicate_classes(PyObject* module) {
  static PyMethodDef predicate_methods[] = {
      static_method<kBlank, &make_plain<P::Blank>>(),
      static_method<kNotBlank, &make_plain<P::NotBlank>>(),
      static_method<kRegexMatched, &make_with_text<P::RegexMatched>>(),
      static_method<kNotRegexMatched, &make_with_text<P::NotRegexMatched>>(),
      static_method<kContains, &make_with_text<P::Contains>>(),
      static_method<kNotContains, &make_with_text<P::NotContains>>(),
      static_method<kExternal, &make_with_callable<P::External>>(),
      static_method<kCustom, &make_with_callable<P::Custom>>(),
      method<kToOpn, &call_to_opn>(),
      method<kTest, &call_test>(),
      {nullptr, nullptr, 0, nullptr},
  };
  cell_predicate_type =
      add_boxed_class<PredicateBox>(module, "CellPredicate",
                                    {
                                        {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                                        {Py_tp_methods, predicate_methods},
                                    });
  if (cell_predicate_type == nullptr) return false;

  static PyMethodDef condition_methods[] = {
      method<kTest, &call_test>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef condition_getters[] = {
      property<&get_cell_predicate>("cell_predicate"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  cell_match_condition_type = add_boxed_class<PredicateBox>(
      module, "CellMatchCondition",
      {
          {Py_tp_new, reinterpret_cast<void*>(&constructor<kCondition, &condition_new>)},
          {Py_tp_methods, condition_methods},
          {Py_tp_getset, condition_getters},
          {Py_tp_doc, const_cast<char*>(class_doc<kCondition>())},
      });
  if (cell_match_condition_type == nullptr) return false;

  set_cell_test_hook(&call_python_predicate);
  return true;
}

}  // namespace pyvorlan::py
