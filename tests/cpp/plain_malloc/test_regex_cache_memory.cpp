// What the compiled-regex cache holds, measured. These tests run in a
// process whose malloc is the C library's, as in the extension: RE2 takes
// its memory there, so the C library's own accounting (mallinfo2) and the
// resident set show what the cache really keeps.
#include <gtest/gtest.h>
#include <malloc.h>
#include <re2/re2.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

#include "util/memory.hpp"
#include "util/regex.hpp"
#include "util/regex_cache.hpp"

namespace pyvorlan {
namespace {

// Bytes the C library's malloc has handed out and not had back. (ctest runs
// these tests with the per-thread cache of freed blocks off, so a freed
// block is not counted as in use.)
std::size_t malloc_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The resident set of this process, from /proc/self/status.
std::size_t resident_bytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  std::size_t kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtoull(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return kib * 1024;
}

String repeated(std::string_view piece, int times) {
  String out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

Vec<String> random_texts(int count, std::size_t length, std::string_view alphabet,
                         std::uint32_t seed) {
  std::mt19937 rng(seed);
  Vec<String> texts;
  for (int i = 0; i < count; ++i) {
    String text;
    for (std::size_t k = 0; k < length; ++k) text += alphabet[rng() % alphabet.size()];
    texts.push_back(std::move(text));
  }
  return texts;
}

struct Hungry {
  String pattern;
  std::string_view alphabet;  // the texts it is searched in (ASCII)
};

TEST(RegexCacheMemory, AnEntryNeverHoldsMoreThanItsCharge) {
  // Patterns that make RE2 hold much: DFAs with exponentially many states,
  // Unicode properties (thousands of bytes of ranges each, even where they
  // compile to nothing), long and case-folded literals, many groups, a
  // program that needs the full budget, a pattern that translation shrinks.
  const Hungry cases[] = {
      {"(a|b)*a(a|b){12}", "ab"},
      {"(?:a|b)*b(?:a|b){9}(a+)", "ab"},
      {"(\\w+)\\s+(\\d{1,4})", "ab 12;x"},
      {repeated("\\pL{0}", 200), "ab"},
      {repeated("[\\p{Lu}\\p{Mn}\\p{Nd}\\p{Pc}]", 20), "aB1_"},
      {"(?:\\pL|\\pN|\\pM|\\pS|\\pP)+;", "ab;1+"},
      {"(?i)" + repeated("k", 3000), "kK"},
      {repeated("a", 3000), "a"},
      {repeated("()", 500), "x"},
      {repeated("^", 500) + "a", "a"},
      {"\\d{50}x", "12x"},
      {"\\pL{500}", "ab"},
      {"(?x)a" + repeated(" # a long comment that translation drops\n", 200) + "b", "ab"},
  };
  for (const Hungry& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 40));
    const Vec<String> texts = random_texts(400, 300, c.alphabet, 11);
    RegexCache cache(std::size_t{1} << 40);
    const std::size_t before = malloc_in_use();
    const Result<CompiledRegex> re = cache.get(RegexForm::plain, c.pattern);
    ASSERT_TRUE(re) << re.error().text();
    // Every search kind, so that each DFA RE2 keeps (forward, longest
    // match, reverse) fills up.
    for (const String& text : texts) {
      const re2::StringPiece subject(text.data(), text.size());
      re2::StringPiece groups[3];
      (*re)->Match(subject, 0, text.size(), re2::RE2::UNANCHORED, groups, 3);
      (*re)->Match(subject, 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0);
      (*re)->Match(subject, 0, text.size(), re2::RE2::ANCHOR_START, groups, 1);
      (*re)->Match(subject, 0, text.size(), re2::RE2::ANCHOR_BOTH, nullptr, 0);
    }
    const std::size_t held = malloc_in_use() - before;
    const std::size_t charge = cache.charge_of(RegexForm::plain, c.pattern).value_or(0);
    EXPECT_LE(held, charge);
    RecordProperty("held_and_charge_" + std::to_string(&c - cases),
                   std::to_string(held) + " of " + std::to_string(charge));
  }
}

TEST(RegexCacheMemory, ResidentMemoryStaysBoundedOverThousandsOfPatterns) {
  // 3,000 distinct patterns, each used to split a few texts: each one's
  // DFAs grow by about 300 KiB, so kept for good they would take most of a
  // gibibyte. Through the bounded cache the process stays within the
  // cache's capacity (with room for the allocator's own slack).
  constexpr int kPatterns = 3000;
  constexpr std::size_t kSlack = std::size_t{64} * 1024 * 1024;
  const Vec<String> texts = random_texts(4, 4000, "ab", 3);
  const std::size_t start = resident_bytes();
  ASSERT_GT(start, 0u);
  std::size_t peak = start;
  for (int i = 0; i < kPatterns; ++i) {
    const String pattern = "(?:a|b)*a(?:a|b){10}(?:c|" + String(std::to_string(i).c_str()) + ")";
    for (const String& text : texts) {
      const Result<Vec<std::string_view>> pieces = split_regex(pattern, text);
      ASSERT_TRUE(pieces) << pieces.error().text();
      ASSERT_FALSE(pieces->empty());
    }
    if (i % 50 == 49) peak = std::max(peak, resident_bytes());
  }
  const std::size_t growth = peak - start;
  std::printf("resident set: %zu MiB at start, %zu MiB at peak (grew %zu MiB; capacity %zu MiB)\n",
              start >> 20, peak >> 20, growth >> 20, kRegexCacheCapacity >> 20);
  EXPECT_LT(growth, kRegexCacheCapacity + kSlack);
}

}  // namespace
}  // namespace pyvorlan
