/*
 * Defines three value classes (GridPosition, BoundingBox and CellColor) on the toolkit's ValueDef
 * records and registers them with a module. GridPosition and CellColor get constructors whose
 * arguments are range-checked by their signatures, so the later narrowing casts keep every bit.
 * BoundingBox has no constructor, only the span methods. add_grid_values fills each def's type,
 * which color_argument compares against, and then adds BLACK and WHITE to CellColor.
 */
#include "py/grid_values.hpp"

#include <cstdint>
#include <limits>

#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/ref.hpp"

namespace pyvorlan::py {
namespace {

using Position = arg::Bounded<std::numeric_limits<std::uint32_t>::max()>;
using Channel = arg::Bounded<255>;

// Spans of a box are inclusive at both ends, so a one-cell box spans 1.
template <std::size_t First, std::size_t Last>
PyObject* span(PyObject* self) {
  const ValueFields& f = value_fields(self);
  // The fields are widened to 64 bits before subtracting, so rows 0 to 4294967295 give 4294967296
  // instead of wrapping to 0; rows 3 to 5 give 3.
  return PyLong_FromUnsignedLongLong(std::uint64_t{f[Last]} - f[First] + 1);
}
constexpr auto kRowSpan = signature("row_span");
constexpr auto kColSpan = signature("col_span");

constexpr auto kGridPosition =
    signature("GridPosition", param<Position>("row"), param<Position>("col"));
PyObject* new_grid_position(PyTypeObject*, std::uint64_t row, std::uint64_t col) {
  // Position caps both arguments at the uint32 maximum, so these casts cannot truncate.
  return make_value(grid_position_def,
                    {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col)});
}

constexpr auto kCellColor =
    signature("CellColor", param<Channel>("r"), param<Channel>("g"), param<Channel>("b"));
PyObject* new_cell_color(PyTypeObject*, std::uint64_t r, std::uint64_t g, std::uint64_t b) {
  return make_color(Color{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                          static_cast<std::uint8_t>(b)});
}

}  // namespace

ValueDef grid_position_def{"GridPosition", {"row", "col"}, "GridPosition(row={0}, col={1})"};

ValueDef bounding_box_def{"BoundingBox",
                          {"top_row", "left_col", "bottom_row", "right_col"},
                          "BoundingBox(({0}, {1})..({2}, {3}))"};

ValueDef cell_color_def{"CellColor", {"r", "g", "b"}, "CellColor({0}, {1}, {2})"};

PyObject* make_color(Color color) {
  return make_value(cell_color_def, {color.r, color.g, color.b});
}

bool color_argument(PyObject* object, const char* param, Color& out) {
  // This needs an exact type match, so an instance of a subclass is refused as well.
  if (Py_TYPE(object) != cell_color_def.type) {
    raise_argument_type(param, "CellColor", object);
    return false;
  }
  const ValueFields& f = value_fields(object);
  // Every CellColor is built from a Color or from arguments capped at 255, so each field fits a
  // byte.
  out = Color{static_cast<std::uint8_t>(f[0]), static_cast<std::uint8_t>(f[1]),
              static_cast<std::uint8_t>(f[2])};
  return true;
}

bool add_grid_values(PyObject* module) {
  // Field indices 0 and 2 are top_row and bottom_row, and 1 and 3 are left_col and right_col.
  static PyMethodDef bounding_box_methods[] = {
      method<kRowSpan, &span<0, 2>>(),
      method<kColSpan, &span<1, 3>>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // This is set before add_value_class, which builds the class from the def.
  bounding_box_def.methods = bounding_box_methods;
  if (!add_value_class(module, grid_position_def, &constructor<kGridPosition, &new_grid_position>,
                       class_doc<kGridPosition>()) ||
      !add_value_class(module, bounding_box_def) ||
      !add_value_class(module, cell_color_def, &constructor<kCellColor, &new_cell_color>,
                       class_doc<kCellColor>())) {
    return false;
  }
  // These are made only after CellColor's type exists, and a failed step leaves the Refs to
  // release them.
  Ref black = Ref::steal(make_color(Color{0, 0, 0}));
  Ref white = Ref::steal(make_color(Color{255, 255, 255}));
  return black && white && set_class_attribute(cell_color_def.type, "BLACK", black.get()) &&
         set_class_attribute(cell_color_def.type, "WHITE", white.get());
}

}  // namespace pyvorlan::py
