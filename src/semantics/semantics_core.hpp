// SemanticsCore: what content processing derived from one matched table —
// its cell items, its context items and the action instances anchored on
// the cell items — shared read-only by every interpretation of the match.
//
// An ActionTemplate is one action spec instantiated for the table; every
// item the spec derives anchors an ActionInst that refers to the template.
// Tables have millions of action instances and a handful of templates, so
// an instance is two 32-bit positions: no reference count to touch per
// instance, and a third of the memory a shared pointer and anchor took.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "pattern/action.hpp"
#include "pattern/item_filter.hpp"
#include "semantics/item.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

// A row or column interval that a provider's filter confines its
// candidates to, absolute or relative to the anchor's row (column); both
// ends inclusive, `hi` kUnbounded for no upper end. Provider lookup uses it
// only to skip candidates that the filter would refuse anyway.
//
// `lo` and a finite `hi` lie within ±kNarrowingLimit, beyond any row or
// column difference, so the anchor's position plus either end never leaves
// the signed 64-bit range; `lo` may exceed `hi`, which admits nothing.
inline constexpr std::int64_t kNarrowingLimit = std::int64_t{1} << 32;

struct NarrowingBound {
  bool relative = false;
  std::int64_t lo = 0;
  std::int64_t hi = kUnbounded;
  friend bool operator==(const NarrowingBound&, const NarrowingBound&) = default;
};

// A provider that takes cell items: the spec's filter and limits, the
// owning action's inherited flag, and the bounds its filter implies.
struct CellProviderInst {
  FilterCond condition;
  ProviderKind kind = ProviderKind::unrestricted;
  std::int64_t cardinality = 1;
  TraversalOrder order = TraversalOrder::row_major;
  bool inherited = false;
  // Always set: an action's anchor is never one of its own items.
  bool exclude_anchor = true;
  std::optional<NarrowingBound> rows;
  std::optional<NarrowingBound> cols;
  // The filter accepts only candidates in the anchor's subtable, so only
  // that subtable's rows need a visit (and nothing, for an anchor in none).
  bool subtable_rows = false;
};

// A provider that takes context items: their positions in context_items,
// and the kind its literal stands for (unrestricted for an attribute-value
// literal; never `none`).
struct ContextProviderInst {
  Vec<std::uint32_t> positions;
  ProviderKind kind = ProviderKind::unrestricted;
};

using ProviderInst = std::variant<CellProviderInst, ContextProviderInst>;

struct ActionTemplate {
  OperationType operation = OperationType::fill;
  SharedStr delimiter;  // FILL, PREFIX, SUFFIX
  RecordKey key;        // CONCAT, JOIN
  Vec<ProviderInst> providers;
  bool inherited = false;
};

struct ActionInst {
  std::uint32_t action = 0;  // the position of its template in action_templates
  std::uint32_t anchor = 0;  // the id of a cell item
  friend bool operator==(const ActionInst&, const ActionInst&) = default;
};

struct SemanticsCore {
  Vec<CellItem> cell_items;    // an item's id is its position here
  Vec<CtxItem> context_items;  // the caller's first, then the pattern's literals
  Vec<ActionTemplate> action_templates;
  Vec<ActionInst> actions;    // in derivation order
  Vec<SharedTags> tag_lists;  // the lists the cell items' tags point to
  Vec<SharedStr> cell_texts;  // the counted texts the cell items refer to
  // Whether the cell items' ids are their row-major order (an id below
  // another's never belongs to a later cell); false when not known.
  bool items_in_row_major_order = false;

  // A reference for a cell item to `text`, which these semantics keep
  // alive from now on.
  TextRef keep_cell_text(SharedStr text) {
    if (!text.counted_allocation()) return TextRef(text);
    cell_texts.push_back(std::move(text));
    return TextRef(cell_texts.back());
  }

  const ActionTemplate& template_of(const ActionInst& action) const noexcept {
    return action_templates[action.action];
  }
};

using SharedSemantics = std::shared_ptr<const SemanticsCore>;

}  // namespace pyvorlan
