// CellPattern, SubrowPattern, RowPattern, SubtablePattern and TablePattern.
#pragma once

#include <Python.h>

#include <memory>

#include "pattern/table_pattern.hpp"

namespace pyvorlan::py {

// Adds the five classes in the order above.
bool add_pattern_classes(PyObject* module);

// A TablePattern only (the conversion TypeError otherwise); shared.
struct TablePatternArg {
  using type = std::shared_ptr<const TablePattern>;
  static bool convert(PyObject* object, const char* param, type& out);
};

}  // namespace pyvorlan::py
