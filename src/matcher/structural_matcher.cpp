#include "matcher/structural_matcher.hpp"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "matcher/failure_memo.hpp"
#include "util/pages_ahead.hpp"

namespace pyvorlan {
namespace {

// The row that keys the memo at the subtable and row levels, whose
// positions are rows themselves. Lists of different levels never share an
// identity, so it cannot be mistaken for row 0 of a cell list.
constexpr std::uint32_t kNoRow = 0;

// The cells one row offers to its subrow and cell patterns: the columns of
// its subrows in list order. A row with a single subrow (nearly every row)
// is a plain run of columns and needs no list of its own.
class CellList {
 public:
  void assign(const SyntaxCore& table, std::uint32_t row) {
    row_ = row;
    const std::span<const ColRange> subrows = table.subrows(row);
    if (subrows.size() == 1) {
      first_ = subrows[0].col_start;
      size_ = std::size_t{subrows[0].col_end} - first_ + 1;
      contiguous_ = true;
      return;
    }
    contiguous_ = false;
    cols_.clear();
    for (const ColRange& subrow : subrows) {
      for (std::uint64_t col = subrow.col_start; col <= subrow.col_end; ++col) {
        cols_.push_back(static_cast<std::uint32_t>(col));
      }
    }
    size_ = cols_.size();
  }

  std::uint32_t row() const noexcept { return row_; }
  std::size_t size() const noexcept { return size_; }
  std::uint32_t col(std::size_t index) const noexcept {
    return contiguous_ ? static_cast<std::uint32_t>(first_ + index) : cols_[index];
  }

 private:
  Vec<std::uint32_t> cols_;
  std::size_t size_ = 0;
  std::uint32_t row_ = 0;
  std::uint32_t first_ = 0;
  bool contiguous_ = true;
};

// One run of the search over one table.
//
// The sequence algorithm is the same at the four levels: each element takes
// as many repetitions as it can, and then gives them back one at a time,
// from the last, until the rest of the sequence matches. It runs as a loop
// over an explicit stack of frames (one per element whose repetitions may
// still be given back) and repetition records, both kept in vectors shared
// by all levels. So the machine stack grows only with the four levels of
// the pattern, never with the number of elements, rows or cells.
// The most assignments whose room a run takes at once: 256 MiB of them.
constexpr std::size_t kReservedAssignments = std::size_t{16} << 20;
// How far ahead of the assignments their room is faulted in.
constexpr std::size_t kAssignmentsLead = std::size_t{8} << 20;

class Matcher {
 public:
  Matcher(const SyntaxCore& table, const MatchOptions& options, MatchStats& stats)
      : table_(table), options_(options), stats_(stats) {}

  Result<std::optional<MatchState>> run(const TablePattern& pattern) {
    // A consistent state assigns each cell at most once, so the table's
    // cell count bounds the assignments: room for them is taken at once,
    // and only what is used is ever touched, instead of a vector that
    // doubles (copying, and faulting in fresh memory, each time) on a large
    // table. The room is capped, so that a vast table that the pattern
    // covers sparsely asks for no more than the cap; beyond it the list
    // grows as it needs.
    state_.assignments.reserve(std::min(table_.cells().size(), kReservedAssignments));
    if (pattern.condition) {
      for (std::uint32_t row = 0; row < table_.num_rows(); ++row) {
        Result<bool> satisfied = row_satisfies(table_, row, pattern.condition, options_.host);
        if (!satisfied) return fail(std::move(satisfied.error()));
        if (!*satisfied) return std::nullopt;
      }
    }
    // The room's pages are faulted in by a worker a little ahead of the
    // assignments: the table may be large, and the pattern may use little
    // of the room.
    Result<Outcome> outcome = Outcome{};
    fill_with_pages_ahead(
        state_.assignments.data(), state_.assignments.capacity() * sizeof(CellAssignment),
        [&](PagesAhead& pages) {
          pages_ = &pages;
          struct Restore {
            PagesAhead*& pages;
            ~Restore() { pages = nullptr; }  // also when matching throws
          } restore{pages_};
          outcome = sequence(pattern.subtables, 0, kNoRow);
        },
        kAssignmentsLead);
    if (!outcome) return fail(std::move(outcome.error()));
    if (!outcome->matched || outcome->end != table_.num_rows()) return std::nullopt;
    return std::move(state_);
  }

 private:
  struct Outcome {
    bool matched = false;
    std::size_t end = 0;
  };

  // An element whose repetitions stand while the rest of its sequence is
  // tried; `min` is its quantifier's, or 0 once a repetition consumed
  // nothing.
  struct Frame {
    std::size_t start;
    std::int64_t count;
    std::int64_t min;
    std::size_t records_base;
    std::uint32_t element;
  };

  // One repetition that may be given back: where it began and how long the
  // state's lists were before it.
  struct Record {
    std::size_t pos;
    MatchState::Saved saved;
  };

  // Drops what a sequence pushed onto the shared stacks, however it ends.
  struct ScratchScope {
    Matcher& matcher;
    std::size_t frames;
    std::size_t records;
    ~ScratchScope() {
      matcher.frames_.resize(frames);
      matcher.records_.resize(records);
    }
  };

  // Matches the sequence `list` from `start`; `row` is the row whose cell
  // list the positions index (kNoRow above the row level).
  template <class Element>
  Result<Outcome> sequence(const SharedList<Element>& list, std::size_t start, std::uint32_t row) {
    const Vec<std::shared_ptr<const Element>>& elements = *list;
    const void* const identity = list.get();
    const ScratchScope scope{*this, frames_.size(), records_.size()};

    std::size_t element = 0;
    std::size_t pos = start;
    for (;;) {
      // Descend: the greedy phase of `element` at `pos`.
      Outcome outcome;
      if (element == elements.size()) {
        outcome = {true, pos};
      } else if (known_to_fail(identity, element, pos, row)) {
        ++stats_.memo_hits;
      } else {
        const std::shared_ptr<const Element>& pattern = elements[element];
        const bool last = element + 1 == elements.size();
        std::int64_t min = pattern->quantifier.min();
        const std::int64_t max = pattern->quantifier.max();
        std::int64_t count = 0;
        std::size_t at = pos;
        const std::size_t own_records = records_.size();
        while (count < max) {
          const MatchState::Saved saved = state_.save();
          ++stats_.repetitions;
          Result<std::optional<std::size_t>> end = repeat(pattern, at);
          if (!end) return fail(std::move(end.error()));
          if (!*end) {
            state_.restore(saved);
            break;
          }
          // The last element never gives back, so it keeps no records.
          if (!last) records_.push_back(Record{at, saved});
          ++count;
          const bool consumed = **end != at;
          at = **end;
          if (!consumed) {
            // Repeating would consume nothing again.
            min = 0;
            break;
          }
        }
        if (count < min) {
          records_.resize(own_records);
          remember(identity, element, pos, row);
        } else if (last) {
          outcome = {true, at};
        } else {
          frames_.push_back(
              Frame{pos, count, min, own_records, static_cast<std::uint32_t>(element)});
          ++element;
          pos = at;
          continue;
        }
      }

      // Ascend: a success ends the whole sequence; a failure of the rest
      // makes the nearest element that can give a repetition back do so.
      for (;;) {
        if (outcome.matched || frames_.size() == scope.frames) return outcome;
        Frame& frame = frames_.back();
        if (frame.count <= frame.min) {
          remember(identity, frame.element, frame.start, row);
          records_.resize(frame.records_base);
          frames_.pop_back();
          continue;
        }
        const Record record = records_.back();
        records_.pop_back();
        --frame.count;
        state_.restore(record.saved);
        element = std::size_t{frame.element} + 1;
        pos = record.pos;
        break;
      }
    }
  }

  bool known_to_fail(const void* identity, std::size_t element, std::size_t pos,
                     std::uint32_t row) const noexcept {
    return options_.memoize && !memo_.empty() &&
           memo_.contains({identity, pos, static_cast<std::uint32_t>(element), row});
  }
  void remember(const void* identity, std::size_t element, std::size_t pos, std::uint32_t row) {
    if (options_.memoize) memo_.insert({identity, pos, static_cast<std::uint32_t>(element), row});
  }

  // One repetition of an element at `pos`: its end, nullopt when it fails,
  // or a predicate's error.
  Result<std::optional<std::size_t>> repeat(const std::shared_ptr<const SubtablePattern>& pattern,
                                            std::size_t pos) {
    Result<Outcome> rows = sequence(pattern->children, pos, kNoRow);
    if (!rows) return fail(std::move(rows.error()));
    if (!rows->matched) return std::nullopt;
    const std::size_t end = rows->end;
    if (pattern->condition) {
      for (std::size_t row = pos; row < end; ++row) {
        Result<bool> satisfied = row_satisfies(table_, static_cast<std::uint32_t>(row),
                                               pattern->condition, options_.host);
        if (!satisfied) return fail(std::move(satisfied.error()));
        if (!*satisfied) return std::nullopt;
      }
    }
    if (end > pos) {
      state_.subtables.push_back(
          MatchedSubtable{static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(end - 1)});
    }
    return end;
  }

  Result<std::optional<std::size_t>> repeat(const std::shared_ptr<const RowPattern>& pattern,
                                            std::size_t pos) {
    if (pos >= table_.num_rows()) return std::nullopt;
    const auto row = static_cast<std::uint32_t>(pos);
    if (pattern->condition) {
      Result<bool> satisfied = row_satisfies(table_, row, pattern->condition, options_.host);
      if (!satisfied) return fail(std::move(satisfied.error()));
      if (!*satisfied) return std::nullopt;
    }
    // Row repetitions never nest, so one cell list serves them all.
    cells_.assign(table_, row);
    Result<Outcome> subrows = sequence(pattern->children, 0, row);
    if (!subrows) return fail(std::move(subrows.error()));
    if (!subrows->matched || subrows->end != cells_.size()) return std::nullopt;
    return pos + 1;
  }

  Result<std::optional<std::size_t>> repeat(const std::shared_ptr<const SubrowPattern>& pattern,
                                            std::size_t pos) {
    const std::uint32_t row = cells_.row();
    Result<Outcome> cells = sequence(pattern->children, pos, row);
    if (!cells) return fail(std::move(cells.error()));
    if (!cells->matched) return std::nullopt;
    const std::size_t end = cells->end;
    if (pattern->condition) {
      for (std::size_t index = pos; index < end; ++index) {
        Result<bool> satisfied = test(*pattern->condition, row, cells_.col(index));
        if (!satisfied) return fail(std::move(satisfied.error()));
        if (!*satisfied) return std::nullopt;
      }
    }
    if (end > pos) {
      state_.subrows.push_back(MatchedSubrow{row, cells_.col(pos), cells_.col(end - 1)});
    }
    return end;
  }

  Result<std::optional<std::size_t>> repeat(const std::shared_ptr<const CellPattern>& pattern,
                                            std::size_t pos) {
    if (pos >= cells_.size()) return std::nullopt;
    const std::uint32_t row = cells_.row();
    const std::uint32_t col = cells_.col(pos);
    if (pattern->condition) {
      Result<bool> satisfied = test(*pattern->condition, row, col);
      if (!satisfied) return fail(std::move(satisfied.error()));
      if (!*satisfied) return std::nullopt;
    }
    if (pattern->content_spec) {
      Result<ItemDerivationDirective> directive =
          resolve_idd(*pattern->content_spec, table_, row, col, options_.host);
      if (!directive) return fail(std::move(directive.error()));
      if (*directive != ItemDerivationDirective::skip) {
        if (pages_ != nullptr) pages_->stop_before_growing(state_.assignments);
        state_.assignments.push_back(CellAssignment{pattern.get(), row, col});
        if (pages_ != nullptr) pages_->filled(state_.assignments.size() * sizeof(CellAssignment));
      }
    }
    return pos + 1;
  }

  Result<bool> test(const CellPredicate& condition, std::uint32_t row, std::uint32_t col) const {
    return test_cell(condition, table_.cell(row, col), row, col, options_.host);
  }

  const SyntaxCore& table_;
  const MatchOptions& options_;
  MatchStats& stats_;
  MatchState state_;
  Vec<Frame> frames_;
  Vec<Record> records_;
  CellList cells_;
  FailureMemo memo_;
  PagesAhead* pages_ = nullptr;  // while the assignments' room is faulted in
};

}  // namespace

Result<std::optional<MatchState>> syntax_match(const TablePattern& pattern, const SyntaxCore& table,
                                               const MatchOptions& options, MatchStats& stats) {
  Matcher matcher(table, options, stats);
  return matcher.run(pattern);
}

Result<std::optional<MatchState>> syntax_match(const TablePattern& pattern, const SyntaxCore& table,
                                               const MatchOptions& options) {
  MatchStats stats;
  return syntax_match(pattern, table, options, stats);
}

Result<bool> row_satisfies(const SyntaxCore& table, std::uint32_t row,
                           const std::optional<CellPredicate>& condition, HostTable host) {
  if (!condition) return true;
  for (const ColRange& subrow : table.subrows(row)) {
    for (std::uint64_t col = subrow.col_start; col <= subrow.col_end; ++col) {
      const auto column = static_cast<std::uint32_t>(col);
      Result<bool> satisfied = test_cell(*condition, table.cell(row, column), row, column, host);
      if (!satisfied || !*satisfied) return satisfied;
    }
  }
  return true;
}

Result<ItemDerivationDirective> resolve_idd(const ContentSpec& spec, const SyntaxCore& table,
                                            std::uint32_t row, std::uint32_t col, HostTable host) {
  // Conditional specs nest only as deep as their builder allows, and this
  // walk is a loop anyway.
  const ContentSpec* current = &spec;
  for (;;) {
    const ContentSpec::Case& value = current->get();
    if (const auto* atomic = std::get_if<AtomicSpec>(&value)) return atomic->idd;
    if (const auto* delimited = std::get_if<DelimitedSpec>(&value)) return delimited->atomic->idd;
    if (std::holds_alternative<CompoundSpec>(value)) return ItemDerivationDirective::val;
    const auto& conditional = std::get<ConditionalSpec>(value);
    Result<bool> holds = test_cell(conditional.condition, table.cell(row, col), row, col, host);
    if (!holds) return fail(std::move(holds.error()));
    current = *holds ? conditional.positive.get() : conditional.negative.get();
  }
}

Result<Partitions> matched_partitions(const SyntaxCore& table, const MatchState& state) {
  Partitions partitions = table.partitions();
  if (!state.subtables.empty()) {
    Vec<std::uint64_t> starts;
    starts.reserve(state.subtables.size());
    for (const MatchedSubtable& subtable : state.subtables) starts.push_back(subtable.row_start);
    std::ranges::sort(starts);
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    Result<void> defined = table.define_subtables(partitions, starts);
    if (!defined) return fail(std::move(defined.error()));
  }
  // The matcher finds subrows row by row, so they are usually in order
  // already; only when they are not is a sorted copy made.
  const auto before = [](const MatchedSubrow& a, const MatchedSubrow& b) {
    return a.row != b.row ? a.row < b.row : a.col_start < b.col_start;
  };
  const Vec<MatchedSubrow>* ordered = &state.subrows;
  Vec<MatchedSubrow> sorted;
  if (!std::ranges::is_sorted(state.subrows, before)) {
    sorted = state.subrows;
    std::ranges::stable_sort(sorted, before);
    ordered = &sorted;
  }
  for (const MatchedSubrow& subrow : *ordered) {
    Result<void> defined =
        table.define_subrow(partitions, subrow.row, subrow.col_start, subrow.col_end);
    if (!defined) return fail(std::move(defined.error()));
  }
  return partitions;
}

Result<void> apply_structure(SyntaxCore& table, const MatchState& state) {
  Result<Partitions> partitions = matched_partitions(table, state);
  if (!partitions) return fail(std::move(partitions.error()));
  table.set_partitions(std::move(*partitions));
  return {};
}

}  // namespace pyvorlan
