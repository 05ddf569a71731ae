// Walking the sequences that callers pass in, without trusting them.
//
// A caller's sequence may run Python code while it is read (a custom
// __getitem__, a __del__, a gc callback), and that code may change any list
// reachable from it, freeing the item array a careless walk still points
// into. So a walk holds no borrowed item array across anything that can run
// Python code:
//   * for_each_item first takes an owned snapshot of the sequence (a tuple);
//     each item stays alive however the original changes, and the visitor
//     may run any Python code;
//   * for_each_text reads one sequence of str straight into core data; the
//     taker copies each text and runs no Python code, so the sequence cannot
//     change under the walk.
// Both refuse a bare str, which is a sequence of str but never what the
// caller meant, with TypeError "argument '<param>': Can't extract `str` to
// `Vec`".
#pragma once

#include <Python.h>

#include <string_view>

#include "py/toolkit/args.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/ref.hpp"

namespace pyvorlan::py {

// The items of `object` as an owned tuple, or null with a Python error:
// TypeError naming `param` and `expected` for a str or a non-sequence, or
// whatever the sequence itself raised.
Ref sequence_snapshot(PyObject* object, const char* param, const char* expected);

// Calls `visit(item)` (which returns false with a Python error set) for each
// item of the snapshot of `object`, in order; stops at the first failure.
template <class Visit>
bool for_each_item(PyObject* object, const char* param, const char* expected, Visit&& visit) {
  const Ref items = sequence_snapshot(object, param, expected);
  if (!items) return false;
  const Py_ssize_t count = PyTuple_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (!visit(PyTuple_GET_ITEM(items.get(), i))) return false;
  }
  return true;
}

// The items of `object` for a walk that runs no Python code: a list or tuple
// itself, any other sequence copied into a list. Null with a Python error as
// for sequence_snapshot.
Ref sequence_items(PyObject* object, const char* param, const char* expected);

// Calls `take(text)` for each str of the sequence `object`, in order, with a
// UTF-8 view valid only during the call. `take` must copy what it keeps and
// must not run Python code. An item that is not a str raises TypeError
// naming `param`.
template <class Take>
bool for_each_text(PyObject* object, const char* param, Take&& take) {
  const Ref items = sequence_items(object, param, "a sequence of str");
  if (!items) return false;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    // Re-read through the sequence on every step: nothing here runs Python
    // code, but the array pointer is never kept across a call either.
    PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
    std::string_view text;
    if (!arg::TextView::convert(item, param, text)) return false;
    take(text);
  }
  return true;
}

}  // namespace pyvorlan::py
