// RecentTexts: marks each short field of a text as the first of its kind or
// a repeat of one met recently, for a consumer that makes one object per
// field (the parse_csv function makes a Python str): it makes one object per
// first text, keeps it in the field's slot, and hands the kept object out
// again for every repeat. A million equal fields ("n/a" down a column,
// units, category labels) then cost one object and a million references.
//
// The marking runs where the fields are read, on the reading thread, so the
// consumer neither hashes nor compares: a mark tells it which slot to use.
// The table is direct-mapped: a text that lands on a slot replaces the one
// it held, and the consumer replaces its object likewise. Marks are made
// and consumed in the same order, so the consumer's slot s always holds the
// object of the text the table's slot s held when the mark was made.
//
// Only texts of 1 to 16 bytes are marked: a longer text rarely recurs and
// costs more to compare than to copy.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "util/memory.hpp"

namespace pyvorlan {

class RecentTexts {
 public:
  // A field's mark: kUnmarked (make an object of its own and keep nothing),
  // or a slot with a flag saying whether the slot already holds its text.
  using Mark = std::uint32_t;
  static constexpr Mark kUnmarked = UINT32_MAX;
  static bool repeats(Mark mark) { return (mark & 1) != 0; }
  static std::uint32_t slot_of(Mark mark) { return mark >> 1; }

  // A table for a text of `text_bytes`: a short text has few fields, and a
  // table much larger than its fields would cost more to clear than it saves.
  explicit RecentTexts(std::size_t text_bytes)
      : slot_bits_(std::clamp<unsigned>(std::bit_width(text_bytes / 16), 6, 16)),
        slots_(std::size_t{1} << slot_bits_) {}

  std::size_t slot_count() const { return slots_.size(); }

  // The mark of the next field, `text`: fields are marked in the order the
  // consumer takes them.
  Mark mark(std::string_view text) {
    const std::size_t n = text.size();
    if (n == 0 || n > kMaxLength) return kUnmarked;
    const Key key = key_of(text.data(), n);
    const std::uint64_t mixed =
        (key.words[0] * 0x9E3779B97F4A7C15ULL) ^ (key.words[1] * 0xC2B2AE3D27D4EB4FULL) ^ n;
    const auto index = static_cast<std::uint32_t>(mixed >> (64 - slot_bits_));
    Slot& slot = slots_[index];
    if (slot.length == n && slot.key.words[0] == key.words[0] &&
        slot.key.words[1] == key.words[1]) {
      return index << 1 | 1;
    }
    slot.key = key;
    slot.length = static_cast<std::uint32_t>(n);
    return index << 1;
  }

 private:
  static constexpr std::size_t kMaxLength = 16;

  struct Key {
    std::uint64_t words[2];
  };
  struct Slot {
    Key key{};
    std::uint32_t length = 0;  // 0: holds no text yet
  };
  unsigned slot_bits_;
  Vec<Slot> slots_;

  template <class Word>
  static std::uint64_t load(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }

  // The key of a text of 1 to 16 bytes: its first and last bytes, read as
  // two (possibly overlapping) words; with its length it fixes the text.
  // Fixed-size loads keep this free of calls and byte-wise copies.
  static Key key_of(const char* first, std::size_t n) {
    if (n >= 8) return {{load<std::uint64_t>(first), load<std::uint64_t>(first + n - 8)}};
    if (n >= 4) return {{load<std::uint32_t>(first), load<std::uint32_t>(first + n - 4)}};
    return {{static_cast<unsigned char>(first[0]),
             static_cast<unsigned char>(first[n / 2]) |
                 (std::uint64_t{static_cast<unsigned char>(first[n - 1])} << 8)}};
  }
};

}  // namespace pyvorlan
