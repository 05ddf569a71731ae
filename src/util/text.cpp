#include "util/text.hpp"

#include <algorithm>

#include "util/blank.hpp"
#include "util/memory.hpp"
#include "util/utf8.hpp"

namespace pyvorlan {
namespace {

std::size_t char_length(std::string_view text, std::size_t pos) noexcept {
  return std::min(utf8::sequence_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
}

// Calls on_piece(piece) for every piece split_literal returns, in order.
template <class OnPiece>
void for_each_literal_piece(std::string_view delimiter, std::string_view text, OnPiece&& on_piece) {
  if (delimiter.empty()) {
    // A match before every character and one at the end: an empty first
    // piece, each character alone, an empty last piece.
    on_piece(text.substr(0, 0));
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t length = char_length(text, pos);
      on_piece(text.substr(pos, length));
      pos += length;
    }
    on_piece(text.substr(text.size()));
    return;
  }
  std::size_t start = 0;
  for (std::size_t found; (found = text.find(delimiter, start)) != std::string_view::npos;) {
    on_piece(text.substr(start, found - start));
    start = found + delimiter.size();
  }
  on_piece(text.substr(start));
}

// The whitespace norm_whitespace collapses: ASCII only, on purpose, so that
// an ideographic space or a next-line character inside a text survives.
constexpr bool is_ascii_whitespace(char c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20;
}

}  // namespace

Vec<std::string_view> split_literal(std::string_view delimiter, std::string_view text) {
  Vec<std::string_view> pieces;
  for_each_literal_piece(delimiter, text, [&](std::string_view piece) { pieces.push_back(piece); });
  return pieces;
}

std::size_t count_literal_pieces(std::string_view delimiter, std::string_view text) {
  if (delimiter.empty()) return utf8::char_count(text) + 2;
  std::size_t count = 1;
  for (std::size_t start = 0, found;
       (found = text.find(delimiter, start)) != std::string_view::npos;
       start = found + delimiter.size()) {
    ++count;
  }
  return count;
}

String norm_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_blank_char(utf8::next(text, next))) break;
    begin = next;
  }
  if (begin == text.size()) return String();
  std::size_t end = text.size();
  for (;;) {
    const std::size_t start = utf8::previous_start(text, end);
    std::size_t next = start;
    if (!is_blank_char(utf8::next(text, next))) break;
    end = start;  // cannot pass `begin`: the character there is not blank
  }
  String out;
  out.reserve(end - begin);
  bool after_space = false;
  for (std::size_t pos = begin; pos < end; ++pos) {
    const char c = text[pos];
    if (is_ascii_whitespace(c)) {
      if (!after_space) out += ' ';
      after_space = true;
    } else {
      out += c;  // bytes of multi-byte characters are never ASCII whitespace
      after_space = false;
    }
  }
  return out;
}

}  // namespace pyvorlan
