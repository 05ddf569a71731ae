// The serializer: a pattern-model record written as OPN text, so that a
// pattern built in Python can be stored, read, and compiled back.
//
// Every function returns the text or a message error; a record with no OPN
// form (a host callback, a transformation the language has no setting for,
// a number or text the lexer cannot read back) fails, and no partial text is
// returned. The text is written so that compiling it gives the record back,
// except for what the language does not say (provider kinds and the item
// types of context literals, which follow from the operation; a delimited
// split's attribute restriction and template; a REC split delimiter beside
// an anchor position; the nesting of extractor chains; the inherited mark of
// actions).
#pragma once

#include "pattern/action.hpp"
#include "pattern/cell_predicate.hpp"
#include "pattern/content_spec.hpp"
#include "pattern/extractor.hpp"
#include "pattern/item_filter.hpp"
#include "pattern/quantifier.hpp"
#include "pattern/table_pattern.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

// The whole pattern: settings, table condition, subtables.
Result<String> serialize(const TablePattern& pattern);

Result<String> serialize_row(const RowPattern& row);
Result<String> serialize_cell(const CellPattern& cell);
// Empty for ONE; fails only for an EXACTLY count beyond the lexer's range.
Result<String> serialize_quantifier(const Quantifier& quantifier);
Result<String> serialize_atomic(const AtomicSpec& spec);
Result<String> serialize_delimited(const DelimitedSpec& spec);
Result<String> serialize_compound(const CompoundSpec& spec);
Result<String> serialize_prov_spec(const ProviderSpec& provider);
Result<String> serialize_act_spec(const ActionSpec& action);

// The texts the records' to_opn() methods show.
Result<String> to_opn(const CellPredicate& predicate);
Result<String> to_opn(const Extractor& extractor);
Result<String> to_opn(const FilterTerm& term);
Result<String> to_opn(const FilterCond& condition);

}  // namespace pyvorlan
