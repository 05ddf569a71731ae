// SharedStr: an immutable UTF-8 text shared by reference.
//
// Cell texts, item texts and record values are copied far more often than
// they are made, so a copy must cost a word. Most of them are a number, a
// year, a code or a short word, so a text of up to kInline bytes is kept in
// the object's own word: making, copying and dropping it touches no heap
// and no reference count. A longer text lives in one mimalloc allocation
// together with its count and length. The count is atomic because records
// made on worker threads are shared with the caller's thread.
//
// A view of an inline text points into the object that holds it, so it
// lives as long as that object is neither changed, moved nor destroyed;
// code that keeps views (as map keys, say) must keep them into objects that
// stay put, or keep the SharedStr itself.
//
// Tables hold millions of short texts, so the header of an allocated text is
// kept to 8 bytes: a 32-bit count and a 32-bit length. A text of 4 GiB or
// more stores the length marker kLongText and its real length in 8 more
// bytes before the text. A count that reaches kPinned stops counting: such a
// text is then never freed, which is the safe end for a count that would
// overflow.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace pyvorlan {

class SharedStr {
 public:
  // The longest text kept inside the object.
  static constexpr std::size_t kInline = 7;

  // The empty text.
  SharedStr() noexcept : word_(inline_word(0)) {}

  // Copies `text` into the object or a new allocation.
  explicit SharedStr(std::string_view text) : SharedStr() {
    if (text.size() <= kInline) {
      set_inline(text.data(), text.size());
    } else {
      word_ = to_word(allocate(text.size()));
      std::memcpy(writable(rep()), text.data(), text.size());
    }
  }

  // Builds a text of exactly `length` bytes that `fill` writes once, in place,
  // through a `char*`; spares an intermediate buffer for writers that know
  // the length up front (the CSV reader, the text helpers).
  template <class Fill>
  static SharedStr build(std::size_t length, Fill&& fill) {
    SharedStr text;
    if (length <= kInline) {
      char bytes[kInline];
      std::forward<Fill>(fill)(bytes);
      text.set_inline(bytes, length);
    } else {
      Rep* rep = allocate(length);
      std::forward<Fill>(fill)(writable(rep));
      text.word_ = to_word(rep);
    }
    return text;
  }

  SharedStr(const SharedStr& other) noexcept : word_(other.word_) { retain(); }
  SharedStr(SharedStr&& other) noexcept : word_(std::exchange(other.word_, inline_word(0))) {}
  SharedStr& operator=(const SharedStr& other) noexcept {
    if (word_ != other.word_) {
      other.retain();
      release();
      word_ = other.word_;
    }
    return *this;
  }
  SharedStr& operator=(SharedStr&& other) noexcept {
    if (this != &other) {
      release();
      word_ = std::exchange(other.word_, inline_word(0));
    }
    return *this;
  }
  ~SharedStr() { release(); }

  std::string_view view() const noexcept {
    if (is_inline()) [[likely]] {
      return {reinterpret_cast<const char*>(&word_) + kTextByte, inline_length()};
    }
    const Rep* r = rep();
    if (r->length != kLongText) [[likely]] {
      return {r->bytes, r->length};
    }
    const LongRep* long_rep = reinterpret_cast<const LongRep*>(r);
    return {long_rep->bytes, long_rep->length};
  }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }

  // Whether the text lives in an allocation with a count (not inline, not
  // empty): only such a text needs an owner to keep it alive.
  bool counted_allocation() const noexcept { return counted(); }

  // True when both are the same text object: the same allocation, or the
  // same inline text (not a content comparison for allocated texts).
  bool same_as(const SharedStr& other) const noexcept { return word_ == other.word_; }

  friend bool operator==(const SharedStr& a, const SharedStr& b) noexcept {
    return a.word_ == b.word_ || a.view() == b.view();
  }
  friend bool operator==(const SharedStr& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  static constexpr std::uint32_t kLongText = UINT32_MAX;
  static constexpr std::uint32_t kPinned = 1u << 31;

  // An inline text sets the word's lowest bit, which no allocation's
  // address has; its length sits beside that bit in the word's low byte,
  // and its bytes fill the other seven.
  static constexpr bool kLittleEndian = std::endian::native == std::endian::little;
  static constexpr std::size_t kTagByte = kLittleEndian ? 0 : sizeof(std::uintptr_t) - 1;
  static constexpr std::size_t kTextByte = kLittleEndian ? 1 : 0;
  static_assert(sizeof(std::uintptr_t) == 8, "an inline text fills a 64-bit word");

  struct Rep {
    std::atomic<std::uint32_t> refs;
    std::uint32_t length;  // kLongText: see LongRep; 0 only for absent_
    char bytes[];
  };
  struct LongRep {
    std::atomic<std::uint32_t> refs;
    std::uint32_t marker;  // kLongText
    std::uint64_t length;
    char bytes[];
  };

  static_assert(sizeof(Rep) == 8, "the header of a short text is 8 bytes");
  static_assert(alignof(Rep) >= 2, "an allocation's address leaves the inline bit clear");

  static constexpr std::uintptr_t inline_word(std::size_t length) noexcept {
    return static_cast<std::uintptr_t>((length << 1) | 1) << (8 * kTagByte);
  }
  static std::uintptr_t to_word(const Rep* rep) noexcept {
    return reinterpret_cast<std::uintptr_t>(rep);
  }
  bool is_inline() const noexcept { return (word_ >> (8 * kTagByte)) & 1; }
  std::size_t inline_length() const noexcept { return ((word_ >> (8 * kTagByte)) & 0xFF) >> 1; }
  Rep* rep() const noexcept { return reinterpret_cast<Rep*>(word_); }
  void set_inline(const char* text, std::size_t length) noexcept {
    if constexpr (kLittleEndian) {
      // The bytes are gathered in a register: copied into the word one by
      // one, they would be read back whole before the stores retire, which
      // stalls the processor on every short text a table makes.
      word_ = inline_word(length) | (bytes_of(text, length) << 8);
    } else {
      word_ = inline_word(length);
      std::memcpy(reinterpret_cast<char*>(&word_) + kTextByte, text, length);
    }
  }
  // The `length` (at most 7) bytes at `text` as a little-endian number,
  // read with at most two loads.
  static std::uint64_t bytes_of(const char* text, std::size_t length) noexcept {
    const auto byte = [&](std::size_t i) {
      return std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    };
    if (length >= 4) {
      // Two overlapping four-byte loads; where they overlap they agree.
      std::uint32_t low = 0;
      std::uint32_t high = 0;
      std::memcpy(&low, text, 4);
      std::memcpy(&high, text + length - 4, 4);
      return std::uint64_t{low} | (std::uint64_t{high} << (8 * (length - 4)));
    }
    if (length == 0) return 0;
    return byte(0) | byte(length / 2) | byte(length - 1);
  }

  // A new text of `length` bytes with count 1; fill it through writable().
  static Rep* allocate(std::size_t length);
  static char* writable(Rep* rep) noexcept {
    return rep->length != kLongText ? rep->bytes : reinterpret_cast<LongRep*>(rep)->bytes;
  }
  static void free_rep(Rep* rep) noexcept;
  // Inline texts and the never-counted absent_ (length 0, which no
  // allocated text has) are not counted.
  bool counted() const noexcept { return !is_inline() && rep()->length != 0; }

  void retain() const noexcept {
    if (!counted() || rep()->refs.load(std::memory_order_relaxed) >= kPinned) return;
    rep()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (!counted()) return;
    Rep* r = rep();
    const std::uint32_t refs = r->refs.load(std::memory_order_acquire);
    if (refs >= kPinned) return;
    // The sole owner frees without the locked decrement: no other thread
    // holds a reference it could copy from.
    if (refs == 1 || r->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free_rep(r);
  }

  // A never-counted empty text that only OptionalText uses: as its "no
  // text" it keeps an absent value in one word, apart from every text.
  static constinit Rep absent_;
  static std::uintptr_t absent_word() noexcept { return to_word(&absent_); }
  friend class OptionalText;

  // A second handle to the same text that holds no count of its own; only
  // TextRef makes them, and never lets one be destroyed.
  struct Alias {};
  SharedStr(Alias, const SharedStr& owner) noexcept : word_(owner.word_) {}
  friend class TextRef;

  std::uintptr_t word_;
};

// TextRef: a text that something else keeps alive.
//
// Copying or dropping it touches no count and no memory beyond its word, so
// an array of objects that hold TextRefs is freed without a walk over its
// elements. The owner — a SharedStr, or a list of them — must outlive every
// TextRef of its text. An inline text is copied into the TextRef itself, so
// it needs no owner at all.
class TextRef {
 public:
  TextRef() noexcept : text_() {}
  explicit TextRef(const SharedStr& owner) noexcept : text_(SharedStr::Alias{}, owner) {}
  // A temporary owner would be gone before the reference is read.
  explicit TextRef(SharedStr&&) = delete;
  TextRef(const TextRef& other) noexcept : text_(SharedStr::Alias{}, other.text_) {}
  TextRef& operator=(const TextRef& other) noexcept {
    text_.word_ = other.text_.word_;
    return *this;
  }
  // The text's owner releases it; the handle in the union is never
  // destroyed, which is what spares the walk.
  ~TextRef() {}

  const SharedStr& get() const noexcept { return text_; }
  std::string_view view() const noexcept { return text_.view(); }

 private:
  union {
    SharedStr text_;
  };
};

}  // namespace pyvorlan
