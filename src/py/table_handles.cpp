// The handle classes Row, Subrow and Subtable (Cell has its own file).
#include "py/table_handles.hpp"

#include "py/table_syntax.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/ref.hpp"
#include "util/memory.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {
namespace {

struct RowHandle {
  Ref table;
  std::uint32_t row;
};

// A subrow or subtable handle names its entry by position in the table's
// list; after the list is redefined it reads whatever stands there now.
struct SubrowHandle {
  Ref table;
  std::uint32_t row;
  std::size_t position;
};

struct SubtableHandle {
  Ref table;
  std::size_t position;
};

PyTypeObject* row_type = nullptr;
PyTypeObject* subrow_type = nullptr;
PyTypeObject* subtable_type = nullptr;

const SyntaxCore& core_of(const Ref& table) {
  return table_state(table.get()).core;
}

// ---- Row ----

PyObject* row_index(PyObject* self, void*) {
  return to_python(payload<RowHandle>(self).row);
}

PyObject* row_subrows(PyObject* self, PyObject*) {
  const RowHandle& h = payload<RowHandle>(self);
  return make_list(core_of(h.table).subrows(h.row).size(),
                   [&](std::size_t i) { return make_subrow(h.table.get(), h.row, i); });
}

PyObject* row_subtable(PyObject* self, void*) {
  const RowHandle& h = payload<RowHandle>(self);
  std::optional<std::size_t> position = core_of(h.table).subtable_of(h.row);
  if (!position) Py_RETURN_NONE;
  return make_subtable(h.table.get(), *position);
}

// ---- Subrow ----

// The subrow's current entry, or null with IndexError when the row's list
// no longer has the handle's position.
const ColRange* subrow_entry(PyObject* self) {
  const SubrowHandle& h = payload<SubrowHandle>(self);
  const Vec<ColRange>& subrows = core_of(h.table).subrows(h.row);
  if (h.position < subrows.size()) return &subrows[h.position];
  raise_text(PyExc_IndexError,
             message("subrow ", h.position, " of row ", h.row, " no longer exists"));
  return nullptr;
}

PyObject* subrow_col_start(PyObject* self, void*) {
  const ColRange* entry = subrow_entry(self);
  return entry == nullptr ? nullptr : to_python(entry->col_start);
}

PyObject* subrow_col_end(PyObject* self, void*) {
  const ColRange* entry = subrow_entry(self);
  return entry == nullptr ? nullptr : to_python(entry->col_end);
}

PyObject* subrow_cells(PyObject* self, PyObject*) {
  const ColRange* entry = subrow_entry(self);
  if (entry == nullptr) return nullptr;
  const SubrowHandle& h = payload<SubrowHandle>(self);
  return make_list(entry->col_end - entry->col_start + 1, [&](std::size_t i) {
    return make_cell(h.table.get(), h.row, entry->col_start + static_cast<std::uint32_t>(i));
  });
}

// ---- Subtable ----

const RowRange* subtable_entry(PyObject* self) {
  const SubtableHandle& h = payload<SubtableHandle>(self);
  const Vec<RowRange>& subtables = core_of(h.table).subtables();
  if (h.position < subtables.size()) return &subtables[h.position];
  raise_text(PyExc_IndexError, message("subtable ", h.position, " no longer exists"));
  return nullptr;
}

PyObject* subtable_row_start(PyObject* self, void*) {
  const RowRange* entry = subtable_entry(self);
  return entry == nullptr ? nullptr : to_python(entry->row_start);
}

PyObject* subtable_row_end(PyObject* self, void*) {
  const RowRange* entry = subtable_entry(self);
  return entry == nullptr ? nullptr : to_python(entry->row_end);
}

PyObject* subtable_rows(PyObject* self, PyObject*) {
  const RowRange* entry = subtable_entry(self);
  if (entry == nullptr) return nullptr;
  const SubtableHandle& h = payload<SubtableHandle>(self);
  return make_list(entry->row_end - entry->row_start + 1, [&](std::size_t i) {
    return make_row(h.table.get(), entry->row_start + static_cast<std::uint32_t>(i));
  });
}

// ---- class tables ----

PyMethodDef row_methods[] = {
    {"subrows", row_subrows, METH_NOARGS, "subrows($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef row_getters[] = {
    {"index", row_index, nullptr, nullptr, nullptr},
    {"subtable", row_subtable, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyType_Slot row_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&box_dealloc<RowHandle>)},
    {Py_tp_methods, row_methods},
    {Py_tp_getset, row_getters},
    {Py_tp_doc, const_cast<char*>("Row handle: (table, index).")},
    {0, nullptr},
};

PyMethodDef subrow_methods[] = {
    {"cells", subrow_cells, METH_NOARGS, "cells($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef subrow_getters[] = {
    {"col_start", subrow_col_start, nullptr, nullptr, nullptr},
    {"col_end", subrow_col_end, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyType_Slot subrow_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&box_dealloc<SubrowHandle>)},
    {Py_tp_methods, subrow_methods},
    {Py_tp_getset, subrow_getters},
    {Py_tp_doc, const_cast<char*>("Subrow handle: (table, row, position in the row's list).")},
    {0, nullptr},
};

PyMethodDef subtable_methods[] = {
    {"rows", subtable_rows, METH_NOARGS, "rows($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef subtable_getters[] = {
    {"row_start", subtable_row_start, nullptr, nullptr, nullptr},
    {"row_end", subtable_row_end, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyType_Slot subtable_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&box_dealloc<SubtableHandle>)},
    {Py_tp_methods, subtable_methods},
    {Py_tp_getset, subtable_getters},
    {Py_tp_doc, const_cast<char*>("Subtable handle: (table, position in the subtable list).")},
    {0, nullptr},
};

constexpr unsigned kFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
PyType_Spec row_spec = {"Row", boxed_size<RowHandle>(), 0, kFlags, row_slots};
PyType_Spec subrow_spec = {"Subrow", boxed_size<SubrowHandle>(), 0, kFlags, subrow_slots};
PyType_Spec subtable_spec = {"Subtable", boxed_size<SubtableHandle>(), 0, kFlags, subtable_slots};

}  // namespace

PyObject* make_row(PyObject* table, std::uint32_t row) {
  return box(row_type, RowHandle{Ref::borrow(table), row});
}

PyObject* make_subrow(PyObject* table, std::uint32_t row, std::size_t position) {
  return box(subrow_type, SubrowHandle{Ref::borrow(table), row, position});
}

PyObject* make_subtable(PyObject* table, std::size_t position) {
  return box(subtable_type, SubtableHandle{Ref::borrow(table), position});
}

bool add_table_handles(PyObject* module) {
  if (!add_cell_class(module)) return false;
  row_type = add_class(module, &row_spec);
  if (row_type == nullptr) return false;
  subrow_type = add_class(module, &subrow_spec);
  if (subrow_type == nullptr) return false;
  subtable_type = add_class(module, &subtable_spec);
  return subtable_type != nullptr;
}

}  // namespace pyvorlan::py
