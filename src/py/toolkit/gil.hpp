// Releasing the interpreter lock around long core work.
//
// While a ReleasedLock lives, the code must touch no Python object; it works
// on core data that only this call sees. When the lock comes back, references
// that other threads dropped meanwhile are released.
#pragma once

#include <Python.h>

#include "py/toolkit/deferred_release.hpp"

namespace pyvorlan::py {

class ReleasedLock {
 public:
  ReleasedLock() noexcept : state_(PyEval_SaveThread()) {}
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;
  ~ReleasedLock() {
    PyEval_RestoreThread(state_);
    drain_deferred_releases();
  }

 private:
  PyThreadState* state_;
};

// Runs `work` without the interpreter lock and returns its result.
template <class Work>
auto without_lock(Work&& work) -> decltype(work()) {
  ReleasedLock released;
  return work();
}

}  // namespace pyvorlan::py
