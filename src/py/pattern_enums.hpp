// The enumerations of the pattern model: ItemDerivationDirective,
// OperationType, TraversalOrder, CellDerivedProviderKind and
// ContextDerivedProviderKind, with their argument converters.
#pragma once

#include <Python.h>

#include "pattern/action.hpp"
#include "pattern/content_spec.hpp"

namespace pyvorlan::py {

// Adds the five classes in the order above.
bool add_pattern_enums(PyObject* module);

PyObject* directive_value(ItemDerivationDirective directive);
PyObject* operation_value(OperationType operation);
PyObject* traversal_order_value(TraversalOrder order);

struct DirectiveArg {
  using type = ItemDerivationDirective;
  static bool convert(PyObject* object, const char* param, type& out);
};
struct OperationArg {
  using type = OperationType;
  static bool convert(PyObject* object, const char* param, type& out);
};
struct TraversalOrderArg {
  using type = TraversalOrder;
  static bool convert(PyObject* object, const char* param, type& out);
};

}  // namespace pyvorlan::py
