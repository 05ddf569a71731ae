#include "util/regex_cache.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <list>
#include <utility>

#include "util/message.hpp"
#include "util/regex_dialect.hpp"

namespace pyvorlan {
namespace {

// What RE2 keeps beside an expression's memory budget, per unit (see
// regex_charge). Measured upper bounds, with a margin, on RE2 2022-06-01: a
// Unicode property such as \pL parses to about 5.5 KB of code-point ranges;
// other constructs take at most about 150 bytes of parsed form per byte of
// pattern text; RE2's own record, pattern copies and the cache's bookkeeping
// stay within a few kilobytes.
constexpr std::size_t kChargePerEntry = 16 * 1024;
constexpr std::size_t kChargePerPatternByte = 256;
constexpr std::size_t kChargePerProperty = 8 * 1024;
// Each program instruction is 8 bytes and its list head 2 more. RE2 counts
// them inside the budget, but a program that grows when RE2 flattens it can
// outgrow the budget, so they are charged again here (the reverse program
// is about the size of the forward one).
constexpr std::size_t kChargePerInstruction = 2 * (8 + 2);

// Every \p or \P in the pattern RE2 compiled, which includes the properties
// the dialect translation writes for \d, \s and \w. An escaped backslash
// followed by a "p" counts too; charging a little more is harmless.
std::size_t count_properties(std::string_view pattern) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] == '\\' && (pattern[i + 1] == 'p' || pattern[i + 1] == 'P')) ++count;
  }
  return count;
}

String anchored(std::string_view pattern) {
  String text;
  text.reserve(pattern.size() + 6);
  text += "^(?:";
  text += pattern;
  text += ")$";
  return text;
}

std::shared_ptr<re2::RE2> compile_with_budget(std::string_view translated, std::int64_t budget) {
  re2::RE2::Options options;
  options.set_log_errors(false);  // errors are reported to the caller, never printed
  options.set_max_mem(budget);
  return make_shared_record<re2::RE2>(re2::StringPiece(translated.data(), translated.size()),
                                      options);
}

// The budget a program of `instructions` gets (see kRegexBudgetPerInstruction).
std::int64_t budget_for(int instructions) {
  return std::clamp(static_cast<std::int64_t>(instructions) * kRegexBudgetPerInstruction,
                    kSmallRegexBudget, kMaxCompiledRegexBytes);
}

Result<CompiledRegex> compile(RegexForm form, std::string_view pattern) {
  Result<String> translated = translate_regex(pattern);
  auto invalid = [&](std::string_view description) {
    return fail(message("Invalid regex '",
                        form == RegexForm::whole ? anchored(pattern) : String(pattern),
                        "': ", description));
  };
  if (!translated) return invalid(translated.error().text());
  if (form == RegexForm::whole) *translated = anchored(*translated);

  // The program's size is known only once it is compiled: compile with the
  // small budget first, and again with the budget the program calls for when
  // that is larger. A pattern too large for the small budget is compiled
  // with the full one, whose verdict (and error message) is the dialect's.
  std::shared_ptr<re2::RE2> compiled = compile_with_budget(*translated, kSmallRegexBudget);
  std::int64_t budget = kSmallRegexBudget;
  if (compiled->ok()) {
    budget = budget_for(compiled->ProgramSize());
  } else if (compiled->error_code() == re2::RE2::ErrorPatternTooLarge) {
    budget = kMaxCompiledRegexBytes;
  }
  if (budget != kSmallRegexBudget) compiled = compile_with_budget(*translated, budget);
  // error() is libre2's own std::string: only read it, into our String.
  if (!compiled->ok()) return invalid(std::string_view(compiled->error()));
  return compiled;
}

// An entry's key: how the pattern is compiled, and the pattern text exactly
// as the caller gave it. A lookup builds one from the caller's view, so that
// finding a cached pattern allocates nothing: predicates test every cell of
// a table through here.
struct Key {
  RegexForm form;
  std::string_view pattern;
  friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
  std::size_t operator()(const Key& key) const noexcept {
    return std::hash<std::string_view>{}(key.pattern) ^ static_cast<std::size_t>(key.form);
  }
};

// What an entry's key is charged: the pattern's bytes and the form's one.
std::size_t key_charge(std::string_view pattern) {
  return pattern.size() + 1;
}

}  // namespace

std::size_t regex_charge(const re2::RE2& re) {
  const std::string& pattern = re.pattern();
  return static_cast<std::size_t>(re.options().max_mem()) + kChargePerEntry +
         kChargePerPatternByte * pattern.size() + kChargePerProperty * count_properties(pattern) +
         kChargePerInstruction * static_cast<std::size_t>(std::max(re.ProgramSize(), 0));
}

struct RegexCache::Entries {
  struct Entry {
    RegexForm form;
    String pattern;
    CompiledRegex regex;
    std::size_t charge;

    Key key() const noexcept { return Key{form, std::string_view(pattern)}; }
  };
  // Most recently used first. List nodes never move, so the index can keep
  // views of their patterns and iterators to them.
  using Recency = std::list<Entry, Allocator<Entry>>;

  Recency recency;
  HashMap<Key, Recency::iterator, KeyHash> index;
  std::size_t charged = 0;

  const Entry* find(const Key& key) const {
    const auto found = index.find(key);
    return found == index.end() ? nullptr : &*found->second;
  }

  // Moves the least recently used entry to `out`, whose owner releases it
  // once the mutex is unlocked.
  void evict_oldest(Recency& out) {
    const auto oldest = std::prev(recency.end());
    index.erase(oldest->key());
    charged -= oldest->charge;
    out.splice(out.end(), recency, oldest);
  }
};

RegexCache::RegexCache(std::size_t capacity)
    : capacity_(capacity), entries_(make_unique_record<Entries>()) {}

RegexCache::~RegexCache() = default;

Result<CompiledRegex> RegexCache::get(RegexForm form, std::string_view pattern) {
  // Declared before the lock, so evicted expressions are released (and
  // their memory freed, when no caller holds them) after it is unlocked.
  Entries::Recency evicted;
  // Held across lookup, compilation and insertion, so that two threads
  // asking for the same new pattern never both compile it.
  std::lock_guard<std::mutex> lock(mutex_);
  Entries& e = *entries_;
  if (const auto found = e.index.find(Key{form, pattern}); found != e.index.end()) {
    e.recency.splice(e.recency.begin(), e.recency, found->second);
    return found->second->regex;
  }
  Result<CompiledRegex> compiled = compile(form, pattern);
  if (!compiled) return compiled;
  const std::size_t charge = regex_charge(**compiled) + key_charge(pattern);
  // Keeping it would mean dropping every other entry and still holding more
  // than the capacity; such a pattern is compiled at each use instead.
  if (charge > capacity_) return compiled;
  while (e.charged + charge > capacity_) e.evict_oldest(evicted);
  e.index.reserve(e.index.size() + 1);  // so the insertion below cannot rehash
  e.recency.push_front(Entries::Entry{form, String(pattern), *compiled, charge});
  try {
    e.index.emplace(e.recency.front().key(), e.recency.begin());
  } catch (...) {
    e.recency.pop_front();
    throw;
  }
  e.charged += charge;
  return compiled;
}

std::size_t RegexCache::entry_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_->index.size();
}

std::size_t RegexCache::charged_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_->charged;
}

std::optional<std::size_t> RegexCache::charge_of(RegexForm form, std::string_view pattern) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Entries::Entry* entry = entries_->find(Key{form, pattern});
  if (entry == nullptr) return std::nullopt;
  return entry->charge;
}

namespace {

// Made on first use and deliberately never destroyed: worker threads may
// still be matching while the process exits, and nothing is gained by
// freeing the entries then.
RegexCache& process_cache() {
  static RegexCache* const instance = make_unique_record<RegexCache>(kRegexCacheCapacity).release();
  return *instance;
}

}  // namespace

Result<CompiledRegex> cached_regex(std::string_view pattern) {
  return process_cache().get(RegexForm::plain, pattern);
}

Result<CompiledRegex> cached_whole_regex(std::string_view pattern) {
  return process_cache().get(RegexForm::whole, pattern);
}

}  // namespace pyvorlan
