#include "interp/action_order.hpp"

#include <algorithm>
#include <array>

namespace pyvorlan {
namespace {

constexpr std::size_t kGroups = 5;

// Later operations read what earlier ones wrote: names and texts must be
// final before AVP pairs them, pairs before REC collects them, records
// before CONCAT folds them, and folded records before JOIN multiplies them.
std::size_t group_of(OperationType operation) {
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
  const Vec<ActionInst>& actions = semantics.actions;
  // Tables have millions of actions and a handful of templates: each
  // template's group is looked up once.
  Vec<std::uint8_t> group(semantics.action_templates.size());
  for (std::size_t t = 0; t < group.size(); ++t) {
    group[t] = static_cast<std::uint8_t>(group_of(semantics.action_templates[t].operation));
  }
  // Split into the groups in one stable pass (a counting sort by group).
  std::array<std::size_t, kGroups + 1> starts{};
  for (const ActionInst& action : actions) ++starts[group[action.action] + 1];
  for (std::size_t g = 0; g < kGroups; ++g) starts[g + 1] += starts[g];
  Vec<std::uint32_t> positions(actions.size());
  std::array<std::size_t, kGroups> next{};
  std::copy_n(starts.begin(), kGroups, next.begin());
  for (std::uint32_t i = 0; i < actions.size(); ++i)
    positions[next[group[actions[i].action]]++] = i;

  // Within a group, by the anchor's cell, the position breaking ties so
  // that actions on one cell keep their derivation order. Content
  // processing derives row by row, so a row-first group is usually in
  // order already and costs one pass over the anchors — over their ids
  // alone when the ids are the row-major order, since the items are many
  // times larger; only a group out of order gets its cell keys read into
  // an array of its own for the sort.
  const bool row_first = order == ActionApplicationStrategy::row_first;
  const bool ids_in_order = row_first && semantics.items_in_row_major_order;
  const auto cell_key = [&](std::uint32_t position) {
    const CellItem& anchor = semantics.cell_items[actions[position].anchor];
    const std::uint64_t major = row_first ? anchor.row : anchor.col;
    const std::uint64_t minor = row_first ? anchor.col : anchor.row;
    return (major << 32) | minor;
  };
  for (std::size_t g = 0; g < kGroups; ++g) {
    const auto first = positions.begin() + static_cast<std::ptrdiff_t>(starts[g]);
    const auto last = positions.begin() + static_cast<std::ptrdiff_t>(starts[g + 1]);
    // A group's positions ascend, so it is in order exactly when its cell
    // keys never decrease.
    const auto out_of_order = [&](std::uint32_t a, std::uint32_t b) {
      return ids_in_order ? actions[a].anchor > actions[b].anchor : cell_key(a) > cell_key(b);
    };
    if (std::adjacent_find(first, last, out_of_order) == last) continue;
    struct Keyed {
      std::uint64_t key;
      std::uint32_t position;
    };
    Vec<Keyed> keyed;
    keyed.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) keyed.push_back(Keyed{cell_key(*it), *it});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      return a.key != b.key ? a.key < b.key : a.position < b.position;
    });
    std::transform(keyed.begin(), keyed.end(), first, [](const Keyed& k) { return k.position; });
  }
  return positions;
}

}  // namespace pyvorlan
