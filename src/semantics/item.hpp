// Items: the unit of meaning that matching derives from cell texts and that
// interpretation turns into records.
//
// A CellItem is one piece of one cell's text with its type, tags and
// position; a CtxItem is a constant text that the caller or the pattern
// supplies. Both are immutable once content processing made them; texts are
// shared, never copied, and an item's tags are the list of the atomic spec
// that derived it, shared by every item that spec derived.
//
// Tables derive millions of cell items, so an item refers to its text and
// its tag list without a count to keep: both are owned by the semantics that
// hold the item (SemanticsCore::cell_texts and tag_lists), which then free
// their items without reading them; a copy of an item kept apart from them
// must keep its text and list alive itself (HeldCellItem).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

enum class ItemType : std::uint8_t { value, attribute, auxiliary };

// "Value", "Attribute", "Auxiliary": the word messages and reprs use.
constexpr std::string_view item_type_word(ItemType type) noexcept {
  switch (type) {
    case ItemType::value:
      return "Value";
    case ItemType::attribute:
      return "Attribute";
    case ItemType::auxiliary:
      break;
  }
  return "Auxiliary";
}

// A list of tag texts shared by all items one atomic spec derives; null
// stands for no tags.
using SharedTags = std::shared_ptr<const Vec<SharedStr>>;

struct CellItem {
  const Vec<SharedStr>* tags = nullptr;  // null: no tags
  // The segment's text after the spec's extractor (or the segment itself).
  TextRef text;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  // Byte range of the segment within the raw cell text, before extractors.
  std::uint32_t span_start = 0;
  std::uint32_t span_end = 0;
  // Position of the item's segment within its cell.
  std::uint32_t index = 0;
  ItemType type = ItemType::value;

  std::span<const SharedStr> tag_list() const noexcept {
    return tags != nullptr ? std::span<const SharedStr>(*tags) : std::span<const SharedStr>();
  }
  // True when one tag equals `tag` byte for byte.
  bool has_tag(std::string_view tag) const noexcept {
    for (const SharedStr& t : tag_list()) {
      if (t.view() == tag) return true;
    }
    return false;
  }
};

// Whether a cell at (row, col) comes before the cell at (other_row,
// other_col) in row-major order.
constexpr bool before_in_row_major(std::uint32_t row, std::uint32_t col, std::uint32_t other_row,
                                   std::uint32_t other_col) noexcept {
  return row < other_row || (row == other_row && col < other_col);
}

static_assert(sizeof(CellItem) <= 40, "tables derive millions of cell items");

// A cell item kept apart from the semantics that derived it (a snapshot
// handed to Python, say): it holds its text and a tag list of its own, so
// it stays whole after they are gone.
class HeldCellItem {
 public:
  explicit HeldCellItem(const CellItem& item)
      : item_(item),
        text_(item.text.get()),
        tags_(item.tags != nullptr ? make_shared_record<const Vec<SharedStr>>(*item.tags)
                                   : nullptr) {
    item_.text = TextRef(text_);
    item_.tags = tags_.get();
  }
  const CellItem& get() const noexcept { return item_; }

 private:
  CellItem item_;
  SharedStr text_;   // what item_.text refers to
  SharedTags tags_;  // what item_.tags points to
};

struct CtxItem {
  SharedStr text;
  std::optional<SharedStr> const_value;
  ItemType type = ItemType::value;
};

}  // namespace pyvorlan
