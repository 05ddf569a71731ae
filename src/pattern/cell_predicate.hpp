// CellPredicate: a test of one table cell — the condition of every pattern
// level and of a conditional content spec.
//
// An immutable tagged value; a copy shares a wrapped callable. Patterns and
// texts are stored as given: a regex is compiled (through the shared cache)
// when it is first tested, so a bad one fails the test, not the predicate's
// construction.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>

#include "pattern/host_callable.hpp"
#include "syntax/cell_data.hpp"
#include "util/core_err.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

class CellPredicate {
 public:
  struct Blank {
    friend bool operator==(const Blank&, const Blank&) = default;
  };
  struct NotBlank {
    friend bool operator==(const NotBlank&, const NotBlank&) = default;
  };
  struct RegexMatched {
    SharedStr pattern;
    friend bool operator==(const RegexMatched&, const RegexMatched&) = default;
  };
  struct NotRegexMatched {
    SharedStr pattern;
    friend bool operator==(const NotRegexMatched&, const NotRegexMatched&) = default;
  };
  struct Contains {
    SharedStr substring;
    friend bool operator==(const Contains&, const Contains&) = default;
  };
  struct NotContains {
    SharedStr substring;
    friend bool operator==(const NotContains&, const NotContains&) = default;
  };
  // A named callable the pattern language can refer to.
  struct External {
    SharedStr name;
    HostCallable predicate;
    friend bool operator==(const External&, const External&) = default;
  };
  // A callable with a free description; it has no pattern-language form.
  struct Custom {
    SharedStr description;
    HostCallable predicate;
    friend bool operator==(const Custom&, const Custom&) = default;
  };

  using Case = std::variant<Blank, NotBlank, RegexMatched, NotRegexMatched, Contains, NotContains,
                            External, Custom>;

  // Blank; argument converters fill a default-made value in place.
  CellPredicate() = default;
  explicit CellPredicate(Case value) : case_(std::move(value)) {}

  const Case& get() const noexcept { return case_; }

  // True for the external and custom cases, which call back into the host.
  bool calls_host() const noexcept {
    return std::holds_alternative<External>(case_) || std::holds_alternative<Custom>(case_);
  }

  friend bool operator==(const CellPredicate&, const CellPredicate&) = default;

 private:
  Case case_;
};

// Tests `cell`, which stands at (row, col) of the table that `table` owns.
// The callback cases need `table` and fail without it ("Custom cell
// predicate requires a table context").
Result<bool> test_cell(const CellPredicate& predicate, const CellData& cell, std::uint32_t row,
                       std::uint32_t col, HostTable table);

}  // namespace pyvorlan
