// The interpreter: from the semantics of one matched table to a recordset.
//
// It applies every action instance to a fresh working state — string
// actions, AVP, REC, CONCAT, JOIN, each group ordered row-first or
// column-first — checks that the live anchors agree on their attribute,
// derives the schema (naming anonymous attributes from a template), builds
// the records, asks the optional missing-value handler for defaults, and
// runs the configured transformations.
#pragma once

#include <cstdint>
#include <optional>

#include "pattern/host_callable.hpp"
#include "recordset/recordset_core.hpp"
#include "recordset/transformation.hpp"
#include "semantics/diagnostic.hpp"
#include "semantics/semantics_core.hpp"
#include "syntax/syntax_core.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

// The order in which attributes enter the schema.
enum class SchemaConstructionStrategy : std::uint8_t { record_first, position_first };
// The order of actions within one operation group.
enum class ActionApplicationStrategy : std::uint8_t { row_first, column_first };

struct InterpreterCfg {
  Vec<Transformation> transformations;
  SharedStr anonymous_attribute_template = SharedStr(kDefaultAnonymousTemplate);
  SchemaConstructionStrategy strategy = SchemaConstructionStrategy::record_first;
  ActionApplicationStrategy action_order = ActionApplicationStrategy::row_first;
  bool strict = false;
  // Called once per schema attribute for its default value; it calls the
  // host, so a run with a handler keeps the host's lock.
  std::optional<HostCallable> missing_value_handler;
};

struct Interpretation {
  SharedRecordset recordset;
  Vec<Diagnostic> diagnostics;
};

// Interprets `semantics`, matched on `table` (whose current structure the
// item filters read; `host` is its host object, null for none).
Result<Interpretation> interpret(const InterpreterCfg& cfg, const SemanticsCore& semantics,
                                 const SyntaxCore& table, HostTable host);

}  // namespace pyvorlan
