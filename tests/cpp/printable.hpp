// Test support: a printable, single-line form of a text, for the names of
// parametrized cases.
#pragma once

#include <string_view>

#include "util/memory.hpp"

namespace pyvorlan::test_support {

inline String escaped(std::string_view text) {
  String out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace pyvorlan::test_support
