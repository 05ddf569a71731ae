// The recordset transformation classes: WhitespaceNormalization,
// AnchorAttributeAtPosition, DelimitedFieldSplit, FieldSplitting and
// SchemaReordering. Each object holds one shared immutable Transformation.
#pragma once

#include <Python.h>

#include <memory>

#include "recordset/transformation.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {

// Adds the five classes, in the order above.
bool add_transformations(PyObject* module);

// An instance of any of the five classes: its shared transformation;
// anything else is ValueError "expected a RecordsetTransformation".
struct TransformationArg {
  using type = std::shared_ptr<const Transformation>;
  static bool convert(PyObject* object, const char* param, type& out);
};

// A sequence (not a str) of transformation objects, each converted as
// TransformationArg does.
struct TransformationListArg {
  using type = Vec<Transformation>;
  static bool convert(PyObject* object, const char* param, type& out);
};

}  // namespace pyvorlan::py
