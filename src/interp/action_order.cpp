#include "interp/action_order.hpp"

#include <algorithm>
#include <tuple>

namespace pyvorlan {
namespace {

// Later operations read what earlier ones wrote: names and texts must be
// final before AVP pairs them, pairs before REC collects them, records
// before CONCAT folds them, and folded records before JOIN multiplies them.
int group_of(OperationType operation) {
  switch (operation) {
    case OperationType::fill:
    case OperationType::prefix:
    case OperationType::suffix:
      return 0;
    case OperationType::avp:
      return 1;
    case OperationType::rec:
      return 2;
    case OperationType::concat:
      return 3;
    case OperationType::join:
      return 4;
  }
  return 4;
}

}  // namespace

Vec<std::uint32_t> sort_actions(const SemanticsCore& semantics, ActionApplicationStrategy order) {
  // One sort key per action, computed once: (group, major, minor).
  struct Keyed {
    std::uint64_t key;
    std::uint32_t minor;
    std::uint32_t position;
  };
  const bool row_first = order == ActionApplicationStrategy::row_first;
  Vec<Keyed> keyed;
  keyed.reserve(semantics.actions.size());
  for (std::uint32_t i = 0; i < semantics.actions.size(); ++i) {
    const ActionInst& action = semantics.actions[i];
    const CellItem& anchor = semantics.cell_items[action.anchor];
    const std::uint32_t major = row_first ? anchor.row : anchor.col;
    const std::uint32_t minor = row_first ? anchor.col : anchor.row;
    const auto group = static_cast<std::uint64_t>(group_of(action.action->operation));
    keyed.push_back(Keyed{(group << 32) | major, minor, i});
  }
  // The position breaks ties, which keeps the sort stable without the
  // buffer a stable sort allocates.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.key, a.minor, a.position) < std::tie(b.key, b.minor, b.position);
  });
  Vec<std::uint32_t> positions;
  positions.reserve(keyed.size());
  for (const Keyed& k : keyed) positions.push_back(k.position);
  return positions;
}

}  // namespace pyvorlan
