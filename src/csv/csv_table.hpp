// A CSV text straight into a table: each field becomes a cell as it is
// read, with its text flags derived while the text is at hand, so no
// intermediate list of field texts is built.
#pragma once

#include <string_view>

#include "csv/newlines.hpp"
#include "syntax/syntax_core.hpp"
#include "util/core_err.hpp"

namespace pyvorlan {

// The table of the rows parse_csv reads from `text`, padded to the widest
// row; fails as SyntaxCore::from_rows does (no rows: "numRows must be
// positive: 0"). With Newlines::universal the table is that of the text
// after universal-newline translation, which is never made.
Result<SyntaxCore> read_csv_table(std::string_view text, Newlines newlines);

// read_csv_table(text, Newlines::keep): text that is already in memory.
inline Result<SyntaxCore> read_csv_table(std::string_view text) {
  return read_csv_table(text, Newlines::keep);
}

}  // namespace pyvorlan
