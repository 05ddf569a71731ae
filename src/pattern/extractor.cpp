#include "pattern/extractor.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "util/case_mapping.hpp"
#include "util/message.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace pyvorlan {
namespace {

// The byte offset of character `index` of `text`, or text.size() when the
// text has no more characters; `from` is a character start before it, at
// character `from_index`.
std::size_t char_offset(std::string_view text, std::size_t from, std::int64_t from_index,
                        std::int64_t index) {
  std::size_t pos = from;
  for (std::int64_t i = from_index; i < index && pos < text.size(); ++i) {
    pos +=
        std::min(utf8::sequence_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
  }
  return pos;
}

SharedStr substring(std::string_view text, std::int64_t begin, std::int64_t end) {
  // Clamped, never failing: before the start counts as 0, past the end as
  // the length, and an end before the begin gives the empty text. Only the
  // characters up to the end are walked.
  const std::int64_t b = std::max<std::int64_t>(begin, 0);
  const std::int64_t e = std::max(end, b);
  const std::size_t start = char_offset(text, 0, 0, b);
  const std::size_t stop = char_offset(text, start, b, e);
  return SharedStr(text.substr(start, stop - start));
}

// Removes the characters up to U+0020 at both ends: the space and the C0
// controls, each a single byte that never occurs inside a multi-byte
// character. Other white space, such as a no-break space, is kept.
SharedStr trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return SharedStr(text.substr(begin, end - begin));
}

}  // namespace

Result<Extractor> Extractor::chain(Vec<Extractor> steps) {
  Chain made;
  std::uint32_t inner_depth = 0;
  for (const Extractor& step : steps) {
    ++made.total_steps;
    if (const Chain* inner = std::get_if<Chain>(&step.case_)) {
      inner_depth = std::max(inner_depth, inner->depth);
      made.total_steps += inner->total_steps;
      made.any_custom = made.any_custom || inner->any_custom;
    } else {
      made.any_custom = made.any_custom || std::holds_alternative<Custom>(step.case_);
    }
  }
  if (inner_depth >= kMaxNesting) {
    return fail(message("String extractor chains may nest at most ", kMaxNesting, " deep"));
  }
  if (made.total_steps > kMaxChainSteps) {
    return fail(message("A string extractor chain may hold at most ", kMaxChainSteps,
                        " steps in all, nested ones included"));
  }
  made.depth = inner_depth + 1;
  // Made mutable and held as const: only a Python object that is the sole
  // holder of a chain may empty its callables, to break a reference cycle.
  made.steps = make_shared_record<Vec<Extractor>>(std::move(steps));
  return Extractor(std::move(made));
}

bool Extractor::calls_host() const noexcept {
  if (const Chain* chain = std::get_if<Chain>(&case_)) return chain->any_custom;
  return std::holds_alternative<Custom>(case_);
}

Result<SharedStr> apply_extractor(const Extractor& extractor, std::string_view text) {
  return std::visit(
      [&](const auto& step) -> Result<SharedStr> {
        using Step = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<Step, Extractor::Verbatim>) {
          return SharedStr(text);
        } else if constexpr (std::is_same_v<Step, Extractor::Replaced>) {
          Result<String> replaced = replace_all(step.regex.view(), step.replacement.view(), text);
          if (!replaced) return fail(std::move(replaced.error()));
          return SharedStr(std::string_view(*replaced));
        } else if constexpr (std::is_same_v<Step, Extractor::WhitespaceNormalized>) {
          return SharedStr(std::string_view(norm_whitespace(text)));
        } else if constexpr (std::is_same_v<Step, Extractor::Trimmed>) {
          return trimmed(text);
        } else if constexpr (std::is_same_v<Step, Extractor::Substring>) {
          return substring(text, step.begin, step.end);
        } else if constexpr (std::is_same_v<Step, Extractor::UpperCase>) {
          return to_upper_case(text);
        } else if constexpr (std::is_same_v<Step, Extractor::LowerCase>) {
          return to_lower_case(text);
        } else if constexpr (std::is_same_v<Step, Extractor::Chain>) {
          // Each step reads the text the step before made; the recursion
          // is as deep as the chain nests, which its construction bounds.
          SharedStr current(text);
          for (const Extractor& inner : *step.steps) {
            Result<SharedStr> next = apply_extractor(inner, current.view());
            if (!next) return next;
            current = std::move(*next);
          }
          return current;
        } else {
          static_assert(std::is_same_v<Step, Extractor::Custom>);
          return call_extract(step.fn, text);
        }
      },
      extractor.get());
}

}  // namespace pyvorlan
