// ItemType, CellDerivedItem and ContextDerivedItem.
//
// Item objects are snapshots: they copy the record they were made from
// (texts and tag lists are shared, not duplicated), so a later change of a
// cell's text leaves the item as it was. Only `CellDerivedItem.cell` reads
// the table live, through a Cell handle of the bound table.
#include "py/items.hpp"

#include <optional>

#include "py/table_handles.hpp"
#include "py/table_syntax.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/enum_class.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/ref.hpp"
#include "semantics/diagnostic.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {
namespace {

constexpr const char* kItemTypeMembers[] = {"VALUE", "ATTRIBUTE", "AUXILIARY"};
EnumDef item_type_def{"ItemType", kItemTypeMembers};

// ---- CellDerivedItem ----

struct CellItemBox {
  // A copy of the core record, taken when the item is made, so that later edits to the table's
  // cells do not reach the item.
  HeldCellItem item;
  Ref table;  // the bound TableSyntax, or null

  // A bound table is an ordinary Python object a caller may hold in a cycle
  // with the item, so the item takes part in garbage collection.
  template <class Visit>
  int visit_references(Visit&& visit) {
    return visit(table);
  }
};

// Set once by add_cell_item_class; make_cell_derived_item boxes into this type, so it must run
// after registration.
PyTypeObject* cell_item_type = nullptr;

const CellItem& cell_item(PyObject* self) {
  return payload<CellItemBox>(self).item.get();
}

PyObject* cell_item_str(PyObject* self) {
  return to_python(cell_item(self).text.get());
}

PyObject* cell_item_index(PyObject* self) {
  return to_python(cell_item(self).index);
}

PyObject* cell_item_cell(PyObject* self) {
  const CellItemBox& box = payload<CellItemBox>(self);
  // The table is null when the item was made with a null table, and also after garbage collection
  // has emptied the reference while breaking a cycle.
  if (!box.table) return raise_text(PyExc_RuntimeError, "item has no bound table");
  const SyntaxCore& core = core_of_table(box.table.get());
  // Items come from the table they are bound to, whose size never changes;
  // the check keeps a Cell handle from ever pointing outside its grid.
  const CellItem& item = box.item.get();
  // Example: in a 3-row, 4-column grid the rows run 0 to 2, so an item at row 3, col 1 raises here
  // instead of yielding a Cell.
  if (item.row >= core.num_rows() || item.col >= core.num_cols()) {
    return raise_text(PyExc_RuntimeError,
                      message("item cell (", item.row, ", ", item.col, ") is outside its table"));
  }
  return make_cell(box.table.get(), item.row, item.col);
}

PyObject* cell_item_type_(PyObject* self) {
  return item_type_value(cell_item(self).type);
}

PyObject* cell_item_tags(PyObject* self) {
  // The item keeps its tag list alive, and making each str cannot change it.
  const std::span<const SharedStr> tags = cell_item(self).tag_list();
  // make_list calls the lambda once for each index from 0 to size-1, so the Python list keeps the
  // order of the tag list.
  return make_list(tags.size(), [&](std::size_t i) { return to_python(tags[i]); });
}

PyObject* cell_item_span(PyObject* self) {
  const CellItem& item = cell_item(self);
  Ref start = Ref::steal(to_python(item.span_start));
  Ref end = Ref::steal(to_python(item.span_end));
  // If either conversion fails, its error is already set and the other Ref drops its reference on
  // return.
  if (!start || !end) return nullptr;
  // PyTuple_Pack takes references of its own, so the two Refs can release theirs when the function
  // ends.
  return PyTuple_Pack(2, start.get(), end.get());
}

constexpr auto kHasTag = signature("has_tag", param<arg::TextView>("tag"));
PyObject* cell_item_has_tag(PyObject* self, std::string_view tag) {
  return to_python(cell_item(self).has_tag(tag));
}

PyObject* cell_item_repr(PyObject* self) {
  return to_python(describe(cell_item(self)));
}

bool add_cell_item_class(PyObject* module) {
  // Static, because the type keeps pointers into these arrays for as long as it exists.
  static PyGetSetDef getters[] = {
      property<&cell_item_str>("str"),
      property<&cell_item_index>("index"),
      property<&cell_item_cell>("cell"),
      property<&cell_item_type_>("type_"),
      property<&cell_item_tags>("tags"),
      [] {
        // Only this getter gets a doc text, to say that the range is counted in bytes of the raw
        // text.
        PyGetSetDef span = property<&cell_item_span>("span");
        span.doc =
            "Byte range of the item's source segment within the raw cell text\n"
            "(before extractors).";
        return span;
      }(),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static PyMethodDef methods[] = {
      method<kHasTag, &cell_item_has_tag>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // With no_constructor, Python code cannot create instances; they come only from
  // make_cell_derived_item.
  cell_item_type =
      add_boxed_class<CellItemBox>(module, "CellDerivedItem",
                                   {
                                       {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                                       {Py_tp_repr, slot<&cell_item_repr>()},
                                       {Py_tp_getset, getters},
                                       {Py_tp_methods, methods},
                                   });
  return cell_item_type != nullptr;
}

// ---- ContextDerivedItem ----

PyTypeObject* context_item_type = nullptr;

const CtxItem& context_item(PyObject* self) {
  // A ContextDerivedItem boxes the CtxItem directly, with no table and no collector hook, because
  // it holds no Python object.
  return payload<CtxItem>(self);
}

constexpr auto kContextItem =
    signature("ContextDerivedItem", param<arg::Text>("s"), param<ItemTypeArg>("ty"),
              param<arg::OrNone<arg::Text>>("const_value", "None"));
PyObject* context_item_new(PyTypeObject* type, SharedStr text, ItemType item_type,
                           std::optional<SharedStr> const_value) {
  // Aggregate order is text, const_value, type; a const_value of None arrives as an empty
  // optional.
  return box(type, CtxItem{std::move(text), std::move(const_value), item_type});
}

PyObject* context_item_str(PyObject* self) {
  return to_python(context_item(self).text);
}

PyObject* context_item_type_(PyObject* self) {
  return item_type_value(context_item(self).type);
}

PyObject* context_item_const_value(PyObject* self) {
  const std::optional<SharedStr>& value = context_item(self).const_value;
  // An item built without const_value reads back as None.
  if (!value) Py_RETURN_NONE;
  return to_python(*value);
}

PyObject* context_item_repr(PyObject* self) {
  const CtxItem& item = context_item(self);
  // Example: text abc gives ContextDerivedItem[str="abc", type=] followed by the word for its
  // type.
  return to_python(message("ContextDerivedItem[str=\"", item.text.view(),
                           "\", type=", item_type_word(item.type), "]"));
}

bool add_context_item_class(PyObject* module) {
  static PyGetSetDef getters[] = {
      property<&context_item_str>("str"),
      property<&context_item_type_>("type_"),
      property<&context_item_const_value>("const_value"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  context_item_type = add_boxed_class<CtxItem>(
      module, "ContextDerivedItem",
      {
          {Py_tp_new, reinterpret_cast<void*>(&constructor<kContextItem, &context_item_new>)},
          {Py_tp_repr, slot<&context_item_repr>()},
          {Py_tp_getset, getters},
          {Py_tp_doc, const_cast<char*>(class_doc<kContextItem>())},
      });
  return context_item_type != nullptr;
}

}  // namespace

bool add_item_classes(PyObject* module) {
  // && stops at the first failure and leaves that error set; ItemType is added first, so its
  // values exist before either item class can hand them out.
  return add_enum_class(module, item_type_def) && add_cell_item_class(module) &&
         add_context_item_class(module);
}

PyObject* make_cell_derived_item(const CellItem& item, PyObject* table) {
  // A null table is allowed here; such an item raises RuntimeError from its cell property.
  return box(cell_item_type, CellItemBox{HeldCellItem(item), Ref::borrow(table)});
}

PyObject* make_context_derived_item(const CtxItem& item) {
  return box(context_item_type, CtxItem(item));
}

PyObject* item_type_value(ItemType type) {
  return enum_value(item_type_def, static_cast<int>(type));
}

bool ItemTypeArg::convert(PyObject* object, const char* param, type& out) {
  // The int passes through item_type_def in both directions, the same as in item_type_value, so
  // the two conversions agree.
  const std::optional<int> value = enum_argument(item_type_def, object, param);
  // An empty result means enum_argument has already raised.
  if (!value) return false;
  out = static_cast<ItemType>(*value);
  return true;
}

bool ContextItemArg::convert(PyObject* object, const char* param, type& out) {
  if (!is_instance(object, context_item_type)) {
    // The comma operator raises the TypeError and then returns false.
    return raise_argument_type(param, "ContextDerivedItem", object), false;
  }
  // Copies the record out, so the converted argument does not depend on the Python object.
  out = context_item(object);
  return true;
}

}  // namespace pyvorlan::py
