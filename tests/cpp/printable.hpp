// Test support: a printable, single-line form of a text, and the text case
// that tables of parametrized cases over texts share.
#pragma once

#include <ostream>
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

// One case of a table of texts: its name for the test list, and the text.
struct TextCase {
  std::string_view name;
  std::string_view text;
};

// A failure report shows the case's text, escaped.
inline void PrintTo(const TextCase& c, std::ostream* os) {
  *os << std::string_view(escaped(c.text));
}

}  // namespace pyvorlan::test_support
