// The CSV reader: turns comma-separated text into rows of field texts.
//
// The dialect is fixed and forgiving, so reading never fails: only comma,
// double quote, CR and LF are special outside quotes; everything else,
// spaces included, is content. A quote may open anywhere in a field (text
// before it is kept, "ab"cd reads as abcd), a doubled quote inside quotes is
// one quote, and a quote left open takes the rest of the input literally.
// LF, CR LF and a lone CR each end a row; lines that hold nothing at all are
// skipped, while a line of spaces or of "" gives a row of one field. There
// is no BOM handling, no trimming and no comment syntax.
#pragma once

#include <string_view>

#include <cstddef>
#include <span>

#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

// Rows of texts in one flat buffer: row i holds fields[row_ends[i-1] ..
// row_ends[i]). Builders fill it without one allocation per row.
struct TextRows {
  Vec<SharedStr> fields;
  Vec<std::size_t> row_ends;

  std::size_t row_count() const noexcept { return row_ends.size(); }
  std::span<const SharedStr> row(std::size_t i) const noexcept {
    const std::size_t begin = i == 0 ? 0 : row_ends[i - 1];
    return {fields.data() + begin, row_ends[i] - begin};
  }
  void end_row() { row_ends.push_back(fields.size()); }
};

// One pass over `text`. Unquoted fields are copied once, straight from
// `text` into their final SharedStr; only fields with quotes go through a
// scratch buffer.
TextRows parse_csv(std::string_view text);

}  // namespace pyvorlan
