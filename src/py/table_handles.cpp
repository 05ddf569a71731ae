// The handle classes Row, Subrow and Subtable (Cell has its own file).
//
// A handle holds no table data: every read looks the table up at the time
// of the call. Making a Python object can run Python code (a gc callback, a
// __del__) that redefines the table's partitions, so a method that builds a
// list copies the range it needs first and holds no reference into the
// table while the list is made.
#include "py/table_handles.hpp"

#include <optional>

#include "py/table_syntax.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/ref.hpp"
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

// ---- Row ----

PyObject* row_index(PyObject* self) {
  return to_python(payload<RowHandle>(self).row);
}

constexpr auto kSubrows = signature("subrows");
PyObject* row_subrows(PyObject* self) {
  const RowHandle& h = payload<RowHandle>(self);
  const std::size_t count = core_of_table(h.table.get()).subrows(h.row).size();
  return make_list(count, [&](std::size_t i) { return make_subrow(h.table.get(), h.row, i); });
}

PyObject* row_subtable(PyObject* self) {
  const RowHandle& h = payload<RowHandle>(self);
  std::optional<std::size_t> position = core_of_table(h.table.get()).subtable_of(h.row);
  if (!position) Py_RETURN_NONE;
  return make_subtable(h.table.get(), *position);
}

// ---- Subrow ----

// A copy of the subrow's current entry, or nullopt with IndexError when the
// row's list no longer has the handle's position.
std::optional<ColRange> subrow_entry(PyObject* self) {
  const SubrowHandle& h = payload<SubrowHandle>(self);
  const std::span<const ColRange> subrows = core_of_table(h.table.get()).subrows(h.row);
  if (h.position < subrows.size()) return subrows[h.position];
  raise_text(PyExc_IndexError,
             message("subrow ", h.position, " of row ", h.row, " no longer exists"));
  return std::nullopt;
}

PyObject* subrow_col_start(PyObject* self) {
  const std::optional<ColRange> entry = subrow_entry(self);
  return entry ? to_python(entry->col_start) : nullptr;
}

PyObject* subrow_col_end(PyObject* self) {
  const std::optional<ColRange> entry = subrow_entry(self);
  return entry ? to_python(entry->col_end) : nullptr;
}

constexpr auto kCells = signature("cells");
PyObject* subrow_cells(PyObject* self) {
  const std::optional<ColRange> entry = subrow_entry(self);
  if (!entry) return nullptr;
  const SubrowHandle& h = payload<SubrowHandle>(self);
  return make_list(entry->col_end - entry->col_start + 1, [&](std::size_t i) {
    return make_cell(h.table.get(), h.row, entry->col_start + static_cast<std::uint32_t>(i));
  });
}

// ---- Subtable ----

std::optional<RowRange> subtable_entry(PyObject* self) {
  const SubtableHandle& h = payload<SubtableHandle>(self);
  const Vec<RowRange>& subtables = core_of_table(h.table.get()).subtables();
  if (h.position < subtables.size()) return subtables[h.position];
  raise_text(PyExc_IndexError, message("subtable ", h.position, " no longer exists"));
  return std::nullopt;
}

PyObject* subtable_row_start(PyObject* self) {
  const std::optional<RowRange> entry = subtable_entry(self);
  return entry ? to_python(entry->row_start) : nullptr;
}

PyObject* subtable_row_end(PyObject* self) {
  const std::optional<RowRange> entry = subtable_entry(self);
  return entry ? to_python(entry->row_end) : nullptr;
}

constexpr auto kRows = signature("rows");
PyObject* subtable_rows(PyObject* self) {
  const std::optional<RowRange> entry = subtable_entry(self);
  if (!entry) return nullptr;
  const SubtableHandle& h = payload<SubtableHandle>(self);
  return make_list(entry->row_end - entry->row_start + 1, [&](std::size_t i) {
    return make_row(h.table.get(), entry->row_start + static_cast<std::uint32_t>(i));
  });
}

// A handle class: no constructor, its methods and properties, its docstring.
template <class Handle>
PyTypeObject* add_handle_class(PyObject* module, const char* name, const char* doc,
                               PyMethodDef* methods, PyGetSetDef* getters) {
  return add_boxed_class<Handle>(module, name,
                                 {
                                     {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                                     {Py_tp_methods, methods},
                                     {Py_tp_getset, getters},
                                     {Py_tp_doc, const_cast<char*>(doc)},
                                 });
}

bool add_row_class(PyObject* module) {
  static PyMethodDef methods[] = {
      method<kSubrows, &row_subrows>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getters[] = {
      property<&row_index>("index"),
      property<&row_subtable>("subtable"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  row_type =
      add_handle_class<RowHandle>(module, "Row", "Row handle: (table, index).", methods, getters);
  return row_type != nullptr;
}

bool add_subrow_class(PyObject* module) {
  static PyMethodDef methods[] = {
      method<kCells, &subrow_cells>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getters[] = {
      property<&subrow_col_start>("col_start"),
      property<&subrow_col_end>("col_end"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  subrow_type = add_handle_class<SubrowHandle>(
      module, "Subrow", "Subrow handle: (table, row, position in the row's list).", methods,
      getters);
  return subrow_type != nullptr;
}

bool add_subtable_class(PyObject* module) {
  static PyMethodDef methods[] = {
      method<kRows, &subtable_rows>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getters[] = {
      property<&subtable_row_start>("row_start"),
      property<&subtable_row_end>("row_end"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  subtable_type = add_handle_class<SubtableHandle>(
      module, "Subtable", "Subtable handle: (table, position in the subtable list).", methods,
      getters);
  return subtable_type != nullptr;
}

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
  return add_cell_class(module) && add_row_class(module) && add_subrow_class(module) &&
         add_subtable_class(module);
}

}  // namespace pyvorlan::py
