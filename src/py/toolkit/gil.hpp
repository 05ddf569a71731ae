// The interpreter lock: who holds it, and releasing it around long core work.
//
// The binding layer tracks for itself whether the current thread holds the
// lock, in a thread-local flag: every entry from Python sets it (Python calls
// arrive holding the lock), a released stretch clears it, and a thread that
// takes the lock to call back into Python sets it while it holds it.
// PyGILState_Check cannot be asked instead: once GIL-state checking is off
// (as embedding applications and sub-interpreters arrange) it answers yes on
// every thread. The flag errs on the safe side: a thread it does not mark
// is treated as not holding the lock.
//
// While a ReleasedLock lives, the code must touch no Python object; it works
// on core data that only this call sees. When the lock comes back, references
// that other threads dropped meanwhile are released.
#pragma once

#include <Python.h>

#include <utility>

#include "py/toolkit/deferred_release.hpp"

namespace pyvorlan::py {

namespace detail {
inline thread_local bool this_thread_holds_lock = false;
}  // namespace detail

// True when the current thread is known to hold the interpreter lock.
inline bool holds_lock() noexcept {
  return detail::this_thread_holds_lock;
}

// Marks the current thread as holding the lock for the scope (entry points,
// deallocators, callbacks that took the lock).
class LockHeld {
 public:
  LockHeld() noexcept : previous_(std::exchange(detail::this_thread_holds_lock, true)) {}
  LockHeld(const LockHeld&) = delete;
  LockHeld& operator=(const LockHeld&) = delete;
  ~LockHeld() { detail::this_thread_holds_lock = previous_; }

 private:
  bool previous_;
};

class ReleasedLock {
 public:
  ReleasedLock() noexcept
      : previous_(std::exchange(detail::this_thread_holds_lock, false)),
        state_(PyEval_SaveThread()) {}
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;
  ~ReleasedLock() {
    PyEval_RestoreThread(state_);
    detail::this_thread_holds_lock = previous_;
    drain_deferred_releases();
  }

 private:
  bool previous_;
  PyThreadState* state_;
};

// Runs `work` without the interpreter lock and returns its result.
template <class Work>
auto without_lock(Work&& work) -> decltype(work()) {
  ReleasedLock released;
  return work();
}

}  // namespace pyvorlan::py
