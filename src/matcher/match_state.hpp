// MatchState: what one structural matching run has found so far — the cells
// that carry a content spec with the cell pattern that matched each, and the
// subtable and subrow boundaries of the repetitions.
//
// The three lists only grow at the end while matching; a saved state is the
// triple of their lengths, and undoing a repetition truncates back to it, so
// backtracking never copies a partial result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pattern/table_pattern.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

// The cell pattern is held by address, not shared: the table pattern that
// owns it outlives every match state made from it (a state lives for one
// match call), and the workers of a batch matching the same pattern would
// otherwise contend on its reference count at every matched cell.
struct CellAssignment {
  const CellPattern* pattern = nullptr;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  friend bool operator==(const CellAssignment&, const CellAssignment&) = default;
};

struct MatchedSubtable {
  std::uint32_t row_start = 0;  // inclusive
  std::uint32_t row_end = 0;    // inclusive
  friend bool operator==(const MatchedSubtable&, const MatchedSubtable&) = default;
};

struct MatchedSubrow {
  std::uint32_t row = 0;
  std::uint32_t col_start = 0;  // inclusive
  std::uint32_t col_end = 0;    // inclusive
  friend bool operator==(const MatchedSubrow&, const MatchedSubrow&) = default;
};

struct MatchState {
  Vec<CellAssignment> assignments;
  Vec<MatchedSubtable> subtables;
  Vec<MatchedSubrow> subrows;

  struct Saved {
    std::size_t assignments;
    std::size_t subtables;
    std::size_t subrows;
  };
  Saved save() const noexcept { return {assignments.size(), subtables.size(), subrows.size()}; }
  void restore(const Saved& saved) {
    assignments.resize(saved.assignments);
    subtables.resize(saved.subtables);
    subrows.resize(saved.subrows);
  }

  friend bool operator==(const MatchState&, const MatchState&) = default;
};

}  // namespace pyvorlan
