#include "syntax/cell_data.hpp"

#include <algorithm>
#include <limits>

#include "util/blank.hpp"

namespace pyvorlan {

void CellData::derive_flags() noexcept {
  const std::string_view view = text_.view();
  // Only U+0020 counts; a tab or a no-break space ends the indent.
  std::size_t indent = 0;
  while (indent < view.size() && view[indent] == ' ') ++indent;
  // Leading spaces are blank, so the blank test starts after them; a visible
  // ASCII character there, the usual case, settles it at once.
  const unsigned char first = indent < view.size() ? static_cast<unsigned char>(view[indent]) : 0;
  text_blank_ = (first > 0x20 && first < 0x80) ? false : is_blank(view.substr(indent));
  // Cell texts are short: a plain loop beats a library call per cell.
  bool multiline = false;
  for (std::size_t i = indent; i < view.size() && !multiline; ++i) multiline = view[i] == '\n';
  text_multiline_ = multiline;
  text_indent_ = static_cast<std::uint32_t>(
      std::min<std::size_t>(indent, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace pyvorlan
