// The Cell handle class: (table, row, col), reading and writing the cell live.
#include <vector>

#include "py/grid_values.hpp"
#include "py/table_handles.hpp"
#include "py/table_styles.hpp"
#include "py/table_syntax.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/errors.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {
namespace {

struct CellHandle {
  Ref table;
  std::uint32_t row;
  std::uint32_t col;
};

PyTypeObject* cell_type = nullptr;

const CellHandle& handle(PyObject* self) {
  return payload<CellHandle>(self);
}

const CellData& cell_data(PyObject* self) {
  const CellHandle& h = handle(self);
  return table_state(h.table.get()).core.cell(h.row, h.col);
}

// The cell's style as it reads: its record, or the initial values when the
// cell has none.
CellStyle style_of(PyObject* self) {
  const CellHandle& h = handle(self);
  const CellStyle* style = table_state(h.table.get()).core.style(h.row, h.col);
  return style != nullptr ? *style : CellStyle::initial(h.row, h.col);
}

// The style record to write into, or null with an error when the table is
// being read.
CellStyle* writable_style(PyObject* self) {
  const CellHandle& h = handle(self);
  TableState& state = table_state(h.table.get());
  if (!check_writable(state)) return nullptr;
  return &state.core.style_for_write(h.row, h.col);
}

// Stores a text through set_text, which also derives the text flags.
bool store_text(PyObject* self, PyObject* value, const char* param) {
  std::string_view text;
  if (!arg::TextView::convert(value, param, text)) return false;
  const CellHandle& h = handle(self);
  TableState& state = table_state(h.table.get());
  if (!check_writable(state)) return false;
  state.core.set_text(h.row, h.col, text);
  return true;
}

PyObject* get_row(PyObject* self, void*) {
  return to_python(handle(self).row);
}
PyObject* get_col(PyObject* self, void*) {
  return to_python(handle(self).col);
}
PyObject* get_pos(PyObject* self, void*) {
  return make_value(grid_position_def, {handle(self).row, handle(self).col});
}
PyObject* get_bbox(PyObject* self, void*) {
  const CellStyle s = style_of(self);
  return make_value(bounding_box_def, {s.top_row, s.left_col, s.bottom_row, s.right_col});
}
PyObject* get_text(PyObject* self, void*) {
  return to_python(cell_data(self).text());
}
int set_text(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value)) return -1;
  return guarded([&] { return store_text(self, value, "text") ? 0 : -1; });
}
PyObject* call_set_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  static constexpr Signature kSig{"set_text", {"text"}};
  auto parsed = parse<arg::Object>(kSig, args, nargs, kwnames);
  if (!parsed) return nullptr;
  return guarded([&]() -> PyObject* {
    if (!store_text(self, std::get<0>(*parsed), "text")) return nullptr;
    Py_RETURN_NONE;
  });
}
PyObject* get_text_blank(PyObject* self, void*) {
  return to_python(cell_data(self).text_blank());
}
PyObject* get_text_multiline(PyObject* self, void*) {
  return to_python(cell_data(self).text_multiline());
}
PyObject* get_text_indent(PyObject* self, void*) {
  return to_python(cell_data(self).text_indent());
}

// One getter and one setter per style field, made from the field's member
// pointer; the value's kind decides the conversion.
template <bool CellStyle::* Field>
PyObject* get_flag(PyObject* self, void*) {
  return to_python(style_of(self).*Field);
}
template <bool CellStyle::* Field>
int set_flag(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value)) return -1;
  bool flag = false;
  if (!arg::Flag::convert(value, "v", flag)) return -1;
  CellStyle* style = guarded([&] { return writable_style(self); });
  if (style == nullptr) return -1;
  style->*Field = flag;
  return 0;
}

template <class Enum, Enum CellStyle::* Field, EnumDef& Def>
PyObject* get_enum(PyObject* self, void*) {
  return enum_value(Def, static_cast<int>(style_of(self).*Field));
}
template <class Enum, Enum CellStyle::* Field, EnumDef& Def>
int set_enum(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value)) return -1;
  std::optional<int> member = enum_argument(Def, value, "v");
  if (!member) return -1;
  CellStyle* style = guarded([&] { return writable_style(self); });
  if (style == nullptr) return -1;
  style->*Field = static_cast<Enum>(*member);
  return 0;
}

template <Color CellStyle::* Field>
PyObject* get_color(PyObject* self, void*) {
  return make_color(style_of(self).*Field);
}
template <Color CellStyle::* Field>
int set_color(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value)) return -1;
  Color color;
  if (!color_argument(value, "v", color)) return -1;
  CellStyle* style = guarded([&] { return writable_style(self); });
  if (style == nullptr) return -1;
  style->*Field = color;
  return 0;
}

PyObject* get_merged(PyObject* self, void*) {
  return to_python(style_of(self).merged);
}
PyObject* get_rotation(PyObject* self, void*) {
  return PyFloat_FromDouble(style_of(self).rotation);
}
int set_rotation(PyObject* self, PyObject* value, void*) {
  if (refuse_delete(value)) return -1;
  double rotation = 0.0;
  if (!arg::Float::convert(value, "v", rotation)) return -1;
  CellStyle* style = guarded([&] { return writable_style(self); });
  if (style == nullptr) return -1;
  style->rotation = rotation;
  return 0;
}

PyObject* get_parent_row(PyObject* self, void*) {
  return make_row(handle(self).table.get(), handle(self).row);
}
PyObject* get_subtable(PyObject* self, void*) {
  const CellHandle& h = handle(self);
  std::optional<std::size_t> position = table_state(h.table.get()).core.subtable_of(h.row);
  if (!position) Py_RETURN_NONE;
  return make_subtable(h.table.get(), *position);
}
PyObject* get_subrow(PyObject* self, void*) {
  const CellHandle& h = handle(self);
  std::optional<std::size_t> position = table_state(h.table.get()).core.subrow_of(h.row, h.col);
  if (!position) Py_RETURN_NONE;
  return make_subrow(h.table.get(), h.row, *position);
}

// Reading texts cell by cell is the hot loop of user code, so the text
// attribute skips the generic descriptor lookup: attribute names written in
// code are interned, and a pointer comparison recognises it.
PyObject* text_name = nullptr;

PyObject* cell_getattro(PyObject* self, PyObject* name) {
  if (name == text_name) return get_text(self, nullptr);
  return PyObject_GenericGetAttr(self, name);
}

// Handles are made and dropped once per cell read, so a few dropped ones are
// kept for reuse instead of going back to the allocator each time.
constexpr std::size_t kRecycled = 32;
PyObject* recycled[kRecycled];
std::size_t recycled_count = 0;

void cell_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  payload<CellHandle>(self).~CellHandle();
  if (recycled_count < kRecycled) {
    recycled[recycled_count++] = self;
  } else {
    PyObject_Free(self);
  }
  Py_DECREF(type);
}

PyObject* cell_repr(PyObject* self) {
  const CellHandle& h = handle(self);
  // The text goes in as it is, without escaping.
  const String text = message("Cell[pos=GridPosition(row=", h.row, ", col=", h.col, "), text=\"",
                              cell_data(self).text(), "\"]");
  return to_python(std::string_view(text));
}

#define FLAG(name) {#name, get_flag<&CellStyle::name>, set_flag<&CellStyle::name>, nullptr, nullptr}

PyGetSetDef cell_getters[] = {
    {"row", get_row, nullptr, nullptr, nullptr},
    {"col", get_col, nullptr, nullptr, nullptr},
    {"pos", get_pos, nullptr, nullptr, nullptr},
    {"bbox", get_bbox, nullptr, nullptr, nullptr},
    {"merged", get_merged, nullptr, nullptr, nullptr},
    {"text", get_text, set_text, nullptr, nullptr},
    {"text_blank", get_text_blank, nullptr, nullptr, nullptr},
    {"text_multiline", get_text_multiline, nullptr, nullptr, nullptr},
    {"text_indent", get_text_indent, nullptr, nullptr, nullptr},
    {"font_family", get_enum<FontFamily, &CellStyle::font_family, font_family_def>,
     set_enum<FontFamily, &CellStyle::font_family, font_family_def>, nullptr, nullptr},
    FLAG(font_bold),
    FLAG(font_italic),
    FLAG(font_strikeout),
    FLAG(font_underline),
    {"horz_align", get_enum<HorizontalAlignment, &CellStyle::horz_align, horizontal_alignment_def>,
     set_enum<HorizontalAlignment, &CellStyle::horz_align, horizontal_alignment_def>, nullptr,
     nullptr},
    {"vert_align", get_enum<VerticalAlignment, &CellStyle::vert_align, vertical_alignment_def>,
     set_enum<VerticalAlignment, &CellStyle::vert_align, vertical_alignment_def>, nullptr, nullptr},
    FLAG(left_border),
    FLAG(top_border),
    FLAG(right_border),
    FLAG(bottom_border),
    {"bg_color", get_color<&CellStyle::bg_color>, set_color<&CellStyle::bg_color>, nullptr,
     nullptr},
    {"fg_color", get_color<&CellStyle::fg_color>, set_color<&CellStyle::fg_color>, nullptr,
     nullptr},
    {"rotation", get_rotation, set_rotation, nullptr, nullptr},
    {"parent_row", get_parent_row, nullptr, nullptr, nullptr},
    {"subtable", get_subtable, nullptr, nullptr, nullptr},
    {"subrow", get_subrow, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef FLAG

PyMethodDef cell_methods[] = {
    {"set_text", as_method(call_set_text), METH_FASTCALL | METH_KEYWORDS,
     "set_text($self, text)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot cell_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&cell_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&cell_repr)},
    {Py_tp_getattro, reinterpret_cast<void*>(&cell_getattro)},
    {Py_tp_methods, cell_methods},
    {Py_tp_getset, cell_getters},
    {Py_tp_doc, const_cast<char*>("Cell handle: (table, row, col).")},
    {0, nullptr},
};

PyType_Spec cell_spec = {"Cell", boxed_size<CellHandle>(), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, cell_slots};

}  // namespace

PyObject* make_cell(PyObject* table, std::uint32_t row, std::uint32_t col) {
  if (recycled_count == 0) return box(cell_type, CellHandle{Ref::borrow(table), row, col});
  PyObject* self = recycled[--recycled_count];
  PyObject_Init(self, cell_type);
  new (&payload<CellHandle>(self)) CellHandle{Ref::borrow(table), row, col};
  return self;
}

bool add_cell_class(PyObject* module) {
  text_name = PyUnicode_InternFromString("text");
  if (text_name == nullptr) return false;
  cell_type = add_class(module, &cell_spec);
  return cell_type != nullptr;
}

}  // namespace pyvorlan::py
