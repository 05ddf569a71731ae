// The style enumerations of table cells: FontFamily, HorizontalAlignment,
// VerticalAlignment.
#pragma once

#include <Python.h>

#include "py/toolkit/enum_class.hpp"

namespace pyvorlan::py {

extern EnumDef font_family_def;
extern EnumDef horizontal_alignment_def;
extern EnumDef vertical_alignment_def;

bool add_table_styles(PyObject* module);

}  // namespace pyvorlan::py
