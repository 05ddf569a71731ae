// OptionalText: a text or none, in one word.
//
// Recordsets hold millions of values, each a text or missing, and
// std::optional<SharedStr> spends two words on each. OptionalText keeps the
// absent state as a shared string of its own — an empty text that is never
// counted and that no other string refers to — so a value is one pointer
// and copying one copies a pointer, as with SharedStr. It reads like
// std::optional: has_value, operator bool, *, -> and comparison with
// std::nullopt.
#pragma once

#include <optional>

#include "util/shared_str.hpp"

namespace pyvorlan {

class OptionalText {
 public:
  OptionalText() noexcept { text_.word_ = SharedStr::absent_word(); }
  OptionalText(std::nullopt_t) noexcept : OptionalText() {}
  OptionalText(SharedStr text) noexcept : text_(std::move(text)) {}
  OptionalText(const std::optional<SharedStr>& text) : OptionalText() {
    if (text) text_ = *text;
  }

  // Moving leaves an absent value behind (a moved-from SharedStr would
  // otherwise read as a present empty text).
  OptionalText(const OptionalText&) noexcept = default;
  OptionalText(OptionalText&& other) noexcept : OptionalText() { swap(other); }
  OptionalText& operator=(const OptionalText&) noexcept = default;
  OptionalText& operator=(OptionalText&& other) noexcept {
    if (this != &other) {
      OptionalText taken(std::move(other));
      swap(taken);
    }
    return *this;
  }

  bool has_value() const noexcept { return text_.word_ != SharedStr::absent_word(); }
  explicit operator bool() const noexcept { return has_value(); }
  // The text; only when has_value().
  const SharedStr& operator*() const noexcept { return text_; }
  const SharedStr* operator->() const noexcept { return &text_; }

  friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept {
    return a.has_value() == b.has_value() && (!a.has_value() || a.text_ == b.text_);
  }
  friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.has_value(); }

 private:
  void swap(OptionalText& other) noexcept { std::swap(text_.word_, other.text_.word_); }

  SharedStr text_;
};

static_assert(sizeof(OptionalText) == sizeof(void*));

}  // namespace pyvorlan
