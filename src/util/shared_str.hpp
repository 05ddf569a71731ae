// SharedStr: an immutable UTF-8 text shared by reference.
//
// Cell texts, item texts and record values are copied far more often than
// they are made, so a copy must cost a pointer and a reference-count
// increment. The text lives in one mimalloc allocation together with its
// count and length; all empty texts share one static instance that is never
// counted or freed. The count is atomic because records made on worker
// threads are shared with the caller's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace pyvorlan {

class SharedStr {
 public:
  // The shared empty text.
  SharedStr() noexcept : rep_(empty_rep()) {}

  // Copies `text` into a new allocation (or returns the shared empty text).
  explicit SharedStr(std::string_view text);

  // Builds a text of exactly `length` bytes that `fill` writes once, in place,
  // through a `char*`; spares an intermediate buffer for writers that know
  // the length up front (the CSV reader, the text helpers).
  template <class Fill>
  static SharedStr build(std::size_t length, Fill&& fill) {
    if (length == 0) return SharedStr();
    Rep* rep = allocate(length);
    std::forward<Fill>(fill)(rep->bytes);
    return SharedStr(rep);
  }

  SharedStr(const SharedStr& other) noexcept : rep_(other.rep_) { retain(); }
  SharedStr(SharedStr&& other) noexcept : rep_(std::exchange(other.rep_, empty_rep())) {}
  SharedStr& operator=(const SharedStr& other) noexcept {
    if (rep_ != other.rep_) {
      other.retain();
      release();
      rep_ = other.rep_;
    }
    return *this;
  }
  SharedStr& operator=(SharedStr&& other) noexcept {
    if (this != &other) {
      release();
      rep_ = std::exchange(other.rep_, empty_rep());
    }
    return *this;
  }
  ~SharedStr() { release(); }

  std::string_view view() const noexcept { return {rep_->bytes, rep_->length}; }
  const char* data() const noexcept { return rep_->bytes; }
  std::size_t size() const noexcept { return rep_->length; }
  bool empty() const noexcept { return rep_->length == 0; }

  // True when both refer to the same allocation (not a content comparison).
  bool same_as(const SharedStr& other) const noexcept { return rep_ == other.rep_; }

  friend bool operator==(const SharedStr& a, const SharedStr& b) noexcept {
    return a.rep_ == b.rep_ || a.view() == b.view();
  }
  friend bool operator==(const SharedStr& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  struct Rep {
    std::atomic<std::size_t> refs;
    std::size_t length;
    char bytes[];
  };

  explicit SharedStr(Rep* rep) noexcept : rep_(rep) {}

  static Rep* allocate(std::size_t length);
  static void free_rep(Rep* rep) noexcept;
  static Rep* empty_rep() noexcept;

  void retain() const noexcept {
    if (rep_->length != 0) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (rep_->length != 0 && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      free_rep(rep_);
    }
  }

  Rep* rep_;
};

}  // namespace pyvorlan
