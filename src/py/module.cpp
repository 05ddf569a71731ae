// The extension module `_core`: creates every class, function, exception and
// constant once, in the module's fixed registration order. The first failure
// aborts the import with that error.
#include <Python.h>

#include <cstdint>
#include <limits>

#include "py/action_trace.hpp"
#include "py/actions.hpp"
#include "py/atp_matcher.hpp"
#include "py/cell_predicates.hpp"
#include "py/content_specs.hpp"
#include "py/csv_functions.hpp"
#include "py/grid_values.hpp"
#include "py/item_filters.hpp"
#include "py/items.hpp"
#include "py/match_results.hpp"
#include "py/opn_compiler.hpp"
#include "py/opn_serializer.hpp"
#include "py/pattern_enums.hpp"
#include "py/patterns.hpp"
#include "py/quantifier.hpp"
#include "py/recordset.hpp"
#include "py/string_extractor.hpp"
#include "py/table_handles.hpp"
#include "py/table_interpreter.hpp"
#include "py/table_styles.hpp"
#include "py/table_syntax.hpp"
#include "py/toolkit/deferred_release.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/ref.hpp"
#include "py/transformations.hpp"

namespace pyvorlan::py {
namespace {

bool add_unbounded(PyObject* module) {
  Ref unbounded = Ref::steal(PyLong_FromLongLong(std::numeric_limits<std::int64_t>::max()));
  return unbounded && PyModule_AddObjectRef(module, "UNBOUNDED", unbounded.get()) == 0;
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_core", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* create_module() {
  Ref module = Ref::steal(PyModule_Create(&module_def));
  if (!module) return nullptr;
  install_deferred_release();
  if (!init_internal_failure()) return nullptr;
  PyObject* m = module.get();
  const bool ok = add_table_styles(m)      // FontFamily, HorizontalAlignment, VerticalAlignment
                  && add_grid_values(m)    // GridPosition, BoundingBox, CellColor
                  && add_table_syntax(m)   // TableSyntax
                  && add_table_handles(m)  // Cell, Row, Subrow, Subtable
                  && add_item_classes(m)   // ItemType, CellDerivedItem, ContextDerivedItem
                  && add_match_result_classes(m)  // TableSemantics, InterpretableTable
                  && add_recordset_classes(m)     // Schema, Record, Recordset
                  && add_pattern_enums(m)  // ItemDerivationDirective .. ContextDerivedProviderKind
                  && add_quantifier_class(m)          // Quantifier
                  && add_cell_predicate_classes(m)    // CellPredicate, CellMatchCondition
                  && add_item_filter_classes(m)       // FilterTerm, ItemFilterConditionSpec
                  && add_string_extractor_class(m)    // StringExtractor
                  && add_provider_and_key_classes(m)  // ProviderSpec, RecordKey
                  && add_action_spec_class(m)         // ActionSpec
                  && add_content_spec_classes(m)      // AtomicContentSpec .. ConditionalContentSpec
                  && add_pattern_classes(m)           // CellPattern .. TablePattern
                  &&
                  add_interpreter_enums(m)  // SchemaConstructionStrategy, ActionApplicationStrategy
                  && add_atp_matcher_class(m)     // AtpMatcher
                  && add_interpreter_classes(m)   // TableInterpreter, Diagnostic
                  && add_transformations(m)       // WhitespaceNormalization .. SchemaReordering
                  && add_opn_compiler_classes(m)  // Bindings, OpnCompiler
                  && add_opn_serializer_class(m)  // AtpToOpnSerializer
                  && add_compile_function(m)      // compile
                  && add_csv_functions(m)         // parse_csv
                  && add_opn_compile_error(m) && add_unbounded(m);
  // The package's private helpers come after every public name.
  return ok && add_action_trace_function(m) ? module.release() : nullptr;
}

}  // namespace
}  // namespace pyvorlan::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__core() {
  return pyvorlan::py::enter([] { return pyvorlan::py::create_module(); });
}
