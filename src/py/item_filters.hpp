// FilterTerm and ItemFilterConditionSpec.
#pragma once

#include <Python.h>

#include "pattern/item_filter.hpp"

namespace pyvorlan::py {

// Adds FilterTerm, then ItemFilterConditionSpec; installs the item-filter hook.
bool add_item_filter_classes(PyObject* module);

bool is_filter_condition(PyObject* object);
const FilterCond& filter_condition_of(PyObject* object);  // is_filter_condition(object)

// An ItemFilterConditionSpec only (the conversion TypeError otherwise).
struct FilterCondArg {
  using type = FilterCond;
  static bool convert(PyObject* object, const char* param, type& out);
};

}  // namespace pyvorlan::py
