// The value classes of the table model: GridPosition, BoundingBox, CellColor.
#pragma once

#include <Python.h>

#include "py/toolkit/value_class.hpp"
#include "syntax/cell_style.hpp"

namespace pyvorlan::py {

extern ValueDef grid_position_def;
extern ValueDef bounding_box_def;
extern ValueDef cell_color_def;

bool add_grid_values(PyObject* module);

PyObject* make_color(Color color);
// The colour held by a CellColor argument, or false with TypeError naming `param`.
bool color_argument(PyObject* object, const char* param, Color& out);

}  // namespace pyvorlan::py
