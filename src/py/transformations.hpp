// The recordset transformation classes: WhitespaceNormalization,
// AnchorAttributeAtPosition, DelimitedFieldSplit, FieldSplitting and
// SchemaReordering. Each object holds one shared immutable Transformation.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>

#include "recordset/transformation.hpp"

namespace pyvorlan::py {

using SharedTransformation = std::shared_ptr<const Transformation>;

// The transformation an instance of one of the five classes holds; for any
// other object, none with ValueError "expected a RecordsetTransformation".
std::optional<Transformation> transformation_argument(PyObject* object);

// The same, shared rather than copied; null with the same ValueError.
SharedTransformation shared_transformation_argument(PyObject* object);

// A new object of the class matching `transformation`'s case.
PyObject* make_transformation(SharedTransformation transformation);

// Adds the five classes, in the order above.
bool add_transformations(PyObject* module);

}  // namespace pyvorlan::py
