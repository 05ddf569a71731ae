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
  // Cell ids and context positions lie below kLimit: records hold millions
  // of ItemIds, so one is kept to 32 bits, its top bit telling the two
  // kinds apart. Content processing makes no more items than that.
  static constexpr std::uint32_t kLimit = std::uint32_t{1} << 31;

  // `n` below kLimit.
  static constexpr ItemId cell(std::uint32_t n) noexcept { return ItemId(n); }
  static constexpr ItemId context(std::uint32_t n) noexcept { return ItemId(n | kLimit); }

  constexpr bool is_cell() const noexcept { return (bits_ & kLimit) == 0; }
  constexpr bool is_context() const noexcept { return !is_cell(); }
  // The id of the cell item, or the position of the context item.
  constexpr std::uint32_t number() const noexcept { return bits_ & ~kLimit; }

  friend constexpr bool operator==(ItemId, ItemId) noexcept = default;

 private:
  explicit constexpr ItemId(std::uint32_t bits) noexcept : bits_(bits) {}

  std::uint32_t bits_;
};

static_assert(sizeof(ItemId) == 4);

// "Cell(3)" or "Ctx(3)": the form messages name an item by.
inline String describe(ItemId id) {
  return message(id.is_cell() ? "Cell(" : "Ctx(", id.number(), ")");
}

}  // namespace pyvorlan
