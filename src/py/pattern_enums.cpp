/*
 * Registers five Python enumeration classes for the pattern model and converts between them and
 * the core C++ enumerations. Each EnumDef pairs a class name with its member names, and a member's
 * position in that array is the integer value shared by the core enum and the Python member.
 * Conversion in either direction is therefore a static_cast through int, done against the same
 * EnumDef objects that add_enum_class registers.
 */
#include "py/pattern_enums.hpp"

#include "py/toolkit/enum_class.hpp"

namespace pyvorlan::py {
namespace {

// Member names in the order of the core enumerations' values, which are
// their Python values too.
constexpr const char* kDirectiveMembers[] = {"VAL", "ATTR", "AUX", "SKIP"};
constexpr const char* kOperationMembers[] = {"FILL", "PREFIX", "SUFFIX", "AVP",
                                             "REC",  "CONCAT", "JOIN"};
constexpr const char* kTraversalMembers[] = {"ROW_MAJOR", "REVERSE_ROW_MAJOR", "COLUMN_MAJOR",
                                             "REVERSE_COLUMN_MAJOR"};
constexpr const char* kProviderKindMembers[] = {"UNRESTRICTED", "VAL", "ATTR", "AUX"};

EnumDef directive_def{"ItemDerivationDirective", kDirectiveMembers};
EnumDef operation_def{"OperationType", kOperationMembers};
EnumDef traversal_def{"TraversalOrder", kTraversalMembers};
// The two provider-kind classes share one member list, so their values line up with each other;
// each also carries its own docstring.
EnumDef cell_provider_kind_def{"CellDerivedProviderKind", kProviderKindMembers,
                               "`CellDerivedProviderKind`."};
EnumDef context_provider_kind_def{"ContextDerivedProviderKind", kProviderKindMembers,
                                  "`ContextDerivedProviderKind`."};

// Shared by the three argument converters: out is written only when enum_argument yields a value,
// and false passes on its failure.
template <class Enum>
bool enum_convert(const EnumDef& def, PyObject* object, const char* param, Enum& out) {
  const std::optional<int> value = enum_argument(def, object, param);
  if (!value) return false;
  out = static_cast<Enum>(*value);
  return true;
}

}  // namespace

// The calls are chained with &&, so registration stops at the first class that fails and the ones
// after it are not added.
bool add_pattern_enums(PyObject* module) {
  return add_enum_class(module, directive_def) && add_enum_class(module, operation_def) &&
         add_enum_class(module, traversal_def) && add_enum_class(module, cell_provider_kind_def) &&
         add_enum_class(module, context_provider_kind_def);
}

// Maps a core value back to its Python member by position; for example, the directive with value 2
// gives AUX, the third name in kDirectiveMembers.
PyObject* directive_value(ItemDerivationDirective directive) {
  return enum_value(directive_def, static_cast<int>(directive));
}

PyObject* operation_value(OperationType operation) {
  return enum_value(operation_def, static_cast<int>(operation));
}

PyObject* traversal_order_value(TraversalOrder order) {
  return enum_value(traversal_def, static_cast<int>(order));
}

bool DirectiveArg::convert(PyObject* object, const char* param, type& out) {
  return enum_convert(directive_def, object, param, out);
}

bool OperationArg::convert(PyObject* object, const char* param, type& out) {
  return enum_convert(operation_def, object, param, out);
}

bool TraversalOrderArg::convert(PyObject* object, const char* param, type& out) {
  return enum_convert(traversal_def, object, param, out);
}

}  // namespace pyvorlan::py
