// Builds message texts from pieces: texts are appended as they are, integers
// in plain decimal. `message("row: ", 9)` gives "row: 9".
#pragma once

#include <charconv>
#include <concepts>
#include <string_view>

#include "util/memory.hpp"

namespace pyvorlan {

namespace detail {

inline void append_piece(String& out, std::string_view text) {
  out.append(text);
}
inline void append_piece(String& out, const String& text) {
  out.append(text);
}
inline void append_piece(String& out, const char* text) {
  out.append(text);
}

template <std::integral N>
  requires(!std::same_as<N, bool> && !std::same_as<N, char>)
void append_piece(String& out, N number) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, end);
}

}  // namespace detail

template <class... Pieces>
String message(const Pieces&... pieces) {
  String out;
  (detail::append_piece(out, pieces), ...);
  return out;
}

}  // namespace pyvorlan
