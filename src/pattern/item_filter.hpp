// Item filters: whether a provider may hand a candidate item to an action,
// judged against the action's anchor item.
//
// A FilterTerm is one test (a position in the grid relative to the anchor or
// absolute, membership in the anchor's subrow or subtable, the item's index,
// text or tags, or a host callback). A FilterCond combines terms: one bare
// term, an AND list, an OR of AND lists, or a host callback on its own. Both
// are immutable values; copies share their lists and callables.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "pattern/host_callable.hpp"
#include "pattern/quantifier.hpp"
#include "semantics/item.hpp"
#include "syntax/syntax_core.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

class FilterTerm {
 public:
  // In declaration order; the comments name the data each kind uses.
  enum class Kind : std::uint8_t {
    left_of,
    right_of,
    above,
    below,
    same_subrow,
    same_subcol,
    same_subtable,
    same_row,
    same_col,
    not_same_cell,
    same_cell,
    col_exact,           // first = n
    col_offset,          // first = delta
    col_range,           // first = from, second = to (kUnbounded: absent)
    col_absolute_range,  // first = lo, second = hi (kUnbounded: absent)
    row_exact,           // first = n
    row_offset,          // first = delta
    row_absolute_range,  // first = lo, second = hi (kUnbounded: absent)
    pos_exact,           // first = n
    pos_offset,          // first = delta
    pos_range,           // first = lo, second = hi (kUnbounded: absent)
    regex_matched,       // text = pattern
    not_regex_matched,   // text = pattern
    contains,            // text = substring
    not_contains,        // text = substring
    blank,
    not_blank,
    tagged,      // text = tag
    not_tagged,  // text = tag
    same_str,
    external,  // text = name, callable
    custom,    // text = description, callable
  };

  // A term without data.
  explicit FilterTerm(Kind kind) noexcept : kind_(kind) {}
  // A term with numbers (`second` kUnbounded when absent or unused).
  FilterTerm(Kind kind, std::int64_t first, std::int64_t second = kUnbounded) noexcept
      : kind_(kind), first_(first), second_(second) {}
  // A term with a text.
  FilterTerm(Kind kind, SharedStr text) noexcept : kind_(kind), text_(std::move(text)) {}
  // external or custom.
  FilterTerm(Kind kind, SharedStr text, HostCallable callable) noexcept
      : kind_(kind), text_(std::move(text)), callable_(std::move(callable)) {}

  Kind kind() const noexcept { return kind_; }
  std::int64_t first() const noexcept { return first_; }
  std::int64_t second() const noexcept { return second_; }
  const SharedStr& text() const noexcept { return text_; }
  const HostCallable& callable() const noexcept { return callable_; }

  bool calls_host() const noexcept { return kind_ == Kind::external || kind_ == Kind::custom; }

  // Fields a kind does not use keep their defaults, so comparing all of
  // them compares exactly the kind's data.
  friend bool operator==(const FilterTerm&, const FilterTerm&) = default;

 private:
  Kind kind_;
  std::int64_t first_ = 0;
  std::int64_t second_ = kUnbounded;
  SharedStr text_;
  HostCallable callable_{ForeignRef()};
};

using FilterTerms = Vec<FilterTerm>;

class FilterCond {
 public:
  struct Bare {
    FilterTerm term;
    friend bool operator==(const Bare&, const Bare&) = default;
  };
  struct And {
    std::shared_ptr<const FilterTerms> terms;  // never null
    friend bool operator==(const And& a, const And& b) {
      return a.terms == b.terms || *a.terms == *b.terms;
    }
  };
  struct Or {
    std::shared_ptr<const Vec<FilterTerms>> groups;  // never null
    friend bool operator==(const Or& a, const Or& b) {
      return a.groups == b.groups || *a.groups == *b.groups;
    }
  };
  struct Custom {
    SharedStr description;
    HostCallable predicate;
    friend bool operator==(const Custom&, const Custom&) = default;
  };

  using Case = std::variant<Bare, And, Or, Custom>;

  explicit FilterCond(Case value) : case_(std::move(value)) {}
  // The empty AND list, which accepts every candidate. It lets argument
  // converters make the slot they fill (their values are default-made).
  FilterCond();
  static FilterCond and_of(FilterTerms terms);
  static FilterCond or_of(Vec<FilterTerms> groups);

  const Case& get() const noexcept { return case_; }

  // True when a term (bare, in the AND list or in any OR group) or the
  // condition itself calls back into the host.
  bool calls_host() const noexcept;

  friend bool operator==(const FilterCond&, const FilterCond&) = default;

 private:
  Case case_;
};

// What a filter sees of the matched table besides the two items: its subrow
// and subtable structure, and the host object that owns it (null if none).
struct FilterContext {
  const SyntaxCore& structure;
  HostTable table = nullptr;
  // The rows of the anchor's subtable, when a caller that judges many
  // candidates against one anchor has looked them up once and the
  // subtables are disjoint: a candidate then shares the anchor's subtable
  // exactly when its row lies in them. None: look it up each time.
  std::optional<RowRange> anchor_subtable = std::nullopt;
};

// Whether `candidate` passes `term` against `anchor`; fails with the regex
// layer's message for a pattern that does not compile, or with what a host
// callback raised.
Result<bool> evaluate(const FilterTerm& term, const CellItem& anchor, const CellItem& candidate,
                      const FilterContext& context);

// The same for a whole condition: AND stops at the first false term, OR at
// the first true group; an empty AND is true, an empty OR false. The first
// error ends the evaluation.
Result<bool> evaluate(const FilterCond& condition, const CellItem& anchor,
                      const CellItem& candidate, const FilterContext& context);

}  // namespace pyvorlan
