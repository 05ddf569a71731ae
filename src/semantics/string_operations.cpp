// FILL, PREFIX and SUFFIX: rewrite the anchor's value (or attribute name)
// from the own texts of the provided items.
#include <string_view>

#include "semantics/working_state.hpp"

namespace pyvorlan {

String WorkingState::join_strings(std::span<const ItemId> items, std::string_view delimiter) const {
  String joined;
  bool first = true;
  for (ItemId item : items) {
    if (!known(item)) continue;
    if (!first) joined.append(delimiter);
    first = false;
    // The own text, never an override: what an item contributes does not
    // depend on the order in which string actions ran.
    joined.append(own_text(item).view());
  }
  return joined;
}

Result<void> WorkingState::apply_string_action(const ActionTemplate& action, std::uint32_t anchor,
                                               std::span<const ItemId> provided) {
  // FILL with nothing provided still runs: it empties the anchor.
  if (action.operation != OperationType::fill && provided.empty()) return {};
  const ItemId a = ItemId::cell(anchor);
  const std::string_view delimiter = action.delimiter.view();
  String text = join_strings(provided, delimiter);
  if (action.operation != OperationType::fill) {
    Result<SharedStr> current = get_val_or_attr(a);
    if (!current) return fail(std::move(current.error()));
    if (action.operation == OperationType::prefix) {
      text.append(delimiter);
      text.append(current->view());
    } else {
      String suffixed(current->view());
      suffixed.append(delimiter);
      suffixed.append(text);
      text = std::move(suffixed);
    }
  }
  return set_val_or_attr(a, SharedStr(text));
}

}  // namespace pyvorlan
