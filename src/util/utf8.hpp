// Decoding of UTF-8 text that is known to be valid (every text in the core
// came from a Python str or passed validation at the file boundary), so the
// decoder checks lengths but not continuation bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pyvorlan::utf8 {

// Whether every byte of `text` is ASCII, read eight bytes at a time: texts
// are mostly short, and a byte-by-byte loop was the larger part of turning
// one into a Python str.
inline bool is_ascii(std::string_view text) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const char* at = text.data();
  std::size_t left = text.size();
  std::uint64_t any = 0;
  for (; left >= 8; at += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    any |= word;
  }
  if (left >= 4) {
    // Two four-byte words that overlap cover the 4 to 7 bytes left.
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, at, 4);
    std::memcpy(&last, at + left - 4, 4);
    any |= first | last;
  } else {
    for (; left > 0; ++at, --left) any |= static_cast<unsigned char>(*at);
  }
  return (any & kHighBits) == 0;
}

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
