// ItemId: which item an interpretation speaks of — a cell item, by its id
// (its position in the semantics' cell_items), or a context item, by its
// position in context_items. Records are lists of ItemIds.
#pragma once

#include <cstdint>

#include "util/memory.hpp"
#include "util/message.hpp"

namespace pyvorlan {

class ItemId {
 public:
  static constexpr ItemId cell(std::uint32_t n) noexcept { return ItemId(n, false); }
  static constexpr ItemId context(std::uint32_t n) noexcept { return ItemId(n, true); }

  constexpr bool is_cell() const noexcept { return !context_; }
  constexpr bool is_context() const noexcept { return context_; }
  // The id of the cell item, or the position of the context item.
  constexpr std::uint32_t number() const noexcept { return number_; }

  friend constexpr bool operator==(ItemId, ItemId) noexcept = default;

 private:
  constexpr ItemId(std::uint32_t n, bool context) noexcept : number_(n), context_(context) {}

  std::uint32_t number_;
  bool context_;
};

// "Cell(3)" or "Ctx(3)": the form messages name an item by.
inline String describe(ItemId id) {
  return message(id.is_cell() ? "Cell(" : "Ctx(", id.number(), ")");
}

}  // namespace pyvorlan
