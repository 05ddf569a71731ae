// RepeatedStrs: hands out one str object for texts that recur within one
// conversion (category labels, units, "n/a" down a column), so a million
// equal fields cost one str and a million references instead of a million
// allocations. Only short ASCII texts are kept, in a small direct-mapped
// table holding each text beside its str: a lookup hashes at most 16 bytes
// and compares two words without touching the str, and a miss overwrites
// the slot.
//
// The table holds a reference to each str it keeps, so an entry stays valid
// whatever happens to the strs handed out; the references go with the entry
// that replaces it, or with the table. Use it under the interpreter lock.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "py/toolkit/convert.hpp"

namespace pyvorlan::py {

class RepeatedStrs {
 public:
  RepeatedStrs() = default;
  RepeatedStrs(const RepeatedStrs&) = delete;
  RepeatedStrs& operator=(const RepeatedStrs&) = delete;
  ~RepeatedStrs() {
    for (Slot& slot : slots_) Py_XDECREF(slot.str);
  }

  // A new reference to a str equal to `text`.
  PyObject* get(std::string_view text) {
    if (text.size() > kMaxLength || text.empty()) return to_python(text);
    const Slot key = key_of(text);
    if (((key.words[0] | key.words[1]) & 0x8080808080808080ULL) != 0) return to_python(text);
    const std::uint64_t mixed = (key.words[0] * 0x9E3779B97F4A7C15ULL) ^
                                (key.words[1] * 0xC2B2AE3D27D4EB4FULL) ^ key.length;
    Slot& slot = slots_[mixed >> (64 - kSlotBits)];
    if (slot.str != nullptr && slot.words[0] == key.words[0] && slot.words[1] == key.words[1] &&
        slot.length == key.length) {
      return Py_NewRef(slot.str);
    }
    PyObject* str = ascii_to_python(text);
    if (str == nullptr) return nullptr;
    PyObject* replaced = slot.str;
    slot = key;
    slot.str = Py_NewRef(str);
    Py_XDECREF(replaced);
    return str;
  }

 private:
  static constexpr std::size_t kMaxLength = 16;
  static constexpr unsigned kSlotBits = 10;

  struct Slot {
    std::uint64_t words[2];
    std::uint64_t length;
    PyObject* str;  // a reference of the table's own, or null
  };
  std::array<Slot, std::size_t{1} << kSlotBits> slots_{};

  template <class Word>
  static Word load(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }

  // The key of a text of 1 to 16 bytes: its first and last bytes, read as
  // two (possibly overlapping) words, and its length; together they fix the
  // text. Fixed-size loads keep this free of calls and byte-wise copies.
  static Slot key_of(std::string_view text) {
    const char* first = text.data();
    const std::size_t n = text.size();
    Slot key{};
    key.length = n;
    if (n >= 8) {
      key.words[0] = load<std::uint64_t>(first);
      key.words[1] = load<std::uint64_t>(first + n - 8);
    } else if (n >= 4) {
      key.words[0] = load<std::uint32_t>(first);
      key.words[1] = load<std::uint32_t>(first + n - 4);
    } else {
      key.words[0] = static_cast<unsigned char>(first[0]);
      key.words[1] = static_cast<unsigned char>(first[n / 2]) |
                     (std::uint64_t{static_cast<unsigned char>(first[n - 1])} << 8);
    }
    return key;
  }
};

}  // namespace pyvorlan::py
