// SharedStr: an immutable UTF-8 text shared by reference.
//
// Cell texts, item texts and record values are copied far more often than
// they are made, so a copy must cost a pointer and a reference-count
// increment. The text lives in one mimalloc allocation together with its
// count and length; all empty texts share one static instance that is never
// counted or freed. The count is atomic because records made on worker
// threads are shared with the caller's thread.
//
// Tables hold millions of short texts, so the header is kept to 8 bytes: a
// 32-bit count and a 32-bit length. A text of 4 GiB or more stores the
// length marker kLongText and its real length in 8 more bytes before the
// text. A count that reaches kPinned stops counting: such a text is then
// never freed, which is the safe end for a count that would overflow.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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
    std::forward<Fill>(fill)(writable(rep));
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

  std::string_view view() const noexcept {
    if (rep_->length != kLongText) [[likely]] {
      return {rep_->bytes, rep_->length};
    }
    const LongRep* rep = reinterpret_cast<const LongRep*>(rep_);
    return {rep->bytes, rep->length};
  }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return rep_->length == 0; }

  // True when both refer to the same allocation (not a content comparison).
  bool same_as(const SharedStr& other) const noexcept { return rep_ == other.rep_; }

  friend bool operator==(const SharedStr& a, const SharedStr& b) noexcept {
    return a.rep_ == b.rep_ || a.view() == b.view();
  }
  friend bool operator==(const SharedStr& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  static constexpr std::uint32_t kLongText = UINT32_MAX;
  static constexpr std::uint32_t kPinned = 1u << 31;

  struct Rep {
    std::atomic<std::uint32_t> refs;
    std::uint32_t length;  // kLongText: see LongRep
    char bytes[];
  };
  struct LongRep {
    std::atomic<std::uint32_t> refs;
    std::uint32_t marker;  // kLongText
    std::uint64_t length;
    char bytes[];
  };

  static_assert(sizeof(Rep) == 8, "the header of a short text is 8 bytes");

  explicit SharedStr(Rep* rep) noexcept : rep_(rep) {}

  // A new text of `length` bytes with count 1; fill it through writable().
  static Rep* allocate(std::size_t length);
  static char* writable(Rep* rep) noexcept {
    return rep->length != kLongText ? rep->bytes : reinterpret_cast<LongRep*>(rep)->bytes;
  }
  static void free_rep(Rep* rep) noexcept;
  // Length 0 marks the one instance that is never counted; a non-empty text
  // never has length 0, so retain/release need no extra field to tell.
  static Rep* empty_rep() noexcept { return &empty_; }
  static Rep* absent_rep() noexcept { return &absent_; }

  void retain() const noexcept {
    if (rep_->length == 0 || rep_->refs.load(std::memory_order_relaxed) >= kPinned) return;
    rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (rep_->length == 0) return;
    const std::uint32_t refs = rep_->refs.load(std::memory_order_acquire);
    if (refs >= kPinned) return;
    // The sole owner frees without the locked decrement: no other thread
    // holds a reference it could copy from.
    if (refs == 1 || rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free_rep(rep_);
  }

  static constinit Rep empty_;
  // A second never-counted empty text, which only OptionalText uses: as
  // its "no text" it keeps an absent value in one word.
  static constinit Rep absent_;
  friend class OptionalText;

  Rep* rep_;
};

}  // namespace pyvorlan
