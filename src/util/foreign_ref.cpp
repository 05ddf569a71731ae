/*
 * Stores the binding layer's release hook in one atomic slot; a ForeignObject, when destroyed,
 * hands its non-null object to that hook if one is set.
 */
#include "util/foreign_ref.hpp"

#include <atomic>

namespace pyvorlan {
namespace {

std::atomic<ForeignReleaseHook> release_hook{nullptr};

}  // namespace

void set_foreign_release_hook(ForeignReleaseHook hook) noexcept {
  release_hook.store(hook, std::memory_order_release);
}

ForeignObject::~ForeignObject() {
  ForeignReleaseHook hook = release_hook.load(std::memory_order_acquire);
  // With no hook installed the object is simply dropped here, and its strong reference is never
  // released.
  if (hook != nullptr && object_ != nullptr) hook(object_);
}

}  // namespace pyvorlan
