// The bounded cache of compiled patterns: which entries it keeps, what it
// charges for them, and that neither the budget a pattern is compiled with
// nor its eviction changes a result.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "util/memory.hpp"
#include "util/regex_cache.hpp"

namespace pyvorlan {
namespace {

bool matches(const CompiledRegex& re, std::string_view text) {
  return re->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                   re2::RE2::ANCHOR_BOTH, nullptr, 0);
}

// The charge of each pattern, read from a cache large enough to keep them
// all.
Vec<std::size_t> charges_of(const Vec<String>& patterns) {
  RegexCache probe(std::size_t{1} << 40);
  Vec<std::size_t> charges;
  for (const String& pattern : patterns) {
    EXPECT_TRUE(probe.get(RegexForm::plain, pattern));
    charges.push_back(probe.charge_of(RegexForm::plain, pattern).value_or(0));
  }
  return charges;
}

// Patterns of one shape, so that each is charged the same.
Vec<String> slot_patterns(int count) {
  Vec<String> patterns;
  for (int i = 0; i < count; ++i) patterns.push_back("slot" + String(1, char('A' + i)) + "\\d+");
  return patterns;
}

// Which of `patterns` the cache holds, as a string of their indices.
String cached_set(const RegexCache& cache, const Vec<String>& patterns) {
  String held;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (cache.charge_of(RegexForm::plain, patterns[i])) held += char('0' + i);
  }
  return held;
}

TEST(RegexCache, EvictsTheLeastRecentlyUsed) {
  const Vec<String> p = slot_patterns(4);
  const Vec<std::size_t> charges = charges_of(p);
  ASSERT_EQ(charges[0], charges[3]);
  // Room for three entries, not four.
  RegexCache cache(3 * charges[0] + charges[0] / 2);

  for (int i : {0, 1, 2}) ASSERT_TRUE(cache.get(RegexForm::plain, p[i]));
  EXPECT_EQ(cached_set(cache, p), "012");
  ASSERT_TRUE(cache.get(RegexForm::plain, p[0]));  // 0 is now the most recent
  ASSERT_TRUE(cache.get(RegexForm::plain, p[3]));
  EXPECT_EQ(cached_set(cache, p), "023");
  ASSERT_TRUE(cache.get(RegexForm::plain, p[1]));  // 2 is the oldest by now
  EXPECT_EQ(cached_set(cache, p), "013");
  EXPECT_EQ(cache.entry_count(), 3u);
  EXPECT_EQ(cache.charged_bytes(), 3 * charges[0]);
}

TEST(RegexCache, EvictedExpressionLivesWhileHeld) {
  const Vec<String> p = slot_patterns(2);
  RegexCache cache(charges_of(p)[0] * 3 / 2);  // room for one entry

  Result<CompiledRegex> held = cache.get(RegexForm::plain, p[0]);
  ASSERT_TRUE(held);
  const std::weak_ptr<const re2::RE2> watch = *held;
  ASSERT_TRUE(cache.get(RegexForm::plain, p[1]));
  EXPECT_FALSE(cache.charge_of(RegexForm::plain, p[0])) << "not evicted";

  // Still whole and usable while the caller holds it...
  EXPECT_TRUE(matches(*held, "slotA123"));
  EXPECT_FALSE(matches(*held, "slotB123"));
  // ...and freed once the caller lets go, since the cache no longer keeps it.
  held->reset();
  EXPECT_TRUE(watch.expired());

  // Asked again, the pattern is compiled again with the same meaning.
  Result<CompiledRegex> again = cache.get(RegexForm::plain, p[0]);
  ASSERT_TRUE(again);
  EXPECT_TRUE(matches(*again, "slotA123"));
  EXPECT_FALSE(matches(*again, "slotA"));
}

TEST(RegexCache, ChargesAddUpAndStayWithinCapacity) {
  const Vec<String> p = slot_patterns(12);
  const std::size_t one = charges_of(p)[0];
  RegexCache cache(5 * one);
  for (const String& pattern : p) {
    ASSERT_TRUE(cache.get(RegexForm::plain, pattern));
    ASSERT_TRUE(cache.get(RegexForm::whole, pattern));
    std::size_t total = 0;
    for (const String& q : p) {
      for (RegexForm form : {RegexForm::plain, RegexForm::whole}) {
        total += cache.charge_of(form, q).value_or(0);
      }
    }
    EXPECT_EQ(cache.charged_bytes(), total);
    EXPECT_LE(cache.charged_bytes(), cache.capacity());
  }
  // The last pattern in both forms is always kept.
  EXPECT_TRUE(cache.charge_of(RegexForm::plain, p.back()));
  EXPECT_TRUE(cache.charge_of(RegexForm::whole, p.back()));
}

TEST(RegexCache, ChargeIsTheBudgetPlusWhatRe2KeepsBesideIt) {
  RegexCache cache(std::size_t{1} << 40);
  struct Case {
    std::string_view pattern;
    std::int64_t budget;  // 0: one kibibyte per program instruction
  };
  const Case cases[] = {
      {"x", kSmallRegexBudget},
      {"\\s*;\\s*", kSmallRegexBudget},
      // A mid-sized program gets room for its DFA states.
      {"\\d{50}x", 0},
      // Too large for the small budget: compiled with the full one.
      {"\\pL{500}", kMaxCompiledRegexBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Result<CompiledRegex> re = cache.get(RegexForm::plain, c.pattern);
    ASSERT_TRUE(re) << re.error().text();
    const std::int64_t budget = (*re)->options().max_mem();
    if (c.budget != 0) {
      EXPECT_EQ(budget, c.budget);
    } else {
      EXPECT_GT(budget, kSmallRegexBudget);
      EXPECT_LT(budget, kMaxCompiledRegexBytes);
      EXPECT_EQ(budget, (*re)->ProgramSize() * kRegexBudgetPerInstruction);
    }
    const std::size_t charge = cache.charge_of(RegexForm::plain, c.pattern).value_or(0);
    EXPECT_EQ(charge, regex_charge(**re) + 1 + c.pattern.size());
    EXPECT_GT(charge, static_cast<std::size_t>(budget));
  }
}

TEST(RegexCache, PatternBeyondTheCapacityIsUsedButNotKept) {
  RegexCache cache(static_cast<std::size_t>(kSmallRegexBudget) / 2);
  const Result<CompiledRegex> first = cache.get(RegexForm::whole, "big\\d");
  const Result<CompiledRegex> second = cache.get(RegexForm::whole, "big\\d");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->get(), second->get()) << "compiled once, so it was kept";
  EXPECT_TRUE(matches(*second, "big7"));
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_EQ(cache.charged_bytes(), 0u);
}

TEST(RegexCache, FailingPatternIsNeverKept) {
  RegexCache cache(std::size_t{1} << 30);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Result<CompiledRegex> result = cache.get(RegexForm::plain, "(a");
    ASSERT_FALSE(result);
    EXPECT_EQ(std::string_view(result.error().text()), "Invalid regex '(a': missing ): (a");
  }
  // Too large even for the full budget: the small budget's refusal is not
  // the verdict, the full one's is, and it is not kept either.
  const Result<CompiledRegex> huge = cache.get(RegexForm::plain, "\\pL{600}");
  ASSERT_FALSE(huge);
  EXPECT_EQ(std::string_view(huge.error().text()),
            "Invalid regex '\\pL{600}': pattern too large - compile failed");
  EXPECT_EQ(cache.entry_count(), 0u);
}

// Texts over a small alphabet, so a pattern's DFA meets many states.
Vec<String> random_texts(int count, std::string_view alphabet, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Vec<String> texts;
  for (int i = 0; i < count; ++i) {
    String text;
    const std::size_t length = rng() % 200;
    for (std::size_t k = 0; k < length; ++k) {
      const std::size_t at = rng() % alphabet.size();
      // Keep multi-byte characters whole: step back to a lead byte.
      std::size_t start = at;
      while (start > 0 && (static_cast<unsigned char>(alphabet[start]) & 0xC0) == 0x80) --start;
      std::size_t end = start + 1;
      while (end < alphabet.size() && (static_cast<unsigned char>(alphabet[end]) & 0xC0) == 0x80)
        ++end;
      text += alphabet.substr(start, end - start);
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST(RegexCache, ResultsDoNotDependOnTheBudget) {
  // Each pattern as cached against the same pattern compiled with the full
  // budget. The first ones exhaust a small DFA budget on these texts, so
  // RE2 resets its DFA or falls back to its NFA; the answers must not change.
  const std::string_view patterns[] = {
      "(a|b)*a(a|b){12}",      "(?:a|b)*b(?:a|b){9}(a+)",      "\\b(\\pL+)\\s+(\\pL{3,9})\\b",
      "(?i)(é|ab)+;?\\d{1,3}", "^(?:(?:a|é)\\p{Nd}{2,6}|b+)$",
  };
  const Vec<String> texts = random_texts(3000, "aab b;1é2\u0663Aé\u3000", 7);
  RegexCache cache(std::size_t{1} << 30);
  for (std::string_view pattern : patterns) {
    SCOPED_TRACE(pattern);
    const Result<CompiledRegex> cached = cache.get(RegexForm::plain, pattern);
    ASSERT_TRUE(cached) << cached.error().text();
    re2::RE2::Options full;
    full.set_max_mem(kMaxCompiledRegexBytes);
    full.set_log_errors(false);
    const re2::RE2 reference((*cached)->pattern(), full);
    ASSERT_TRUE(reference.ok());
    int differences = 0;
    for (const String& text : texts) {
      const re2::StringPiece subject(text.data(), text.size());
      for (re2::RE2::Anchor anchor : {re2::RE2::UNANCHORED, re2::RE2::ANCHOR_BOTH}) {
        re2::StringPiece ours[3], theirs[3];
        const bool a = (*cached)->Match(subject, 0, text.size(), anchor, ours, 3);
        const bool b = reference.Match(subject, 0, text.size(), anchor, theirs, 3);
        bool same = a == b;
        for (int g = 0; same && a && g < 3; ++g) {
          same = ours[g].data() == theirs[g].data() && ours[g].size() == theirs[g].size();
        }
        if (!same && ++differences <= 3) ADD_FAILURE() << "differs on '" << text << "'";
      }
    }
    EXPECT_EQ(differences, 0);
  }
}

TEST(RegexCache, ConcurrentUseStaysRightAndWithinCapacity) {
  // Twelve patterns through a cache with room for three: threads keep
  // evicting each other's entries while they match with them.
  const Vec<String> p = slot_patterns(12);
  RegexCache cache(3 * charges_of(p)[0] + 1);
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t i = static_cast<std::size_t>(t * 5 + round) % p.size();
        const Result<CompiledRegex> re = cache.get(RegexForm::plain, p[i]);
        const String hit = "slot" + String(1, char('A' + i)) + "42";
        const String miss = "slot" + String(1, char('A' + (i + 1) % p.size())) + "42";
        if (!re || !matches(*re, hit) || matches(*re, miss)) wrong.fetch_add(1);
        if (cache.charged_bytes() > cache.capacity()) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(cache.entry_count(), 3u);
}

}  // namespace
}  // namespace pyvorlan
