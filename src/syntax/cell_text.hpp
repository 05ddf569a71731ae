// CellText: the text of one cell, short texts held inside the cell itself.
//
// Most cells hold a number, a code, a word or nothing at all. Texts of up to
// kInline bytes are stored in the cell, so building a table of such cells
// allocates nothing per cell and freeing it frees nothing per cell; longer
// texts are a SharedStr, shared as usual. A view of an inline text points
// into the cell, so it lives as long as the cell is neither changed nor
// moved; `shared()` gives the text as a SharedStr that outlives the cell.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "util/shared_str.hpp"

namespace pyvorlan {

class CellText {
 public:
  static constexpr std::size_t kInline = 15;

  CellText() noexcept { raw_[kSizeByte] = 0; }
  explicit CellText(std::string_view text) {
    if (text.size() <= kInline) {
      store_inline(text);
    } else {
      new (raw_) SharedStr(text);
      raw_[kSizeByte] = kHeap;
    }
  }
  explicit CellText(SharedStr text) noexcept {
    if (text.size() <= kInline) {
      store_inline(text.view());
    } else {
      new (raw_) SharedStr(std::move(text));
      raw_[kSizeByte] = kHeap;
    }
  }

  // A text of at most kInline bytes whose buffer has 16 readable bytes from
  // its start: one fixed-size copy, with no branch on the length (the bytes
  // past the text are copied too and never read).
  struct Padded {};
  CellText(Padded, const char* text, std::size_t length) noexcept {
    std::memcpy(raw_, text, sizeof raw_);
    raw_[kSizeByte] = static_cast<unsigned char>(length);
  }

  CellText(const CellText& other) noexcept { copy_from(other); }
  CellText(CellText&& other) noexcept { move_from(std::move(other)); }
  CellText& operator=(const CellText& other) noexcept {
    if (this != &other) {
      destroy();
      copy_from(other);
    }
    return *this;
  }
  CellText& operator=(CellText&& other) noexcept {
    if (this != &other) {
      destroy();
      move_from(std::move(other));
    }
    return *this;
  }
  ~CellText() { destroy(); }

  std::string_view view() const noexcept {
    return is_heap() ? heap().view()
                     : std::string_view(reinterpret_cast<const char*>(raw_), raw_[kSizeByte]);
  }
  // The text as a shared string (a new allocation for an inline text).
  SharedStr shared() const { return is_heap() ? heap() : SharedStr(view()); }

 private:
  // Bytes 0..14 hold an inline text, or bytes 0..7 a SharedStr; byte 15 says
  // which: the inline length, or kHeap.
  static constexpr std::size_t kSizeByte = 15;
  static constexpr unsigned char kHeap = 0xFF;

  bool is_heap() const noexcept { return raw_[kSizeByte] == kHeap; }
  SharedStr& heap() noexcept { return *std::launder(reinterpret_cast<SharedStr*>(raw_)); }
  const SharedStr& heap() const noexcept {
    return *std::launder(reinterpret_cast<const SharedStr*>(raw_));
  }
  // Texts here are a few bytes long, where a call to memcpy costs more than
  // the copy: two overlapping fixed-size moves cover every length.
  void store_inline(std::string_view text) noexcept {
    const char* from = text.data();
    const std::size_t n = text.size();
    if (n >= 8) {
      std::memcpy(raw_, from, 8);
      std::memcpy(raw_ + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(raw_, from, 4);
      std::memcpy(raw_ + n - 4, from + n - 4, 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) raw_[i] = static_cast<unsigned char>(from[i]);
    }
    raw_[kSizeByte] = static_cast<unsigned char>(n);
  }
  void copy_from(const CellText& other) noexcept {
    if (other.is_heap()) {
      new (raw_) SharedStr(other.heap());
      raw_[kSizeByte] = kHeap;
    } else {
      std::memcpy(raw_, other.raw_, sizeof raw_);
    }
  }
  void move_from(CellText&& other) noexcept {
    if (other.is_heap()) {
      new (raw_) SharedStr(std::move(other.heap()));
      raw_[kSizeByte] = kHeap;
    } else {
      std::memcpy(raw_, other.raw_, sizeof raw_);
    }
  }
  void destroy() noexcept {
    if (is_heap()) heap().~SharedStr();
  }

  alignas(SharedStr) unsigned char raw_[16];
};

static_assert(sizeof(CellText) == 16);

}  // namespace pyvorlan
