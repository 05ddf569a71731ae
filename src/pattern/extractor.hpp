// Extractor: the string extractor of an atomic content spec, which cleans
// the text of every item the spec derives.
//
// An immutable tagged value; a chain shares its list of steps, and a copy
// shares a wrapped callable. Character counts and case mappings work on
// Unicode scalar values; the case mappings are the full default ones
// ("ß" becomes "SS", a final capital sigma becomes "ς").
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "pattern/host_callable.hpp"
#include "pattern/nesting.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

// The most steps one chain may hold in all, each nested chain counted as a
// step besides its own steps. Steps are shared, not copied, so a chain of
// itself twice over, repeated a few dozen times, is cheap to build but
// would take longer than any caller waits to apply, compare or print.
inline constexpr std::uint64_t kMaxChainSteps = std::uint64_t{1} << 20;

class Extractor {
 public:
  struct Verbatim {
    friend bool operator==(const Verbatim&, const Verbatim&) = default;
  };
  struct Replaced {
    SharedStr regex;
    SharedStr replacement;
    friend bool operator==(const Replaced&, const Replaced&) = default;
  };
  struct WhitespaceNormalized {
    friend bool operator==(const WhitespaceNormalized&, const WhitespaceNormalized&) = default;
  };
  struct Trimmed {
    friend bool operator==(const Trimmed&, const Trimmed&) = default;
  };
  // Characters [begin, end), clamped into the text.
  struct Substring {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    friend bool operator==(const Substring&, const Substring&) = default;
  };
  struct UpperCase {
    friend bool operator==(const UpperCase&, const UpperCase&) = default;
  };
  struct LowerCase {
    friend bool operator==(const LowerCase&, const LowerCase&) = default;
  };
  struct Chain {
    // Never null; possibly empty.
    std::shared_ptr<const Vec<Extractor>> steps;
    // Chains nested inside this one, itself included (bounded by kMaxNesting).
    std::uint32_t depth = 1;
    // The steps in all, nested ones included (bounded by kMaxChainSteps).
    std::uint64_t total_steps = 0;
    // Whether a custom step stands anywhere inside, found once when built.
    bool any_custom = false;
    friend bool operator==(const Chain& a, const Chain& b) {
      return a.steps == b.steps || *a.steps == *b.steps;
    }
  };
  struct Custom {
    SharedStr description;
    HostCallable fn;
    friend bool operator==(const Custom&, const Custom&) = default;
  };

  using Case = std::variant<Verbatim, Replaced, WhitespaceNormalized, Trimmed, Substring, UpperCase,
                            LowerCase, Chain, Custom>;

  // Verbatim; argument converters fill a default-made value in place.
  Extractor() = default;
  explicit Extractor(Case value) : case_(std::move(value)) {}

  // A chain of `steps`; fails when it would nest deeper than kMaxNesting or
  // hold more than kMaxChainSteps steps in all.
  static Result<Extractor> chain(Vec<Extractor> steps);

  const Case& get() const noexcept { return case_; }

  // True when this is a custom step or a chain holding one at any depth.
  bool calls_host() const noexcept;

  friend bool operator==(const Extractor&, const Extractor&) = default;

 private:
  Case case_;
};

// The text `extractor` makes of `text`; fails with the regex layer's message
// for a replacement regex that does not compile, or with what a custom step
// raised (a carried exception) or returned instead of a text.
Result<SharedStr> apply_extractor(const Extractor& extractor, std::string_view text);

}  // namespace pyvorlan
