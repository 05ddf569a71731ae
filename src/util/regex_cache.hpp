// The one place patterns are compiled: a cache from the exact pattern text to
// its compiled, immutable RE2 expression, bounded in memory.
//
// A pattern is translated (see regex_dialect.hpp) and compiled on first use
// and shared by every later use on any thread; RE2 expressions are safe to
// search concurrently. A pattern that fails is not remembered, so every use
// of it fails again with the same message: "Invalid regex '<pattern>':
// <description>", where <pattern> is the text the caller passed (before
// translation).
//
// The cache is bounded by what its entries can come to hold, not by what
// they hold when compiled: RE2 fills a DFA state cache lazily during
// searches, up to the memory budget the expression was compiled with. Each
// entry is charged that budget plus what RE2 keeps beside it (regex_charge),
// and the least recently used entries leave once the charges pass the
// capacity. Eviction is invisible to results: an evicted expression lives on
// while a caller holds it, and the next use of its pattern compiles the same
// expression again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace re2 {
class RE2;
}

namespace pyvorlan {

// The most memory one compiled pattern may take; RE2 refuses to compile a
// pattern whose program would need more.
inline constexpr std::int64_t kMaxCompiledRegexBytes = 10 * 1024 * 1024;

// The memory budget a pattern with a small program is compiled with, and the
// budget per program instruction above it (up to kMaxCompiledRegexBytes).
// Which budget a pattern gets never changes what it matches, only how much
// DFA state RE2 may cache for it: a DFA that runs out of room resets or
// hands the search to RE2's NFA. A DFA needs room in proportion to its
// program to run at all (programs of 4,300, 7,500 and 10,800 instructions
// searched at full speed from 2, 4 and 6 MiB up, and several times slower
// below); a kibibyte per instruction gives it that with room to spare,
// while the many patterns with small programs stay cheap to keep.
inline constexpr std::int64_t kSmallRegexBudget = 1024 * 1024;
inline constexpr std::int64_t kRegexBudgetPerInstruction = 1024;

// The capacity of the process-wide cache behind cached_regex: room for
// about 20 patterns compiled with the full budget, or some 200 small ones.
inline constexpr std::size_t kRegexCacheCapacity = std::size_t{256} * 1024 * 1024;

using CompiledRegex = std::shared_ptr<const re2::RE2>;

// How a pattern is compiled: as given, or anchored for whole-text matching.
enum class RegexForm : char { plain = 'p', whole = 'w' };

// The bytes that holding `re` can come to take: the memory budget it was
// compiled with, which bounds its programs and every DFA state its searches
// can cache, plus what RE2 keeps beside that budget: the parsed pattern (a
// node per construct, and for a Unicode property one entry per code-point
// range, thousands of bytes each), copies of the pattern text and the RE2
// object itself.
std::size_t regex_charge(const re2::RE2& re);

// A cache of compiled patterns whose entries' charges never add up to more
// than its capacity. One mutex is held across lookup, compilation and
// insertion, so two threads asking for the same new pattern never both
// compile it.
class RegexCache {
 public:
  explicit RegexCache(std::size_t capacity);
  ~RegexCache();
  RegexCache(const RegexCache&) = delete;
  RegexCache& operator=(const RegexCache&) = delete;

  // The compiled form of `pattern` (the key, compared byte for byte, and the
  // text an error message quotes), made the most recently used entry. An
  // expression whose charge alone exceeds the capacity is returned but not
  // kept.
  Result<CompiledRegex> get(RegexForm form, std::string_view pattern);

  std::size_t capacity() const noexcept { return capacity_; }

  // What the cache holds now. None of these counts as a use.
  std::size_t entry_count() const;
  std::size_t charged_bytes() const;
  // The charge of the entry for `pattern` (regex_charge of its expression
  // plus the bytes of its key), or nothing when it is not cached.
  std::optional<std::size_t> charge_of(RegexForm form, std::string_view pattern) const;

 private:
  struct Entries;

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  UniqueRecord<Entries> entries_;
};

// The compiled form of `pattern` from the process-wide cache (the cache key,
// compared byte for byte, and the text an error message quotes).
Result<CompiledRegex> cached_regex(std::string_view pattern);

// The compiled form of "^(?:" pattern ")$", for whole-text matching; that
// anchored text is what an error message quotes. The user's pattern is
// translated on its own before the anchors are put around it, so that a
// free-spacing comment or a \Q running to the end of the pattern ends there
// instead of swallowing the anchors, and the anchoring group does not count
// against the nesting limit. These entries are kept apart from those of
// cached_regex: the same anchored text passed to cached_regex is read as a
// plain pattern, comments and all.
Result<CompiledRegex> cached_whole_regex(std::string_view pattern);

}  // namespace pyvorlan
