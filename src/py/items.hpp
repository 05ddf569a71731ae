// ItemType, CellDerivedItem and ContextDerivedItem: the items a match
// derives, as Python sees them (snapshots of the core records).
#pragma once

#include <Python.h>

#include "semantics/item.hpp"

namespace pyvorlan::py {

// Adds ItemType, CellDerivedItem and ContextDerivedItem, in that order.
bool add_item_classes(PyObject* module);

// A new CellDerivedItem copying `item`, bound to `table` (a TableSyntax, or
// null for an item without a table).
PyObject* make_cell_derived_item(const CellItem& item, PyObject* table);
// A new ContextDerivedItem copying `item`.
PyObject* make_context_derived_item(const CtxItem& item);
// A new object equal to the ItemType member of `type`.
PyObject* item_type_value(ItemType type);

// Converters: an ItemType member; a ContextDerivedItem (copied).
struct ItemTypeArg {
  using type = ItemType;
  static bool convert(PyObject* object, const char* param, type& out);
};
struct ContextItemArg {
  using type = CtxItem;
  static bool convert(PyObject* object, const char* param, type& out);
};

}  // namespace pyvorlan::py
