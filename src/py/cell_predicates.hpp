// CellPredicate and CellMatchCondition, and the condition arguments of the
// pattern classes.
#pragma once

#include <Python.h>

#include <optional>

#include "pattern/cell_predicate.hpp"

namespace pyvorlan::py {

// Adds CellPredicate, then CellMatchCondition; installs the cell-test hook.
bool add_cell_predicate_classes(PyObject* module);

PyObject* make_cell_predicate(const CellPredicate& predicate);

// The predicate of a CellMatchCondition or a CellPredicate; nullopt (and no
// error) for any other object. The of-prefix rule asks this.
std::optional<CellPredicate> condition_of(PyObject* object);

// A CellPredicate only (the conversion TypeError otherwise).
struct PredicateArg {
  using type = CellPredicate;
  static bool convert(PyObject* object, const char* param, type& out);
};

// A condition argument: a CellMatchCondition or a CellPredicate; anything
// else is ValueError "expected CellMatchCondition or CellPredicate". Wrapped
// in arg::OrNone where None means no condition.
struct ConditionArg {
  using type = CellPredicate;
  static bool convert(PyObject* object, const char* param, type& out);
};

}  // namespace pyvorlan::py
