#include "py/table_syntax.hpp"

#include <optional>
#include <span>

#include "py/csv_functions.hpp"
#include "py/table_handles.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/ref.hpp"
#include "util/memory.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {

PyTypeObject* table_syntax_type = nullptr;

TableState& table_state(PyObject* table) {
  return payload<TableState>(table);
}

bool check_writable(const TableState& state) {
  if (state.readers == 0) return true;
  raise_internal_failure("the table cannot be changed while another call is reading it");
  return false;
}

PyObject* make_table(SyntaxCore&& core) {
  return box(table_syntax_type, TableState{std::move(core)});
}

namespace {

const SyntaxCore& core_of(PyObject* self) {
  return table_state(self).core;
}

// Refuses a bare str where a sequence is expected, with the same words as
// every list-of-texts argument.
bool refuse_bare_str(PyObject* object, const char* param) {
  if (!PyUnicode_Check(object)) return false;
  PyErr_Format(PyExc_TypeError, "argument '%s': Can't extract `str` to `Vec`", param);
  return true;
}

// A sequence (not a str) as its items, kept alive by `keep`.
std::optional<std::span<PyObject*>> sequence_items(PyObject* object, const char* param, Ref& keep) {
  if (refuse_bare_str(object, param)) return std::nullopt;
  if (!PySequence_Check(object)) {
    raise_argument_type(param, "a sequence of sequences of str", object);
    return std::nullopt;
  }
  keep = Ref::steal(PySequence_Fast(object, ""));
  if (!keep) return std::nullopt;
  return std::span<PyObject*>(PySequence_Fast_ITEMS(keep.get()),
                              static_cast<std::size_t>(PySequence_Fast_GET_SIZE(keep.get())));
}

// The rows argument of from_rows (a sequence of sequences of str) as cell
// rows. Every row and text is checked first; the cells are then made in a
// tight second pass, which measures faster than one interleaved pass.
bool cell_rows_argument(PyObject* rows, const char* param, CellRows& out) {
  Ref outer_keep;
  std::optional<std::span<PyObject*>> outer = sequence_items(rows, param, outer_keep);
  if (!outer) return false;
  Vec<Ref> keep(outer->size());
  Vec<std::span<PyObject*>> texts_of_rows;
  texts_of_rows.reserve(outer->size());
  std::size_t count = 0;
  for (std::size_t r = 0; r < outer->size(); ++r) {
    std::optional<std::span<PyObject*>> texts = sequence_items((*outer)[r], param, keep[r]);
    if (!texts) return false;
    for (PyObject* text : *texts) {
      // Pure-ASCII strs, the usual cells, need no UTF-8 conversion to check.
      const bool ready = PyUnicode_Check(text) && PyUnicode_IS_COMPACT_ASCII(text);
      std::string_view checked;
      if (!ready && !arg::TextView::convert(text, param, checked)) return false;
    }
    texts_of_rows.push_back(*texts);
    count += texts->size();
  }
  out.cells.reserve(count);
  out.row_ends.reserve(texts_of_rows.size());
  for (std::span<PyObject*> texts : texts_of_rows) {
    for (PyObject* text : texts) out.add(utf8_of(text));
    out.end_row();
  }
  return true;
}

PyObject* table_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{"TableSyntax", {"num_rows", "num_cols"}};
    auto parsed = parse_new<arg::Index, arg::Index>(kSig, args, kwargs);
    if (!parsed) return nullptr;
    auto [num_rows, num_cols] = *parsed;
    Result<SyntaxCore> core = SyntaxCore::create(num_rows, num_cols);
    if (!succeeded(core)) return nullptr;
    return make_table(std::move(*core));
  });
}

PyObject* table_from_rows(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{"from_rows", {"rows", "num_cols"}, 1, 1};
    auto parsed = parse<arg::Object, arg::OrNone<arg::Index>>(kSig, args, nargs, kwnames);
    if (!parsed) return nullptr;
    auto [rows, num_cols] = *parsed;
    CellRows cells;
    if (!cell_rows_argument(rows, "rows", cells)) return nullptr;
    Result<SyntaxCore> core = SyntaxCore::from_rows(std::move(cells), num_cols);
    if (!succeeded(core)) return nullptr;
    return make_table(std::move(*core));
  });
}

PyObject* table_num_rows(PyObject* self, void*) {
  return to_python(core_of(self).num_rows());
}
PyObject* table_num_cols(PyObject* self, void*) {
  return to_python(core_of(self).num_cols());
}

PyObject* table_cell(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"cell", {"row", "col"}};
  auto parsed = parse<arg::Index, arg::Index>(kSig, args, nargs, kwnames);
  if (!parsed) return nullptr;
  auto [row, col] = *parsed;
  const SyntaxCore& core = core_of(self);
  if (row >= core.num_rows()) return raise(message("row: ", row));
  if (col >= core.num_cols()) return raise(message("col: ", col));
  return make_cell(self, static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col));
}

PyObject* table_row(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"row", {"index"}};
  auto parsed = parse<arg::Index>(kSig, args, nargs, kwnames);
  if (!parsed) return nullptr;
  auto [index] = *parsed;
  if (index >= core_of(self).num_rows()) {
    return raise_text(PyExc_IndexError, message("row: ", index));
  }
  return make_row(self, static_cast<std::uint32_t>(index));
}

PyObject* table_rows(PyObject* self, PyObject*) {
  return make_list(core_of(self).num_rows(),
                   [&](std::size_t i) { return make_row(self, static_cast<std::uint32_t>(i)); });
}

PyObject* table_subtables(PyObject* self, PyObject*) {
  return make_list(core_of(self).subtables().size(),
                   [&](std::size_t i) { return make_subtable(self, i); });
}

PyObject* table_all_cells(PyObject* self, PyObject*) {
  const SyntaxCore& core = core_of(self);
  const std::uint32_t cols = core.num_cols();
  return make_list(std::size_t{core.num_rows()} * cols, [&](std::size_t i) {
    return make_cell(self, static_cast<std::uint32_t>(i / cols),
                     static_cast<std::uint32_t>(i % cols));
  });
}

PyObject* table_define_subtables(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) {
      PyErr_SetString(PyExc_TypeError, "define_subtables() takes no keyword arguments");
      return nullptr;
    }
    Vec<std::uint64_t> boundaries(static_cast<std::size_t>(nargs));
    for (Py_ssize_t i = 0; i < nargs; ++i) {
      if (!arg::Index::convert(args[i], "boundaries", boundaries[i])) return nullptr;
    }
    TableState& state = table_state(self);
    if (!check_writable(state) || !succeeded(state.core.define_subtables(boundaries))) {
      return nullptr;
    }
    Py_RETURN_NONE;
  });
}

PyObject* table_define_subrow(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{"define_subrow", {"row_index", "col_start", "col_end"}};
    auto parsed = parse<arg::Index, arg::Index, arg::Index>(kSig, args, nargs, kwnames);
    if (!parsed) return nullptr;
    auto [row, col_start, col_end] = *parsed;
    TableState& state = table_state(self);
    if (!check_writable(state) || !succeeded(state.core.define_subrow(row, col_start, col_end))) {
      return nullptr;
    }
    Py_RETURN_NONE;
  });
}

PyObject* table_repr(PyObject* self) {
  const SyntaxCore& core = core_of(self);
  return PyUnicode_FromFormat("TableSyntax(%ux%u)", core.num_rows(), core.num_cols());
}

PyMethodDef table_methods[] = {
    {"from_rows", as_method(table_from_rows), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_rows(rows, *, num_cols=None)\n--\n\n"
     "Builds the table from ready rows of cell texts in one call (`num_cols`\n"
     "defaults to the widest row; shorter rows are padded with empty cells)."},
    {"from_csv", as_method(table_from_csv), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     kFromCsvDoc},
    {"from_csv_text", as_method(table_from_csv_text), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     kFromCsvTextDoc},
    {"cell", as_method(table_cell), METH_FASTCALL | METH_KEYWORDS, "cell($self, row, col)\n--\n\n"},
    {"get_cell", as_method(table_cell), METH_FASTCALL | METH_KEYWORDS,
     "get_cell($self, row, col)\n--\n\n"},
    {"row", as_method(table_row), METH_FASTCALL | METH_KEYWORDS, "row($self, index)\n--\n\n"},
    {"rows", table_rows, METH_NOARGS, "rows($self)\n--\n\n"},
    {"subtables", table_subtables, METH_NOARGS, "subtables($self)\n--\n\n"},
    {"all_cells", table_all_cells, METH_NOARGS, "all_cells($self)\n--\n\n"},
    {"define_subtables", as_method(table_define_subtables), METH_FASTCALL | METH_KEYWORDS,
     "define_subtables($self, *boundaries)\n--\n\n"},
    {"define_subrow", as_method(table_define_subrow), METH_FASTCALL | METH_KEYWORDS,
     "define_subrow($self, row_index, col_start, col_end)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef table_getters[] = {
    {"num_rows", table_num_rows, nullptr, nullptr, nullptr},
    {"num_cols", table_num_cols, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot table_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&table_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&box_dealloc<TableState>)},
    {Py_tp_repr, reinterpret_cast<void*>(&table_repr)},
    {Py_tp_methods, table_methods},
    {Py_tp_getset, table_getters},
    {Py_tp_doc, const_cast<char*>("TableSyntax(num_rows, num_cols)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec table_spec = {"TableSyntax", boxed_size<TableState>(), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, table_slots};

}  // namespace

bool add_table_syntax(PyObject* module) {
  table_syntax_type = add_class(module, &table_spec);
  return table_syntax_type != nullptr;
}

}  // namespace pyvorlan::py
