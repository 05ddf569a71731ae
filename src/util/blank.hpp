// The one blank test of the system: cell flags, blank predicates, the blank
// filter term, key-name checks and whitespace trimming all ask it, so they
// agree on what "blank" means.
#pragma once

#include <string_view>

namespace pyvorlan {

// True for the characters that count as blank: the ASCII controls U+0009 to
// U+000D and U+001C to U+001F, the space, and Unicode's breaking spaces
// (U+0085, U+1680, U+2000-U+2006, U+2008-U+200A, U+2028, U+2029, U+205F,
// U+3000). The no-break spaces U+00A0, U+2007 and U+202F are not blank.
constexpr bool is_blank_char(char32_t c) noexcept {
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  if (c < 0x85) return false;
  switch (c) {
    case 0x0085:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200A);
  }
}

// True when every character of `text` is blank; the empty text is blank.
bool is_blank(std::string_view text) noexcept;

}  // namespace pyvorlan
