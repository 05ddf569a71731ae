// A CSV text straight into a table: each field becomes a cell as it is
// read, with its text flags derived while the text is at hand, so no
// intermediate list of field texts is built.
#pragma once

#include <string_view>

#include "syntax/syntax_core.hpp"
#include "util/core_err.hpp"

namespace pyvorlan {

// The table of the rows parse_csv reads from `text`, padded to the widest
// row; fails as SyntaxCore::from_rows does (no rows: "numRows must be
// positive: 0").
Result<SyntaxCore> read_csv_table(std::string_view text);

}  // namespace pyvorlan
