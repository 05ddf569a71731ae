// CellStyle: the optional style attributes of one cell.
//
// Most tables come from text alone and carry no style at all, so a cell holds
// a style record only once a style attribute is set; a cell without one reads
// exactly as if it had a record with the initial values below.
#pragma once

#include <cstdint>

namespace pyvorlan {

enum class FontFamily : std::uint8_t { serif, sans_serif, monospaced };
enum class VerticalAlignment : std::uint8_t { top, center, bottom, justify };
enum class HorizontalAlignment : std::uint8_t { left, center, right, justify };

struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

struct CellStyle {
  // The bounding box: the cell's own position, or its merged range (set
  // only by spreadsheet readers, through SyntaxCore::merge_cells).
  std::uint32_t top_row = 0;
  std::uint32_t left_col = 0;
  std::uint32_t bottom_row = 0;
  std::uint32_t right_col = 0;
  double rotation = 0.0;
  Color bg_color{255, 255, 255};
  Color fg_color{0, 0, 0};
  HorizontalAlignment horz_align = HorizontalAlignment::left;
  VerticalAlignment vert_align = VerticalAlignment::top;
  FontFamily font_family = FontFamily::serif;
  bool merged = false;
  bool font_bold = false;
  bool font_italic = false;
  bool font_strikeout = false;
  bool font_underline = false;
  bool left_border = false;
  bool top_border = false;
  bool right_border = false;
  bool bottom_border = false;

  // The initial record of the cell at (row, col): a one-cell bounding box.
  static CellStyle initial(std::uint32_t row, std::uint32_t col) {
    CellStyle style;
    style.top_row = style.bottom_row = row;
    style.left_col = style.right_col = col;
    return style;
  }
};

}  // namespace pyvorlan
