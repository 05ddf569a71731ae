#include "syntax/cell_data.hpp"

#include <limits>

#include "util/blank.hpp"

namespace pyvorlan {

void CellData::set_text(SharedStr text) {
  const std::string_view view = text.view();
  text_blank_ = is_blank(view);
  text_multiline_ = view.find('\n') != std::string_view::npos;
  // Only U+0020 counts; a tab or a no-break space ends the indent.
  const std::size_t indent = std::min(view.find_first_not_of(' '), view.size());
  text_indent_ = static_cast<std::uint32_t>(
      std::min<std::size_t>(indent, std::numeric_limits<std::uint32_t>::max()));
  text_ = std::move(text);
}

CellStyle& CellData::style_for_write(std::uint32_t row, std::uint32_t col) {
  if (!style_) style_ = std::make_unique<CellStyle>(CellStyle::initial(row, col));
  return *style_;
}

}  // namespace pyvorlan
