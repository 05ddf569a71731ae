// CellData: one cell's text, its derived text flags and its optional style.
//
// The flags are derived once per text assignment so that predicates and the
// matcher read them without scanning the text again.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "syntax/cell_style.hpp"
#include "syntax/cell_text.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

class CellData {
 public:
  CellData() = default;
  explicit CellData(std::string_view text) { set_text(CellText(text)); }
  explicit CellData(SharedStr text) { set_text(CellText(std::move(text))); }

  // Copies share the text and duplicate the style record (a table copy must
  // not see later style changes of the original).
  CellData(const CellData& other)
      : text_(other.text_),
        style_(other.style_ ? std::make_unique<CellStyle>(*other.style_) : nullptr),
        text_indent_(other.text_indent_),
        text_blank_(other.text_blank_),
        text_multiline_(other.text_multiline_) {}
  CellData& operator=(const CellData& other) {
    if (this != &other) *this = CellData(other);
    return *this;
  }
  CellData(CellData&&) noexcept = default;
  CellData& operator=(CellData&&) noexcept = default;

  // Stores the text and recomputes the three derived flags.
  void set_text(CellText text);
  void set_text(std::string_view text) { set_text(CellText(text)); }

  // A view of the text; it lives until the cell is changed or moved.
  std::string_view text() const noexcept { return text_.view(); }
  // The text as a shared string, for records that outlive the cell.
  SharedStr shared_text() const { return text_.shared(); }
  std::uint32_t text_indent() const noexcept { return text_indent_; }
  bool text_blank() const noexcept { return text_blank_; }
  bool text_multiline() const noexcept { return text_multiline_; }

  // The style record, or null when no style attribute was ever set.
  const CellStyle* style() const noexcept { return style_.get(); }
  // The style record, created with the initial values for (row, col) if absent.
  CellStyle& style_for_write(std::uint32_t row, std::uint32_t col);

 private:
  CellText text_;
  std::unique_ptr<CellStyle> style_;
  std::uint32_t text_indent_ = 0;
  bool text_blank_ = true;
  bool text_multiline_ = false;
};

}  // namespace pyvorlan
