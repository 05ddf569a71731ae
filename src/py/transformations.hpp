// The recordset transformation classes: WhitespaceNormalization,
// AnchorAttributeAtPosition, DelimitedFieldSplit, FieldSplitting and
// SchemaReordering. Each object holds one shared immutable Transformation.
#pragma once

#include <Python.h>

namespace pyvorlan::py {

// Adds the five classes, in the order above.
bool add_transformations(PyObject* module);

}  // namespace pyvorlan::py
