#include "py/toolkit/deferred_release.hpp"

#include <Python.h>

#include <atomic>
#include <mutex>

#include "py/toolkit/gil.hpp"
#include "util/foreign_ref.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {
namespace {

std::mutex queue_mutex;
Vec<PyObject*>* queue = nullptr;  // allocated once, lives until exit
// Set while the queue may hold references, so that draining on every entry
// costs one load when it is empty.
std::atomic<bool> pending{false};

void release_or_defer(void* object) noexcept {
  PyObject* py_object = static_cast<PyObject*>(object);
  if (holds_lock()) {
    Py_DECREF(py_object);
    return;
  }
  std::lock_guard lock(queue_mutex);
  try {
    queue->push_back(py_object);
    pending.store(true, std::memory_order_release);
  } catch (...) {
    // Out of memory while queueing: leaking one reference is the only safe
    // choice without the lock.
  }
}

}  // namespace

void install_deferred_release() {
  if (queue == nullptr) queue = new Vec<PyObject*>();
  set_foreign_release_hook(&release_or_defer);
}

void drain_deferred_releases() noexcept {
  if (!pending.load(std::memory_order_acquire)) return;
  Vec<PyObject*> taken;
  {
    std::lock_guard lock(queue_mutex);
    taken.swap(*queue);
    pending.store(false, std::memory_order_relaxed);
  }
  // A decref can run Python code that drops more references; those land in
  // the queue again only if this thread is not marked as holding the lock.
  for (PyObject* object : taken) Py_DECREF(object);
}

}  // namespace pyvorlan::py
