// Decoding of UTF-8 text that is known to be valid (every text in the core
// came from a Python str or passed validation at the file boundary), so the
// decoder checks lengths but not continuation bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace pyvorlan::utf8 {

// Number of bytes of the character whose first byte is `lead`.
constexpr std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Decodes the character at `pos` and advances `pos` past it. A truncated
// sequence at the end of the text yields its lead byte's bits and stops there.
constexpr char32_t next(std::string_view text, std::size_t& pos) noexcept {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = sequence_length(lead);
  if (pos + length > text.size()) length = text.size() - pos;
  char32_t cp;
  switch (length) {
    case 1:
      cp = lead < 0x80 ? lead : lead & 0x1F;
      break;
    case 2:
      cp = lead & 0x1F;
      break;
    case 3:
      cp = lead & 0x0F;
      break;
    default:
      cp = lead & 0x07;
      break;
  }
  for (std::size_t i = 1; i < length; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  pos += length;
  return cp;
}

// Byte offset of the character that starts before `pos` (pos > 0).
constexpr std::size_t previous_start(std::string_view text, std::size_t pos) noexcept {
  do {
    --pos;
  } while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80);
  return pos;
}

// Number of characters (Unicode scalar values) in `text`.
constexpr std::size_t char_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

}  // namespace pyvorlan::utf8
