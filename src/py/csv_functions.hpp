// CSV entry points of the module: the function parse_csv and the static
// methods TableSyntax.from_csv and TableSyntax.from_csv_text (listed in
// TableSyntax's method table).
#pragma once

#include <Python.h>

#include "py/toolkit/ref.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {

inline constexpr const char kFromCsvDoc[] =
    "from_csv(path)\n--\n\n"
    "Reads a CSV file (UTF-8, universal newlines as `Path.read_text`) and\n"
    "builds the table with the CLI runner's parsing rules (`parse_csv`):\n"
    "RFC 4180, empty lines skipped, ragged rows padded with empty cells.";

inline constexpr const char kFromCsvTextDoc[] =
    "from_csv_text(text)\n--\n\n"
    "`from_csv` for CSV text already in memory (no newline translation).";

// TableSyntax.from_csv(path) and TableSyntax.from_csv_text(text).
PyObject* table_from_csv(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* table_from_csv_text(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames);

// Adds the module function parse_csv.
bool add_csv_functions(PyObject* module);

}  // namespace pyvorlan::py
