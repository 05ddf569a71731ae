#include "csv/text_input.hpp"

#include <cstdint>
#include <cstring>

namespace pyvorlan {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

bool is_continuation(unsigned char byte) noexcept {
  return (byte & 0xC0) == 0x80;
}

// Length of the valid sequence starting at `p` (a non-ASCII lead), or 0 when
// the sequence starting there is ill-formed or cut off by `end`. The ranges
// for the second byte are those that exclude overlongs, surrogates and code
// points past U+10FFFF.
std::size_t valid_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char lead = p[0];
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (lead >= 0xC2 && lead <= 0xDF) {
    return left >= 2 && is_continuation(p[1]) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char second = p[1];
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    if (second < low || second > high) return 0;
    return is_continuation(p[2]) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char second = p[1];
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) return 0;
    return is_continuation(p[2]) && is_continuation(p[3]) ? 4 : 0;
  }
  // Continuation bytes, C0/C1 (always overlong) and F5-FF never start a character.
  return 0;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) noexcept {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = begin + bytes.size();
  const unsigned char* p = begin;
  while (p < end) {
    // ASCII runs dominate real text: test eight bytes per step.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (word & kHighBits) break;
      p += 8;
    }
    while (p < end && *p < 0x80) ++p;
    if (p == end) break;
    do {
      const std::size_t length = valid_sequence_length(p, end);
      if (length == 0) return static_cast<std::size_t>(p - begin);
      p += length;
    } while (p < end && *p >= 0x80);
  }
  return std::nullopt;
}

}  // namespace pyvorlan
