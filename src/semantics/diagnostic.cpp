// The texts that name an item and a skipped action in messages; the same
// text is CellDerivedItem's repr, so a diagnostic reads like the item the
// caller can hold.
#include "semantics/diagnostic.hpp"

#include "util/message.hpp"

namespace pyvorlan {

String describe(const CellItem& item) {
  return message("CellDerivedItem[str=\"", item.text.view(), "\", index=", item.index, ", cell=(",
                 item.row, ", ", item.col, "), type=", item_type_word(item.type), "]");
}

String describe(const Diagnostic& diagnostic, const CellItem& anchor) {
  return message(diagnostic.operation.view(), " skipped at ", describe(anchor), ": ",
                 diagnostic.message.view());
}

}  // namespace pyvorlan
