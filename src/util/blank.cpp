#include "util/blank.hpp"

#include "util/utf8.hpp"

namespace pyvorlan {

bool is_blank(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // ASCII fast path: most texts start with a visible ASCII character.
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (!is_blank_char(byte)) return false;
      ++pos;
      continue;
    }
    if (!is_blank_char(utf8::next(text, pos))) return false;
  }
  return true;
}

}  // namespace pyvorlan
