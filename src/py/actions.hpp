// ProviderSpec, RecordKey and ActionSpec.
#pragma once

#include <Python.h>

#include "pattern/action.hpp"

namespace pyvorlan::py {

// Adds ProviderSpec, then RecordKey.
bool add_provider_and_key_classes(PyObject* module);
// Adds ActionSpec.
bool add_action_spec_class(PyObject* module);

PyObject* make_action_spec(const ActionSpec& action);

// An ActionSpec only (the conversion TypeError otherwise).
struct ActionArg {
  using type = ActionSpec;
  static bool convert(PyObject* object, const char* param, type& out);
};

}  // namespace pyvorlan::py
