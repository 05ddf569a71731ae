// CellData: one cell's text and its derived text flags.
//
// The flags are derived once per text assignment so that predicates and the
// matcher read them without scanning the text again. Styles are rare and
// live beside the grid (SyntaxCore), which keeps a cell at 24 bytes: tables
// are built and scanned at the speed their cells pass through memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "syntax/cell_text.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

class CellData {
 public:
  CellData() = default;
  // The text is built in place, straight into the cell: tables are made
  // of millions of these.
  explicit CellData(std::string_view text) : text_(text) { derive_flags(); }
  explicit CellData(SharedStr text) : text_(std::move(text)) { derive_flags(); }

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
  void derive_flags() noexcept;

  CellText text_;
  std::uint32_t text_indent_ = 0;
  bool text_blank_ = true;
  bool text_multiline_ = false;
};

static_assert(sizeof(CellData) == 24);

}  // namespace pyvorlan
