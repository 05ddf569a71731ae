/*
 * Keeps a set of keys in an open-addressing table with linear probing, where a slot whose sequence
 * is null counts as empty. Insert doubles the table before it passes half full, and contains stops
 * at the first empty slot.
 */
#include "matcher/failure_memo.hpp"

#include <bit>
#include <utility>

namespace pyvorlan {

std::uint64_t FailureMemo::hash(const Key& key) noexcept {
  // The fields are combined and then mixed with the finaliser of
  // splitmix64, so that neighbouring positions spread over the table.
  std::uint64_t h = std::bit_cast<std::uintptr_t>(key.sequence) * 0x9E3779B97F4A7C15ull;
  h ^= key.position * 0xC2B2AE3D27D4EB4Full;
  h ^= ((std::uint64_t{key.element} << 32) | key.row) * 0x165667B19E3779F9ull;
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return h;
}

bool FailureMemo::contains(const Key& key) const noexcept {
  // Also covers a table never grown: with no slots, the mask below would wrap around.
  if (size_ == 0) return false;
  // Capacity starts at 64 and only doubles, so it stays a power of two and the mask replaces a
  // modulo.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
    if (slots_[i].sequence == nullptr) return false;
    if (slots_[i] == key) return true;
  }
}

void FailureMemo::insert(const Key& key) {
  // For example, with 32 keys in 64 slots, (32 + 1) * 2 = 66 > 64, so the 33rd insert grows the
  // table to 128 slots.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
    if (slots_[i].sequence == nullptr) {
      slots_[i] = key;
      ++size_;
      return;
    }
    // A duplicate is dropped and not counted.
    if (slots_[i] == key) return;
  }
}

void FailureMemo::grow() {
  const std::size_t capacity = slots_.empty() ? 64 : slots_.size() * 2;
  Vec<Key> old = std::exchange(slots_, Vec<Key>(capacity));
  const std::size_t mask = capacity - 1;
  for (const Key& key : old) {
    if (key.sequence == nullptr) continue;
    // The old keys are already distinct, so the first empty slot is theirs and no comparison is
    // needed.
    std::size_t i = hash(key) & mask;
    while (slots_[i].sequence != nullptr) i = (i + 1) & mask;
    slots_[i] = key;
  }
}

}  // namespace pyvorlan
