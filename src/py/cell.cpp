// The Cell handle class: (table, row, col), reading and writing the cell live.
#include <optional>

#include "py/grid_values.hpp"
#include "py/table_handles.hpp"
#include "py/table_styles.hpp"
#include "py/table_syntax.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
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
  return core_of_table(h.table.get()).cell(h.row, h.col);
}

// The cell's style as it reads: its record, or the initial values when the
// cell has none.
CellStyle style_of(PyObject* self) {
  const CellHandle& h = handle(self);
  const CellStyle* style = core_of_table(h.table.get()).style(h.row, h.col);
  return style != nullptr ? *style : CellStyle::initial(h.row, h.col);
}

// The style record to write into, or null with an error when the table is
// being read.
CellStyle* writable_style(PyObject* self) {
  const CellHandle& h = handle(self);
  SyntaxCore* core = writable_core(h.table.get());
  return core == nullptr ? nullptr : &core->style_for_write(h.row, h.col);
}

PyObject* get_row(PyObject* self) {
  return to_python(handle(self).row);
}
PyObject* get_col(PyObject* self) {
  return to_python(handle(self).col);
}
PyObject* get_pos(PyObject* self) {
  return make_value(grid_position_def, {handle(self).row, handle(self).col});
}
PyObject* get_bbox(PyObject* self) {
  const CellStyle s = style_of(self);
  return make_value(bounding_box_def, {s.top_row, s.left_col, s.bottom_row, s.right_col});
}

PyObject* get_text(PyObject* self) {
  // A copy of the text, not a view into the table: making the str allocates.
  const CellText text = cell_data(self).cell_text();
  return to_python(text.view());
}
// Stores a text through set_text, which also derives the text flags.
bool store_text(PyObject* self, std::string_view text) {
  const CellHandle& h = handle(self);
  SyntaxCore* core = writable_core(h.table.get());
  if (core == nullptr) return false;
  core->set_text(h.row, h.col, text);
  return true;
}
constexpr auto kText = param<arg::TextView>("text");
constexpr auto kSetText = signature("set_text", kText);
PyObject* call_set_text(PyObject* self, std::string_view text) {
  if (!store_text(self, text)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* get_text_blank(PyObject* self) {
  return to_python(cell_data(self).text_blank());
}
PyObject* get_text_multiline(PyObject* self) {
  return to_python(cell_data(self).text_multiline());
}
PyObject* get_text_indent(PyObject* self) {
  return to_python(cell_data(self).text_indent());
}

// One getter and one setter per style field, made from the field's member
// pointer; the value's kind decides the conversion. Setters take the
// parameter `v`.
template <class Conv>
constexpr auto kV = param<Conv>("v");

// A style field set to `value`: the style record is created first if the
// cell has none.
template <auto Field, class Value>
bool store_style(PyObject* self, Value value) {
  CellStyle* style = writable_style(self);
  if (style == nullptr) return false;
  style->*Field = value;
  return true;
}

template <bool CellStyle::* Field>
PyObject* get_flag(PyObject* self) {
  return to_python(style_of(self).*Field);
}
template <bool CellStyle::* Field>
bool set_flag(PyObject* self, bool value) {
  return store_style<Field>(self, value);
}
template <bool CellStyle::* Field>
PyGetSetDef flag_property(const char* name) {
  return property<&get_flag<Field>, kV<arg::Flag>, &set_flag<Field>>(name);
}

// An enumeration argument: a member of `Def`'s class.
template <EnumDef& Def>
struct EnumArg {
  using type = int;
  static bool convert(PyObject* object, const char* param, type& out) {
    const std::optional<int> member = enum_argument(Def, object, param);
    if (member) out = *member;
    return member.has_value();
  }
};

template <class Enum, Enum CellStyle::* Field, EnumDef& Def>
PyObject* get_enum(PyObject* self) {
  return enum_value(Def, static_cast<int>(style_of(self).*Field));
}
template <class Enum, Enum CellStyle::* Field>
bool set_enum(PyObject* self, int member) {
  return store_style<Field>(self, static_cast<Enum>(member));
}
template <class Enum, Enum CellStyle::* Field, EnumDef& Def>
PyGetSetDef enum_property(const char* name) {
  return property<&get_enum<Enum, Field, Def>, kV<EnumArg<Def>>, &set_enum<Enum, Field>>(name);
}

struct ColorArg {
  using type = Color;
  static bool convert(PyObject* object, const char* param, type& out) {
    return color_argument(object, param, out);
  }
};

template <Color CellStyle::* Field>
PyObject* get_color(PyObject* self) {
  return make_color(style_of(self).*Field);
}
template <Color CellStyle::* Field>
bool set_color(PyObject* self, Color color) {
  return store_style<Field>(self, color);
}
template <Color CellStyle::* Field>
PyGetSetDef color_property(const char* name) {
  return property<&get_color<Field>, kV<ColorArg>, &set_color<Field>>(name);
}

PyObject* get_merged(PyObject* self) {
  return to_python(style_of(self).merged);
}
PyObject* get_rotation(PyObject* self) {
  return PyFloat_FromDouble(style_of(self).rotation);
}
bool set_rotation(PyObject* self, double rotation) {
  return store_style<&CellStyle::rotation>(self, rotation);
}

PyObject* get_parent_row(PyObject* self) {
  return make_row(handle(self).table.get(), handle(self).row);
}
PyObject* get_subtable(PyObject* self) {
  const CellHandle& h = handle(self);
  std::optional<std::size_t> position = core_of_table(h.table.get()).subtable_of(h.row);
  if (!position) Py_RETURN_NONE;
  return make_subtable(h.table.get(), *position);
}
PyObject* get_subrow(PyObject* self) {
  const CellHandle& h = handle(self);
  std::optional<std::size_t> position = core_of_table(h.table.get()).subrow_of(h.row, h.col);
  if (!position) Py_RETURN_NONE;
  return make_subrow(h.table.get(), h.row, *position);
}

// Reading texts cell by cell is the hot loop of user code, so the text
// attribute skips the generic descriptor lookup: attribute names written in
// code are interned, and a pointer comparison recognises it.
PyObject* text_name = nullptr;

PyObject* cell_getattro(PyObject* self, PyObject* name) {
  if (name == text_name) return get_text(self);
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

}  // namespace

PyObject* make_cell(PyObject* table, std::uint32_t row, std::uint32_t col) {
  if (recycled_count == 0) return box(cell_type, CellHandle{Ref::borrow(table), row, col});
  PyObject* self = recycled[--recycled_count];
  PyObject_Init(self, cell_type);
  new (&payload<CellHandle>(self)) CellHandle{Ref::borrow(table), row, col};
  return self;
}

bool CellArg::convert(PyObject* object, const char* param, CellPosition& out) {
  if (cell_type == nullptr || Py_TYPE(object) != cell_type) {
    raise_argument_type(param, "Cell", object);
    return false;
  }
  const CellHandle& h = handle(object);
  out = CellPosition{h.table.get(), h.row, h.col};
  return true;
}

bool add_cell_class(PyObject* module) {
  static PyGetSetDef getters[] = {
      property<&get_row>("row"),
      property<&get_col>("col"),
      property<&get_pos>("pos"),
      property<&get_bbox>("bbox"),
      property<&get_merged>("merged"),
      property<&get_text, kText, &store_text>("text"),
      property<&get_text_blank>("text_blank"),
      property<&get_text_multiline>("text_multiline"),
      property<&get_text_indent>("text_indent"),
      enum_property<FontFamily, &CellStyle::font_family, font_family_def>("font_family"),
      flag_property<&CellStyle::font_bold>("font_bold"),
      flag_property<&CellStyle::font_italic>("font_italic"),
      flag_property<&CellStyle::font_strikeout>("font_strikeout"),
      flag_property<&CellStyle::font_underline>("font_underline"),
      enum_property<HorizontalAlignment, &CellStyle::horz_align, horizontal_alignment_def>(
          "horz_align"),
      enum_property<VerticalAlignment, &CellStyle::vert_align, vertical_alignment_def>(
          "vert_align"),
      flag_property<&CellStyle::left_border>("left_border"),
      flag_property<&CellStyle::top_border>("top_border"),
      flag_property<&CellStyle::right_border>("right_border"),
      flag_property<&CellStyle::bottom_border>("bottom_border"),
      color_property<&CellStyle::bg_color>("bg_color"),
      color_property<&CellStyle::fg_color>("fg_color"),
      property<&get_rotation, kV<arg::Float>, &set_rotation>("rotation"),
      property<&get_parent_row>("parent_row"),
      property<&get_subtable>("subtable"),
      property<&get_subrow>("subrow"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static PyMethodDef methods[] = {
      method<kSetText, &call_set_text>(),
      {nullptr, nullptr, 0, nullptr},
  };
  text_name = PyUnicode_InternFromString("text");
  if (text_name == nullptr) return false;
  cell_type = add_class(module, "Cell", static_cast<int>(sizeof(Boxed<CellHandle>)), 0,
                        {
                            {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                            {Py_tp_dealloc, reinterpret_cast<void*>(&cell_dealloc)},
                            {Py_tp_repr, slot<&cell_repr>()},
                            {Py_tp_getattro, slot<&cell_getattro>()},
                            {Py_tp_methods, methods},
                            {Py_tp_getset, getters},
                            {Py_tp_doc, const_cast<char*>("Cell handle: (table, row, col).")},
                        });
  return cell_type != nullptr;
}

}  // namespace pyvorlan::py
