#include "util/regex.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstddef>

#include "util/memory.hpp"
#include "util/regex_cache.hpp"
#include "util/utf8.hpp"

namespace pyvorlan {
namespace {

re2::StringPiece piece(std::string_view text) noexcept {
  return re2::StringPiece(text.data(), text.size());
}

// Calls on_match(groups) for every match of `re` in `text`, left to right;
// groups[0] is the match and groups[1..count) its first groups. The search
// resumes where a match ended; an empty match that would begin where the
// previous match ended is skipped by moving on one whole character, so a
// pattern that can match empty still advances and never splits a UTF-8
// sequence.
template <class OnMatch>
void for_each_match(const re2::RE2& re, std::string_view text, re2::StringPiece* groups, int count,
                    OnMatch&& on_match) {
  const re2::StringPiece subject = piece(text);
  std::size_t pos = 0;
  std::size_t previous_end = std::string_view::npos;
  while (pos <= text.size()) {
    if (!re.Match(subject, pos, text.size(), re2::RE2::UNANCHORED, groups, count)) return;
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    if (start == end && start == previous_end) {
      if (pos >= text.size()) return;
      pos +=
          std::min(utf8::sequence_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
      continue;
    }
    on_match(groups);
    previous_end = end;
    pos = end;
  }
}

// A replacement rewritten once per call: literal runs, each followed by the
// group to insert after it (kNoGroup for none).
class Template {
 public:
  static constexpr int kNoGroup = -1;

  // `groups` is the number of capture groups of the pattern; a reference to
  // a group beyond it can never insert anything and is dropped here.
  Template(std::string_view replacement, int groups) {
    std::size_t i = 0;
    const std::size_t n = replacement.size();
    while (i < n) {
      const char c = replacement[i];
      if (c == '\\') {
        // The next byte is literal; continuation bytes of a multi-byte
        // character follow as ordinary literals. A trailing backslash is
        // dropped.
        if (i + 1 < n) literals_ += replacement[i + 1];
        i += 2;
        continue;
      }
      if (c == '$' && i + 1 < n && replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
        // All the digits, greedily; the value stops growing once it is
        // past the group count, so no number of digits can overflow it.
        std::size_t number = 0;
        const std::size_t limit = static_cast<std::size_t>(groups);
        for (++i; i < n && replacement[i] >= '0' && replacement[i] <= '9'; ++i) {
          if (number <= limit)
            number = number * 10 + static_cast<std::size_t>(replacement[i] - '0');
        }
        if (number <= limit) {
          parts_.push_back({literals_.size(), static_cast<int>(number)});
          max_group_ = std::max(max_group_, static_cast<int>(number));
        }
        continue;
      }
      literals_ += c;
      ++i;
    }
    parts_.push_back({literals_.size(), kNoGroup});
  }

  // The highest group the expansion needs.
  int max_group() const noexcept { return max_group_; }

  void expand(String& out, const re2::StringPiece* groups) const {
    std::size_t literal_start = 0;
    for (const Part& part : parts_) {
      out.append(literals_, literal_start, part.literal_end - literal_start);
      literal_start = part.literal_end;
      // A group that did not participate has no data and inserts nothing.
      if (part.group != kNoGroup && groups[part.group].data() != nullptr) {
        out.append(groups[part.group].data(), groups[part.group].size());
      }
    }
  }

 private:
  struct Part {
    std::size_t literal_end;  // end of the literal run in literals_
    int group;
  };

  String literals_;
  Vec<Part> parts_;
  int max_group_ = 0;
};

}  // namespace

Result<bool> full_match(std::string_view pattern, std::string_view text) {
  Result<CompiledRegex> re = cached_whole_regex(pattern);
  if (!re) return fail(std::move(re.error()));
  return (*re)->Match(piece(text), 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

Result<String> replace_all(std::string_view pattern, std::string_view replacement,
                           std::string_view text) {
  Result<CompiledRegex> re = cached_regex(pattern);
  if (!re) return fail(std::move(re.error()));
  const re2::RE2& compiled = **re;
  const Template rewrite(replacement, compiled.NumberOfCapturingGroups());
  Vec<re2::StringPiece> groups(static_cast<std::size_t>(rewrite.max_group()) + 1);
  String out;
  std::size_t copied = 0;  // text before this offset is already in `out`
  for_each_match(compiled, text, groups.data(), static_cast<int>(groups.size()),
                 [&](const re2::StringPiece* match) {
                   const std::size_t start =
                       static_cast<std::size_t>(match[0].data() - text.data());
                   if (out.empty()) out.reserve(text.size());
                   out.append(text.substr(copied, start - copied));
                   rewrite.expand(out, match);
                   copied = start + match[0].size();
                 });
  out.append(text.substr(copied));
  return out;
}

Result<Vec<std::string_view>> split_regex(std::string_view pattern, std::string_view text) {
  Result<CompiledRegex> re = cached_regex(pattern);
  if (!re) return fail(std::move(re.error()));
  Vec<std::string_view> pieces;
  std::size_t piece_start = 0;
  re2::StringPiece match;
  for_each_match(**re, text, &match, 1, [&](const re2::StringPiece* found) {
    const std::size_t start = static_cast<std::size_t>(found[0].data() - text.data());
    pieces.push_back(text.substr(piece_start, start - piece_start));
    piece_start = start + found[0].size();
  });
  pieces.push_back(text.substr(piece_start));
  return pieces;
}

}  // namespace pyvorlan
