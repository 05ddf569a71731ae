// Dropping Python references from threads that may not hold the lock.
//
// Core records share Python objects (user callables, carried exceptions)
// through ForeignRef. The last copy can die on a worker thread or while the
// lock is released; decrementing a reference count there would race with
// the interpreter. Such references are queued instead and released the next
// time a thread holding the lock drains the queue.
#pragma once

namespace pyvorlan::py {

// Installs the release hook for ForeignRef; called once at module init.
void install_deferred_release();

// Releases every queued reference; the caller holds the lock.
void drain_deferred_releases() noexcept;

}  // namespace pyvorlan::py
