// Recordset assembly: the records a completed working state stands for.
//
// The live anchors (those not absorbed by CONCAT or JOIN) must agree on
// their attribute and carry no named attribute twice in a record; the
// schema starts with the anchors' attribute and takes the attributes of the
// other record items in the order the strategy visits them, naming
// anonymous items by position; the records then fill one value per schema
// attribute, starting from the defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "interp/interpreter.hpp"
#include "recordset/recordset_core.hpp"
#include "semantics/working_state.hpp"
#include "util/core_err.hpp"

namespace pyvorlan {

// The schema's attributes, the anchors' attribute first.
struct DerivedSchema {
  Vec<AttributeId> attributes;
};

// Checks consistency and derives the schema, linking anonymous items (and
// unnamed anchors) to their attributes in `state`.
Result<DerivedSchema> derive_schema(WorkingState& state, const InterpreterCfg& cfg);

// The records of the live anchors under `schema`; `defaults` holds one
// optional value per schema attribute.
Result<SharedRecordset> build_records(const WorkingState& state, const DerivedSchema& schema,
                                      std::span<const std::optional<SharedStr>> defaults);

}  // namespace pyvorlan
