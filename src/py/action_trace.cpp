// _trace_actions(table) -> list of
//   (operation, anchor, inherited, delimiter, key_positions, key_names, providers)
// with providers a list of (source, ids, error): source "cell" or
// "context", ids the supplied cell item ids or context item positions, and
// error None or the text of what failed the lookup.
//
// The lookups run with the interpreter lock held, since filters may be
// Python callables, and with the table marked as read so that a filter
// cannot change the structure the other lookups see. The result is built
// from the finished core trace only: filters have run by then, and nothing
// points into the table or the semantics while Python objects are made.
#include "py/action_trace.hpp"

#include <string_view>
#include <utility>

#include "interp/action_trace.hpp"
#include "py/match_results.hpp"
#include "py/table_syntax.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/ref.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {
namespace {

// The text of a failed lookup. A Python exception from a filter is shown
// as "Type: message"; one that is not an ordinary error (an interrupt, an
// internal failure) is raised instead, since it ends the call.
PyObject* error_text(const CoreErr& err) {
  if (err.kind() != CoreErr::Kind::carried_exception)
    return to_python(std::string_view(err.text()));
  PyObject* exception = static_cast<PyObject*>(err.exception()->get());
  if (!PyObject_IsInstance(exception, PyExc_Exception)) return raise(err);
  const Ref type_name = Ref::steal(
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(exception)), "__name__"));
  const Ref text = Ref::steal(PyObject_Str(exception));
  if (!type_name || !text) return nullptr;
  return PyUnicode_FromFormat("%U: %U", type_name.get(), text.get());
}

PyObject* provider_tuple(const ProviderTrace& provider) {
  const Ref source = Ref::steal(to_python(std::string_view(provider.context ? "context" : "cell")));
  const Ref ids = Ref::steal(make_list(
      provider.items.size(), [&](std::size_t i) { return to_python(provider.items[i].number()); }));
  const Ref error = provider.error ? Ref::steal(error_text(*provider.error)) : Ref::borrow(Py_None);
  if (!source || !ids || !error) return nullptr;
  return PyTuple_Pack(3, source.get(), ids.get(), error.get());
}

PyObject* action_tuple(const ActionTrace& trace, const ActionTemplate& action) {
  const Vec<std::int64_t>& positions = action.key.positions();
  const Vec<SharedStr>& names = action.key.names();
  const Ref operation = Ref::steal(to_python(operation_name(trace.operation)));
  const Ref anchor = Ref::steal(to_python(trace.anchor));
  const Ref inherited = Ref::steal(to_python(trace.inherited));
  const Ref delimiter = Ref::steal(to_python(action.delimiter));
  const Ref key_positions = Ref::steal(make_list(
      positions.size(), [&](std::size_t i) { return PyLong_FromLongLong(positions[i]); }));
  const Ref key_names =
      Ref::steal(make_list(names.size(), [&](std::size_t i) { return to_python(names[i]); }));
  const Ref providers = Ref::steal(make_list(
      trace.providers.size(), [&](std::size_t i) { return provider_tuple(trace.providers[i]); }));
  if (!operation || !anchor || !inherited || !delimiter || !key_positions || !key_names ||
      !providers) {
    return nullptr;
  }
  return PyTuple_Pack(7, operation.get(), anchor.get(), inherited.get(), delimiter.get(),
                      key_positions.get(), key_names.get(), providers.get());
}

constexpr auto kTraceActions = signature("_trace_actions", param<InterpretableTableArg>("table"));
PyObject* trace_table_actions(MatchedTable matched) {
  // Owned for the call: a filter may drop every other reference.
  const Ref table = Ref::borrow(matched.table);
  const SharedSemantics semantics = matched.semantics;
  Vec<ActionTrace> traces = [&] {
    GuardedTable& guarded = table_of(table.get());
    const GuardedTable::ReadGuard guard = guarded.read_guard();
    return trace_actions(*semantics, guarded.core(), table.get());
  }();
  return make_list(traces.size(), [&](std::size_t i) {
    return action_tuple(traces[i], semantics->template_of(semantics->actions[i]));
  });
}

}  // namespace

bool add_action_trace_function(PyObject* module) {
  static PyMethodDef functions[] = {
      function<kTraceActions, &trace_table_actions>(
          "For every action instance of a matched table, in derivation order:\n"
          "(operation, anchor, inherited, delimiter, key_positions, key_names,\n"
          "providers), each provider (\"cell\" | \"context\", ids, error | None)."),
      {nullptr, nullptr, 0, nullptr},
  };
  return PyModule_AddFunctions(module, functions) == 0;
}

}  // namespace pyvorlan::py
