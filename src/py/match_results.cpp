// TableSemantics and InterpretableTable.
//
// Both hold the TableSyntax object that was matched, so that the items they
// hand out can name their cells, and share one SemanticsCore, which nothing
// changes after the match. Item objects are new snapshots at every call.
#include "py/match_results.hpp"

#include <utility>

#include "py/items.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/ref.hpp"

namespace pyvorlan::py {
namespace {

struct MatchResult {
  Ref table;  // the matched TableSyntax
  SharedSemantics semantics;

  // The table is an ordinary Python object; like every holder of one, the
  // result takes part in garbage collection.
  template <class Visit>
  int visit_references(Visit&& visit) {
    return visit(table);
  }
};

PyTypeObject* table_semantics_type = nullptr;
PyTypeObject* interpretable_table_type = nullptr;

const MatchResult& result_of(PyObject* self) {
  return payload<MatchResult>(self);
}

// ---- TableSemantics ----

constexpr auto kCellDerivedItems = signature("cell_derived_items");
PyObject* cell_derived_items(PyObject* self) {
  // Own references for the walk: making an item can run Python code (a gc
  // pass), and the records stay alive with the semantics whatever it does.
  const MatchResult& result = result_of(self);
  const Ref table = result.table;
  const SharedSemantics semantics = result.semantics;
  const Vec<CellItem>& items = semantics->cell_items;
  return make_list(items.size(),
                   [&](std::size_t i) { return make_cell_derived_item(items[i], table.get()); });
}

constexpr auto kContextDerivedItems = signature("context_derived_items");
PyObject* context_derived_items(PyObject* self) {
  const SharedSemantics semantics = result_of(self).semantics;
  const Vec<CtxItem>& items = semantics->context_items;
  return make_list(items.size(),
                   [&](std::size_t i) { return make_context_derived_item(items[i]); });
}

constexpr auto kActionCount = signature("action_count");
PyObject* action_count(PyObject* self) {
  return to_python(std::uint64_t{result_of(self).semantics->actions.size()});
}

bool add_table_semantics_class(PyObject* module) {
  static PyMethodDef methods[] = {
      method<kCellDerivedItems, &cell_derived_items>(),
      method<kContextDerivedItems, &context_derived_items>(),
      method<kActionCount, &action_count>(),
      {nullptr, nullptr, 0, nullptr},
  };
  table_semantics_type =
      add_boxed_class<MatchResult>(module, "TableSemantics",
                                   {
                                       {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                                       {Py_tp_methods, methods},
                                   });
  return table_semantics_type != nullptr;
}

// ---- InterpretableTable ----

PyObject* syntax(PyObject* self) {
  const Ref& table = result_of(self).table;
  // Only a garbage collection that is tearing a cycle apart empties the
  // reference; the object then answers as if it had no table.
  if (!table) Py_RETURN_NONE;
  return Py_NewRef(table.get());
}

PyObject* semantics(PyObject* self) {
  return box(table_semantics_type, MatchResult(result_of(self)));
}

bool add_interpretable_table_class(PyObject* module) {
  static PyGetSetDef getters[] = {
      property<&syntax>("syntax"),
      property<&semantics>("semantics"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  interpretable_table_type =
      add_boxed_class<MatchResult>(module, "InterpretableTable",
                                   {
                                       {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                                       {Py_tp_getset, getters},
                                   });
  return interpretable_table_type != nullptr;
}

}  // namespace

bool add_match_result_classes(PyObject* module) {
  return add_table_semantics_class(module) && add_interpretable_table_class(module);
}

PyObject* make_interpretable_table(PyObject* table, SharedSemantics semantics) {
  return box(interpretable_table_type, MatchResult{Ref::borrow(table), std::move(semantics)});
}

bool InterpretableTableArg::convert(PyObject* object, const char* param, type& out) {
  if (!is_instance(object, interpretable_table_type)) {
    return raise_argument_type(param, "InterpretableTable", object), false;
  }
  const MatchResult& result = result_of(object);
  if (!result.table) {
    PyErr_Format(PyExc_RuntimeError, "argument '%s': the matched table is gone", param);
    return false;
  }
  out = MatchedTable{result.table.get(), result.semantics};
  return true;
}

}  // namespace pyvorlan::py
