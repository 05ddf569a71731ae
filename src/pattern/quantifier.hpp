// Quantifier: how many consecutive table parts a pattern element covers.
//
// A small value, copied freely. Only EXACTLY uses its count, which is never
// negative; the other kinds keep n = 0 so that equality can compare both
// fields whatever the kind.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "util/core_err.hpp"
#include "util/message.hpp"

namespace pyvorlan {

// The open upper bound of quantifiers and provider cardinalities.
inline constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();

class Quantifier {
 public:
  enum class Kind : std::uint8_t { zero_or_one, one, exactly, one_or_more, zero_or_more };

  // ONE, the default wherever a quantifier is optional.
  constexpr Quantifier() noexcept = default;
  constexpr explicit Quantifier(Kind kind) noexcept : kind_(kind) {}

  // Fails with "EXACTLY requires n >= 0, got: <n>".
  static Result<Quantifier> exactly(std::int64_t n) {
    if (n < 0) return fail(message("EXACTLY requires n >= 0, got: ", n));
    Quantifier q(Kind::exactly);
    q.n_ = n;
    return q;
  }

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr std::int64_t n() const noexcept { return n_; }

  constexpr std::int64_t min() const noexcept {
    switch (kind_) {
      case Kind::one:
      case Kind::one_or_more:
        return 1;
      case Kind::exactly:
        return n_;
      case Kind::zero_or_one:
      case Kind::zero_or_more:
        break;
    }
    return 0;
  }
  constexpr std::int64_t max() const noexcept {
    switch (kind_) {
      case Kind::zero_or_one:
      case Kind::one:
        return 1;
      case Kind::exactly:
        return n_;
      case Kind::one_or_more:
      case Kind::zero_or_more:
        break;
    }
    return kUnbounded;
  }

  // "ZERO_OR_ONE", "ONE", "EXACTLY", "ONE_OR_MORE", "ZERO_OR_MORE".
  constexpr std::string_view kind_name() const noexcept {
    switch (kind_) {
      case Kind::zero_or_one:
        return "ZERO_OR_ONE";
      case Kind::one:
        return "ONE";
      case Kind::exactly:
        return "EXACTLY";
      case Kind::one_or_more:
        return "ONE_OR_MORE";
      case Kind::zero_or_more:
        break;
    }
    return "ZERO_OR_MORE";
  }

  friend constexpr bool operator==(const Quantifier&, const Quantifier&) = default;

 private:
  Kind kind_ = Kind::one;
  std::int64_t n_ = 0;
};

}  // namespace pyvorlan
