#include "py/toolkit/deferred_release.hpp"

#include <Python.h>

#include <mutex>

#include "util/foreign_ref.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {
namespace {

std::mutex queue_mutex;
Vec<PyObject*>* queue = nullptr;  // allocated once, lives until exit

void release_or_defer(void* object) noexcept {
  PyObject* py_object = static_cast<PyObject*>(object);
  if (PyGILState_Check()) {
    Py_DECREF(py_object);
    return;
  }
  std::lock_guard lock(queue_mutex);
  try {
    queue->push_back(py_object);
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
  Vec<PyObject*> pending;
  {
    std::lock_guard lock(queue_mutex);
    if (queue == nullptr || queue->empty()) return;
    pending.swap(*queue);
  }
  for (PyObject* object : pending) Py_DECREF(object);
}

}  // namespace pyvorlan::py
