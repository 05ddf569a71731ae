// TableInterpreter and Diagnostic.
//
// A TableInterpreter holds its configuration and the result of its last
// successful run: the interpreted table object, the shared semantics and the
// diagnostics. A run without a missing-value handler releases the
// interpreter lock; the table is then marked as being read, so that a write
// from another thread is refused instead of changing what the item filters
// see. The object itself is taken for the run: a second call on it meanwhile
// (from another thread, or from a callback of this run) is refused.
#include "py/table_interpreter.hpp"

#include <optional>
#include <utility>

#include "interp/interpreter.hpp"
#include "py/items.hpp"
#include "py/match_results.hpp"
#include "py/recordset.hpp"
#include "py/table_syntax.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/enum_class.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/gil.hpp"
#include "py/toolkit/host_call.hpp"
#include "py/toolkit/ref.hpp"
#include "py/transformations.hpp"
#include "semantics/diagnostic.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {
namespace {

// ---- enumerations ----

constexpr const char* kSchemaStrategyMembers[] = {"RECORD_FIRST", "POSITION_FIRST"};
constexpr const char* kActionStrategyMembers[] = {"ROW_FIRST", "COLUMN_FIRST"};
EnumDef schema_strategy_def{"SchemaConstructionStrategy", kSchemaStrategyMembers};
EnumDef action_strategy_def{"ActionApplicationStrategy", kActionStrategyMembers};

template <class Enum, const EnumDef& Def>
struct EnumArg {
  using type = Enum;
  static bool convert(PyObject* object, const char* param, type& out) {
    const std::optional<int> value = enum_argument(Def, object, param);
    if (!value) return false;
    out = static_cast<Enum>(*value);
    return true;
  }
};
using SchemaStrategyArg = EnumArg<SchemaConstructionStrategy, schema_strategy_def>;
using ActionStrategyArg = EnumArg<ActionApplicationStrategy, action_strategy_def>;

// ---- the missing-value handler ----

// Calls the handler with the attribute name: None means no default, a str
// is the default, anything else is the conversion's TypeError.
Result<std::optional<SharedStr>> call_python_default(const HostCallable& handler,
                                                     std::string_view attribute) {
  const HostCallLock lock;
  const Ref name = Ref::steal(to_python(attribute));
  if (!name) return fail(carry_raised());
  const Ref answer =
      Ref::steal(PyObject_CallOneArg(static_cast<PyObject*>(handler.get()), name.get()));
  if (!answer) return fail(carry_raised());
  if (answer.get() == Py_None) return std::nullopt;
  SharedStr text;
  if (!arg::Text::convert(answer.get(), "missing value handler result", text)) {
    return fail(carry_raised());
  }
  return text;
}

// ---- Diagnostic ----

struct DiagnosticState {
  Diagnostic diagnostic;
  HeldCellItem anchor;
  Ref table;  // the interpreted TableSyntax

  template <class Visit>
  int visit_references(Visit&& visit) {
    return visit(table);
  }
};

PyTypeObject* diagnostic_type = nullptr;

const DiagnosticState& diagnostic_of(PyObject* self) {
  return payload<DiagnosticState>(self);
}

PyObject* diagnostic_anchor(PyObject* self) {
  const DiagnosticState& state = diagnostic_of(self);
  return make_cell_derived_item(state.anchor.get(), state.table.get());
}

PyObject* diagnostic_operation(PyObject* self) {
  return to_python(diagnostic_of(self).diagnostic.operation.view());
}

PyObject* diagnostic_message(PyObject* self) {
  return to_python(diagnostic_of(self).diagnostic.message.view());
}

PyObject* diagnostic_str(PyObject* self) {
  const DiagnosticState& state = diagnostic_of(self);
  return to_python(describe(state.diagnostic, state.anchor.get()));
}

PyObject* diagnostic_repr(PyObject* self) {
  const DiagnosticState& state = diagnostic_of(self);
  return to_python(message("Diagnostic(", describe(state.diagnostic, state.anchor.get()), ")"));
}

PyGetSetDef documented(PyGetSetDef def, const char* doc) {
  def.doc = doc;
  return def;
}

bool add_diagnostic_class(PyObject* module) {
  static PyGetSetDef getters[] = {
      documented(property<&diagnostic_anchor>("anchor"),
                 "The anchor item of the action that was skipped."),
      documented(property<&diagnostic_operation>("operation"),
                 "The operation name (`CONCAT`, `JOIN`, …)."),
      documented(property<&diagnostic_message>("message"),
                 "What precondition was violated and why."),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  diagnostic_type = add_boxed_class<DiagnosticState>(
      module, "Diagnostic",
      {
          {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
          {Py_tp_doc,
           const_cast<char*>("A `CONCAT`/`JOIN` action that had no effect during working state\n"
                             "completion: a violated precondition or a missing record.")},
          {Py_tp_getset, getters},
          {Py_tp_str, slot<&diagnostic_str>()},
          {Py_tp_repr, slot<&diagnostic_repr>()},
      });
  return diagnostic_type != nullptr;
}

// ---- TableInterpreter ----

struct InterpreterState {
  InterpreterCfg cfg;  // without the handler, which lives in `handler`
  Ref handler;         // None or absent: no handler
  bool running = false;
  // The last successful run.
  Ref table;
  SharedSemantics semantics;
  Vec<Diagnostic> diagnostics;

  template <class Visit>
  int visit_references(Visit&& visit) {
    return visit_each(visit, handler, table);
  }

  void forget_run() {
    table = Ref();
    semantics.reset();
    diagnostics.clear();
  }
};

InterpreterState& interpreter_of(PyObject* self) {
  return payload<InterpreterState>(self);
}

// The interpreter for a call that changes it, or null with the internal
// failure while a run holds it.
InterpreterState* available(PyObject* self) {
  InterpreterState& state = interpreter_of(self);
  if (state.running) {
    raise_internal_failure("the TableInterpreter is in use by a running interpret() call");
    return nullptr;
  }
  return &state;
}

// Applies `change` to an available interpreter and returns it.
template <class Change>
PyObject* configured(PyObject* self, Change&& change) {
  InterpreterState* state = available(self);
  if (state == nullptr) return nullptr;
  change(*state);
  return Py_NewRef(self);
}

constexpr auto kInterpreterNew = signature("TableInterpreter");
PyObject* interpreter_new(PyTypeObject* type) {
  return box(type, InterpreterState());
}

constexpr auto kWithStrategy = signature("with_strategy", param<SchemaStrategyArg>("strategy"));
PyObject* with_strategy(PyObject* self, SchemaConstructionStrategy strategy) {
  return configured(self, [&](InterpreterState& s) { s.cfg.strategy = strategy; });
}

constexpr auto kWithActionStrategy =
    signature("with_action_application_strategy", param<ActionStrategyArg>("strategy"));
PyObject* with_action_application_strategy(PyObject* self, ActionApplicationStrategy strategy) {
  return configured(self, [&](InterpreterState& s) { s.cfg.action_order = strategy; });
}

constexpr auto kWithStrict = signature("with_strict_preconditions", param<arg::Flag>("strict"));
PyObject* with_strict_preconditions(PyObject* self, bool strict) {
  return configured(self, [&](InterpreterState& s) { s.cfg.strict = strict; });
}

constexpr auto kWithHandler =
    signature("with_missing_value_handler", param<arg::Object>("handler"));
PyObject* with_missing_value_handler(PyObject* self, PyObject* handler) {
  return configured(self, [&](InterpreterState& s) {
    s.handler = handler == Py_None ? Ref() : Ref::borrow(handler);
  });
}

constexpr auto kWithTransformations =
    signature("with_transformations", param<TransformationListArg>("transformations"));
PyObject* with_transformations(PyObject* self, Vec<Transformation> transformations) {
  return configured(
      self, [&](InterpreterState& s) { s.cfg.transformations = std::move(transformations); });
}

constexpr std::string_view kPlaceholder = "%i";

constexpr auto kWithTemplate =
    signature("with_anonymous_attribute_template", param<arg::Text>("template"));
PyObject* with_anonymous_attribute_template(PyObject* self, SharedStr name_template) {
  if (name_template.view().find(kPlaceholder) == std::string_view::npos) {
    return raise_text(PyExc_ValueError,
                      message("Template must contain the placeholder %i: ", name_template.view()));
  }
  return configured(self, [&](InterpreterState& s) {
    s.cfg.anonymous_attribute_template = std::move(name_template);
  });
}

// Marks the interpreter as running for its lifetime.
class Running {
 public:
  explicit Running(InterpreterState& state) : state_(state) { state_.running = true; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() { state_.running = false; }

 private:
  InterpreterState& state_;
};

constexpr auto kInterpret = signature("interpret", param<InterpretableTableArg>("table"));
PyObject* interpret_table(PyObject* self, MatchedTable matched) {
  InterpreterState* state = available(self);
  if (state == nullptr) return nullptr;
  state->forget_run();
  // Everything the run reads is owned here, whatever Python code runs
  // meanwhile: the table object, the semantics and a copy of the settings.
  const Ref table = Ref::borrow(matched.table);
  InterpreterCfg cfg = state->cfg;
  if (state->handler) cfg.missing_value_handler = host_callable(state->handler.get());

  // The interpreter is taken and the table marked as read for the run.
  Result<Interpretation> outcome = [&] {
    const Running running(*state);
    GuardedTable& guarded = table_of(table.get());
    const GuardedTable::ReadGuard guard = guarded.read_guard();
    const auto run = [&] {
      return interpret(cfg, *matched.semantics, guarded.core(), table.get());
    };
    return cfg.missing_value_handler ? run() : without_lock(run);
  }();
  if (!outcome) return raise(outcome.error());
  PyObject* recordset = make_recordset(std::move(outcome->recordset));
  if (recordset == nullptr) return nullptr;
  state->table = table;
  state->semantics = matched.semantics;
  state->diagnostics = std::move(outcome->diagnostics);
  return recordset;
}

constexpr auto kDiagnostics = signature("diagnostics");
PyObject* diagnostics(PyObject* self) {
  // Own copies for the walk: making an object can run Python code, which
  // may start another run on this interpreter and clear what it keeps.
  const InterpreterState& state = interpreter_of(self);
  const Ref table = state.table;
  const SharedSemantics semantics = state.semantics;
  const Vec<Diagnostic> kept = state.diagnostics;
  return make_list(kept.size(), [&](std::size_t i) {
    return box(
        diagnostic_type,
        DiagnosticState{kept[i], HeldCellItem(semantics->cell_items[kept[i].anchor]), table});
  });
}

bool add_table_interpreter_class(PyObject* module) {
  static PyMethodDef methods[] = {
      method<kWithStrategy, &with_strategy>(),
      method<kWithActionStrategy, &with_action_application_strategy>(),
      method<kWithStrict, &with_strict_preconditions>(
          "Strict preconditions: a `CONCAT` / `JOIN` action whose precondition is\n"
          "violated (e.g. a named attribute shared by two records being\n"
          "concatenated, or a missing record) raises a `RuntimeError` instead of\n"
          "having no effect. Default: `False` — by the formal model the operation\n"
          "has no effect, and the violation is reported through `diagnostics()`."),
      method<kWithHandler, &with_missing_value_handler>(),
      method<kWithTransformations, &with_transformations>(),
      method<kWithTemplate, &with_anonymous_attribute_template>(),
      method<kInterpret, &interpret_table>(),
      method<kDiagnostics, &diagnostics>(
          "Diagnostics of the most recent `interpret(...)` call: every `CONCAT` /\n"
          "`JOIN` action that had no effect — a violated precondition (key\n"
          "mismatch, a named attribute shared by two concatenated records, an\n"
          "empty record product), or, for actions written on the anchor's own\n"
          "content spec (not inherited), an anchor without a record or provided\n"
          "items none of which has a record (`REC` missing). Empty if nothing was\n"
          "skipped (or before the first call)."),
      {nullptr, nullptr, 0, nullptr},
  };
  return add_boxed_class<InterpreterState>(
             module, "TableInterpreter",
             {
                 {Py_tp_new,
                  reinterpret_cast<void*>(&constructor<kInterpreterNew, &interpreter_new>)},
                 {Py_tp_doc, const_cast<char*>(class_doc<kInterpreterNew>())},
                 {Py_tp_methods, methods},
             }) != nullptr;
}

}  // namespace

bool add_interpreter_enums(PyObject* module) {
  return add_enum_class(module, schema_strategy_def) && add_enum_class(module, action_strategy_def);
}

bool add_interpreter_classes(PyObject* module) {
  if (!add_table_interpreter_class(module) || !add_diagnostic_class(module)) return false;
  set_default_value_hook(&call_python_default);
  return true;
}

}  // namespace pyvorlan::py
