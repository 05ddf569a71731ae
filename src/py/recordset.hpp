// The recordset classes: Schema (a value), Recordset (a shared immutable
// RecordsetCore) and Record (a handle: the Recordset object and an index).
#pragma once

#include <Python.h>

#include <string_view>

#include "recordset/recordset_core.hpp"
#include "recordset/schema.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {

extern PyTypeObject* schema_type;
extern PyTypeObject* recordset_type;

// A new Schema object holding `schema`.
PyObject* make_schema(Schema schema);

// A new Recordset object sharing `recordset`.
PyObject* make_recordset(SharedRecordset recordset);

// The recordset a Recordset object shares; `object` must be a Recordset.
const SharedRecordset& recordset_of(PyObject* object);

// An argument that must be a Recordset: its shared recordset.
struct RecordsetArg {
  using type = SharedRecordset;
  static bool convert(PyObject* object, const char* param, type& out);
};

// `text` between double quotes, with a double quote or backslash preceded by
// a backslash, LF, CR and tab written as \n, \r and \t, and any other
// non-printable character as \u{hex}: the form names take in reprs, so that
// a name with a comma or quote in it still reads unambiguously.
String quoted_name(std::string_view text);

// Adds Schema, Record and Recordset, in that order.
bool add_recordset_classes(PyObject* module);

}  // namespace pyvorlan::py
