// Diagnostic: a CONCAT or JOIN action that had no effect — a violated
// record-level precondition or a missing record — kept so that the caller
// can see what interpretation skipped.
#pragma once

#include <cstdint>

#include "semantics/item.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

struct Diagnostic {
  SharedStr operation;       // "CONCAT" or "JOIN"
  SharedStr message;         // what was violated
  std::uint32_t anchor = 0;  // the id of the anchor cell item
};

// The item as CellDerivedItem's repr writes it:
// CellDerivedItem[str="12", index=0, cell=(1, 2), type=Value].
String describe(const CellItem& item);

// operation + " skipped at " + describe(anchor item) + ": " + message.
String describe(const Diagnostic& diagnostic, const CellItem& anchor);

}  // namespace pyvorlan
