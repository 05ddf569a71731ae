// Calling user Python code from core work, which may run without the
// interpreter lock (on a worker thread, or in a released stretch).
//
// `HostCallLock` takes the lock for one callback, whatever the thread holds,
// and gives it back; `carry_raised()` turns the exception a callback raised
// into a carried CoreErr, so the core passes it outward untouched and the
// binding layer raises the very same object again. `host_callable` wraps a
// user object for storage in a core record.
#pragma once

#include <Python.h>

#include <optional>

#include "pattern/host_callable.hpp"
#include "py/toolkit/gil.hpp"
#include "util/core_err.hpp"

namespace pyvorlan::py {

class HostCallLock {
 public:
  HostCallLock() noexcept : state_(PyGILState_Ensure()) {}
  HostCallLock(const HostCallLock&) = delete;
  HostCallLock& operator=(const HostCallLock&) = delete;
  ~HostCallLock() {
    // References dropped by other threads meanwhile are released while the
    // lock is ours anyway.
    drain_deferred_releases();
    held_.reset();
    PyGILState_Release(state_);
  }

 private:
  PyGILState_STATE state_;
  // Marks this thread as holding the lock while the callback runs.
  struct Marker {
    LockHeld held;
  };
  std::optional<Marker> held_{std::in_place};
};

// A new strong reference to `object`, shared by every copy of the record
// that stores it. Throws std::bad_alloc (the entry guard converts it).
HostCallable host_callable(PyObject* object);

// The exception now raised (there must be one), taken out of the error
// indicator into a carried CoreErr.
CoreErr carry_raised();

// The Python truth value of `result` (a new reference, or null when the
// call raised), released here; an exception becomes a carried CoreErr.
Result<bool> truth_of_call(PyObject* result);

}  // namespace pyvorlan::py
