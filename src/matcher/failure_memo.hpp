// FailureMemo: the sub-searches of one matching run that are known to fail.
//
// A sub-search is "the rest of sequence S from element i at position p",
// at the subrow and cell levels within one row's cell list. Its outcome
// depends on nothing but those four (the table and the pattern are fixed
// while matching, and what the match state holds is never read), so once it
// has failed it fails again whenever backtracking reaches it. Remembering
// that turns the search, which is exponential in the number of elements
// for unlucky patterns, into one that visits each sub-search once.
//
// Only failures are kept: a success ends the sequence that asked for it.
// The set is a flat open-addressing table that allocates nothing until the
// first failure, so a pattern that never backtracks pays one branch per
// sub-search.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/memory.hpp"

namespace pyvorlan {

class FailureMemo {
 public:
  struct Key {
    const void* sequence = nullptr;  // the identity of the list record
    std::uint64_t position = 0;
    std::uint32_t element = 0;
    std::uint32_t row = 0;  // 0 at the subtable and row levels
    friend bool operator==(const Key&, const Key&) = default;
  };

  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }

  bool contains(const Key& key) const noexcept;
  void insert(const Key& key);

 private:
  static std::uint64_t hash(const Key& key) noexcept;
  void grow();

  // Power-of-two capacity; a null sequence marks a free slot.
  Vec<Key> slots_;
  std::size_t size_ = 0;
};

}  // namespace pyvorlan
