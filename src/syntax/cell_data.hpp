// CellData: one cell's text and its derived text flags.
//
// The flags are derived once per text assignment so that predicates and the
// matcher read them without scanning the text again. Styles are rare and
// live beside the grid (SyntaxCore), which keeps a cell at 24 bytes: tables
// are built and scanned at the speed their cells pass through memory.
#pragma once

#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "syntax/cell_text.hpp"
#include "util/blank.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

class CellData {
 public:
  CellData() = default;
  // The text is built in place, straight into the cell: tables are made
  // of millions of these.
  explicit CellData(std::string_view text) : text_(text) { derive_flags(); }
  explicit CellData(SharedStr text) : text_(std::move(text)) { derive_flags(); }

  // The cell of `text`, which lies in a buffer with at least 16 readable
  // bytes from its start (a field inside a larger input). A short text is
  // copied and its flags derived from one 16-byte load, without a loop or a
  // branch on its length: the reader builds millions of cells this way.
  static CellData from_padded(std::string_view text) {
    if (text.size() > CellText::kInline) return CellData(text);
    return CellData(text.data(), text.size());
  }

  // Stores the text and recomputes the three derived flags.
  void set_text(CellText text) {
    text_ = std::move(text);
    derive_flags();
  }
  void set_text(std::string_view text) { set_text(CellText(text)); }

  // A view of the text; it lives until the cell is changed or moved.
  std::string_view text() const noexcept { return text_.view(); }
  // The text as a shared string, for records that outlive the cell.
  SharedStr shared_text() const { return text_.shared(); }
  // The text itself, to copy (16 bytes, or a shared reference) where a view
  // could outlive a change of the cell.
  const CellText& cell_text() const noexcept { return text_; }
  std::uint32_t text_indent() const noexcept { return text_indent_; }
  bool text_blank() const noexcept { return text_blank_; }
  bool text_multiline() const noexcept { return text_multiline_; }

 private:
  CellData(const char* padded, std::size_t length) noexcept;
  void derive_flags() noexcept;

  CellText text_;
  std::uint32_t text_indent_ = 0;
  bool text_blank_ = true;
  bool text_multiline_ = false;
};

static_assert(sizeof(CellData) == 24);

// Inline: the CSV reader makes every cell of a table through it.
inline CellData::CellData(const char* padded, std::size_t length) noexcept
    : text_(CellText::Padded{}, padded, length) {
#if defined(__SSE2__)
  // Bit i of each mask stands for byte i of the text; bytes past its end
  // are masked off.
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded));
  const unsigned in_text = (1u << length) - 1;
  const auto mask = [&](__m128i hits) {
    return static_cast<unsigned>(_mm_movemask_epi8(hits)) & in_text;
  };
  const unsigned spaces = mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')));
  // Only U+0020 counts; any other byte ends the indent.
  text_indent_ = static_cast<std::uint32_t>(__builtin_ctz(~spaces));
  text_multiline_ = mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))) != 0;
  if (mask(bytes) != 0) {
    // Some byte is not ASCII: the blank test decodes the characters.
    text_blank_ = is_blank(text_.view());
    return;
  }
  // ASCII blanks are U+0009-U+000D and U+001C-U+0020; signed comparisons
  // serve, as every byte here is below 0x80.
  const __m128i controls = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x08)),
                                         _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x0E)));
  const __m128i separators = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x1B)),
                                           _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x21)));
  text_blank_ = mask(_mm_or_si128(controls, separators)) == in_text;
#else
  derive_flags();
#endif
}

}  // namespace pyvorlan
