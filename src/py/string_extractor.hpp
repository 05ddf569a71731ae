// StringExtractor.
#pragma once

#include <Python.h>

#include "pattern/extractor.hpp"

namespace pyvorlan::py {

// Adds StringExtractor; installs the extract hook.
bool add_string_extractor_class(PyObject* module);

PyObject* make_string_extractor(const Extractor& extractor);

// A StringExtractor only (the conversion TypeError otherwise).
struct ExtractorArg {
  using type = Extractor;
  static bool convert(PyObject* object, const char* param, type& out);
};

}  // namespace pyvorlan::py
