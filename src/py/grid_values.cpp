#include "py/grid_values.hpp"

#include <cstdint>
#include <limits>

#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/ref.hpp"

namespace pyvorlan::py {
namespace {

constexpr std::uint64_t kIndexMax = std::numeric_limits<std::uint32_t>::max();

// Spans of a box are inclusive at both ends, so a one-cell box spans 1.
template <std::size_t First, std::size_t Last>
PyObject* span(PyObject* self, PyObject*) {
  const ValueFields& f = value_fields(self);
  return PyLong_FromUnsignedLongLong(std::uint64_t{f[Last]} - f[First] + 1);
}

PyMethodDef bounding_box_methods[] = {
    {"row_span", &span<0, 2>, METH_NOARGS, "row_span($self)\n--\n\n"},
    {"col_span", &span<1, 3>, METH_NOARGS, "col_span($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

ValueDef grid_position_def{"GridPosition", "GridPosition(row, col)\n--\n\n", {"row", "col"},
                           kIndexMax,      "GridPosition(row={0}, col={1})", true};

ValueDef bounding_box_def{"BoundingBox",
                          nullptr,
                          {"top_row", "left_col", "bottom_row", "right_col"},
                          kIndexMax,
                          "BoundingBox(({0}, {1})..({2}, {3}))",
                          false,
                          bounding_box_methods};

ValueDef cell_color_def{"CellColor", "CellColor(r, g, b)\n--\n\n", {"r", "g", "b"},
                        255,         "CellColor({0}, {1}, {2})",   true};

PyObject* make_color(Color color) {
  return make_value(cell_color_def, {color.r, color.g, color.b});
}

bool color_argument(PyObject* object, const char* param, Color& out) {
  if (Py_TYPE(object) != cell_color_def.type) {
    raise_argument_type(param, "CellColor", object);
    return false;
  }
  const ValueFields& f = value_fields(object);
  out = Color{static_cast<std::uint8_t>(f[0]), static_cast<std::uint8_t>(f[1]),
              static_cast<std::uint8_t>(f[2])};
  return true;
}

bool add_grid_values(PyObject* module) {
  if (!add_value_class(module, grid_position_def) || !add_value_class(module, bounding_box_def) ||
      !add_value_class(module, cell_color_def)) {
    return false;
  }
  Ref black = Ref::steal(make_color(Color{0, 0, 0}));
  Ref white = Ref::steal(make_color(Color{255, 255, 255}));
  return black && white && set_class_attribute(cell_color_def.type, "BLACK", black.get()) &&
         set_class_attribute(cell_color_def.type, "WHITE", white.get());
}

}  // namespace pyvorlan::py
