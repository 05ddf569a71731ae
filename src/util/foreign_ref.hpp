// ForeignRef: a shared, opaque strong reference to an object of the host
// interpreter (a user callable, a raised exception).
//
// The core never looks inside such an object; it only keeps it alive and
// passes it on. Copies share one box through an atomic count, so a reference
// can be copied on a worker thread without touching the interpreter. When the
// last copy goes, the box hands the object to the release hook that the
// binding layer installed; that hook knows whether it may drop the reference
// at once or must defer it until the interpreter lock is held.
#pragma once

#include <memory>

namespace pyvorlan {

using ForeignReleaseHook = void (*)(void* object) noexcept;

// Installed once by the binding layer before any ForeignRef is made.
void set_foreign_release_hook(ForeignReleaseHook hook) noexcept;

class ForeignObject {
 public:
  // Takes over one strong reference to `object`.
  explicit ForeignObject(void* object) noexcept : object_(object) {}
  ForeignObject(const ForeignObject&) = delete;
  ForeignObject& operator=(const ForeignObject&) = delete;
  ~ForeignObject();

  void* get() const noexcept { return object_; }

 private:
  void* object_;
};

using ForeignRef = std::shared_ptr<const ForeignObject>;

}  // namespace pyvorlan
