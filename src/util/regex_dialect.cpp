#include "util/regex_dialect.hpp"

#include <algorithm>
#include <cstddef>

#include "util/memory.hpp"
#include "util/message.hpp"
#include "util/utf8.hpp"

namespace pyvorlan {
namespace {

// Class items for the Unicode shorthands. They are written as items (not
// whole classes) so the same text serves inside a bracketed class the user
// wrote.
//
// \w: letters, marks, decimal digits, connector punctuation, letter numbers
// and the two joiners.
constexpr std::string_view kWordItems = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}\\p{Nl}\\x{200C}\\x{200D}";
// \s: Unicode White_Space.
constexpr std::string_view kSpaceItems =
    "\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}";
// \S: the exact complement of kSpaceItems, spelled out as ranges so that it
// also works inside a negated class, where "[^...]" is no longer available.
constexpr std::string_view kNonSpaceItems =
    "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{84}\\x{86}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
    "\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}"
    "\\x{3001}-\\x{10FFFF}";

// The characters free-spacing mode skips: Unicode White_Space, the same set
// as \s, so that what looks blank to the user is ignored.
constexpr bool is_pattern_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

constexpr bool is_ascii_letter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

constexpr bool is_hex_digit(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr bool is_shorthand(char c) noexcept {
  switch (c) {
    case 'd':
    case 'D':
    case 's':
    case 'S':
    case 'w':
    case 'W':
      return true;
    default:
      return false;
  }
}

String nesting_error() {
  return message("nesting too deep: groups, classes and repetitions may nest at most ",
                 kMaxRegexNesting, " levels");
}

class Translator {
 public:
  explicit Translator(std::string_view pattern) : p_(pattern) { out_.reserve(pattern.size() + 16); }

  Result<String> run() {
    while (i_ < p_.size()) {
      if (x_ && skip_free_space()) continue;
      Result<void> step;
      switch (p_[i_]) {
        case '\\':
          step = escape();
          break;
        case '[':
          step = char_class();
          break;
        case '(':
          step = open_group();
          break;
        case ')':
          step = close_group();
          break;
        case '|':
          out_ += '|';
          ++i_;
          last_ = -1;
          after_repeat_ = false;
          break;
        case '*':
        case '+':
          step = repeat(p_.substr(i_, 1), i_ + 1);
          break;
        case '?':
          if (after_repeat_) {
            // The non-greedy marker of the repetition just read, not a
            // repetition of its own.
            out_ += '?';
            ++i_;
            after_repeat_ = false;
          } else {
            step = repeat("?", i_ + 1);
          }
          break;
        case '{':
          step = brace();
          break;
        default:
          copy(char_length(i_));
          step = item(0);
          break;
      }
      if (!step) return fail(std::move(step.error()));
    }
    return std::move(out_);
  }

 private:
  // One open group: the free-spacing state to restore when it closes and
  // the height of the tallest item inside it so far.
  struct Frame {
    bool saved_x;
    int inner;
  };

  std::size_t char_length(std::size_t at) const noexcept {
    return std::min(utf8::sequence_length(static_cast<unsigned char>(p_[at])), p_.size() - at);
  }

  void copy(std::size_t length) {
    out_.append(p_.substr(i_, length));
    i_ += length;
  }

  // In free-spacing mode, skips one run of white space or one comment;
  // false when the next character is neither.
  bool skip_free_space() {
    if (p_[i_] == '#') {
      const std::size_t newline = p_.find('\n', i_);
      i_ = newline == std::string_view::npos ? p_.size() : newline + 1;
      return true;
    }
    std::size_t next = i_;
    if (!is_pattern_space(utf8::next(p_, next))) return false;
    i_ = next;
    return true;
  }

  // Records a finished item of the given height (0 for a character or an
  // assertion, 1 for a class, one more than its content for a group) in the
  // enclosing group; it is the item a following repetition applies to.
  Result<void> item(int height) {
    after_repeat_ = false;
    return record(height);
  }

  Result<void> record(int height) {
    if (height > kMaxRegexNesting) return fail(nesting_error());
    last_ = height;
    if (!frames_.empty()) frames_.back().inner = std::max(frames_.back().inner, height);
    return {};
  }

  // A repetition operator `op` (already normalised), ending at `next`.
  Result<void> repeat(std::string_view op, std::size_t next) {
    // RE2 rejects a repetition with nothing before it too; checking here
    // also covers a "(?x)" that the translation removed, which would
    // otherwise hand the operator to whatever preceded the flag group.
    if (last_ < 0) return fail(message("no argument for repetition operator: ", op));
    out_.append(op);
    i_ = next;
    Result<void> result = record(last_ + 1);
    after_repeat_ = true;
    return result;
  }

  // "{n}", "{n,}" or "{n,m}" is a repetition (free-spacing mode allows
  // white space inside); any other "{" is a literal, as in RE2.
  Result<void> brace() {
    String op = "{";
    std::size_t k = i_ + 1;
    auto skip_space = [&] {
      while (x_ && k < p_.size()) {
        std::size_t next = k;
        if (!is_pattern_space(utf8::next(p_, next))) break;
        k = next;
      }
    };
    auto digits = [&] {
      const std::size_t start = k;
      while (k < p_.size() && is_digit(p_[k])) op += p_[k++];
      return k > start;
    };
    skip_space();
    bool valid = digits();
    if (valid) {
      skip_space();
      if (k < p_.size() && p_[k] == ',') {
        op += p_[k++];
        skip_space();
        digits();
        skip_space();
      }
      valid = k < p_.size() && p_[k] == '}';
    }
    if (!valid) {
      copy(1);
      return item(0);
    }
    op += '}';
    return repeat(op, k + 1);
  }

  // Length of the escape sequence starting at `at` (a backslash) as RE2
  // reads it, so that its characters are never taken for syntax.
  std::size_t escape_length(std::size_t at) const noexcept {
    const std::size_t n = p_.size();
    if (at + 1 >= n) return n - at;
    const char c = p_[at + 1];
    if ((c == 'p' || c == 'P' || c == 'x') && at + 2 < n && p_[at + 2] == '{') {
      const std::size_t close = p_.find('}', at + 3);
      return close == std::string_view::npos ? n - at : close + 1 - at;
    }
    if (c == 'p' || c == 'P') return at + 2 < n ? 2 + char_length(at + 2) : 2;
    std::size_t k = at + 2;
    if (c == 'x') {
      while (k < n && k < at + 4 && is_hex_digit(p_[k])) ++k;
      return k - at;
    }
    if (c >= '0' && c <= '7') {
      while (k < n && k < at + 4 && p_[k] >= '0' && p_[k] <= '7') ++k;
      return k - at;
    }
    return 1 + char_length(at + 1);
  }

  Result<void> escape() {
    // Reported here rather than by RE2, since text placed after the pattern
    // would turn it into an escape.
    if (i_ + 1 >= p_.size()) return fail("trailing \\");
    switch (p_[i_ + 1]) {
      case 'd':
        out_ += "\\p{Nd}";
        break;
      case 'D':
        out_ += "\\P{Nd}";
        break;
      case 's':
        out_ += '[';
        out_ += kSpaceItems;
        out_ += ']';
        break;
      case 'S':
        out_ += "[^";
        out_ += kSpaceItems;
        out_ += ']';
        break;
      case 'w':
        out_ += '[';
        out_ += kWordItems;
        out_ += ']';
        break;
      case 'W':
        out_ += "[^";
        out_ += kWordItems;
        out_ += ']';
        break;
      case 'Q': {
        // Quoted text is copied as it is, white space included: RE2 reads
        // \Q...\E itself and ends it at the first "\E".
        // Quoting that runs to the end of the pattern is closed here, so
        // that it cannot swallow text placed after the pattern (the anchors
        // of a whole-text match).
        const std::size_t end = p_.find("\\E", i_ + 2);
        const bool closed = end != std::string_view::npos;
        const bool empty = (closed ? end : p_.size()) == i_ + 2;
        copy((closed ? end + 2 : p_.size()) - i_);
        if (!closed) out_ += "\\E";
        return empty ? Result<void>() : item(0);
      }
      default: {
        std::size_t next = i_ + 1;
        if (is_pattern_space(utf8::next(p_, next)) &&
            static_cast<unsigned char>(p_[i_ + 1]) >= 0x80) {
          // An escaped non-ASCII space (meant literally in free-spacing
          // mode): RE2 accepts only ASCII escapes, so write the character.
          ++i_;
          copy(next - i_);
        } else {
          copy(escape_length(i_));
        }
        return item(0);
      }
    }
    i_ += 2;
    return item(0);
  }

  std::size_t class_char_length(std::size_t at) const noexcept {
    return p_[at] == '\\' ? escape_length(at) : char_length(at);
  }

  // Appends a class character (a range end); the characters that are
  // syntax somewhere in a class are escaped, because the rewriting below may
  // move them to a place where they would be (a leading "]" or "^", a "-"
  // after an expanded shorthand).
  void append_class_char(String& body, std::size_t at, std::size_t length) const {
    if (length == 1 && (p_[at] == ']' || p_[at] == '^' || p_[at] == '-' || p_[at] == '[')) {
      body += '\\';
    }
    body.append(p_.substr(at, length));
  }

  // A bracketed class, read item by item the way RE2 reads it.
  Result<void> char_class() {
    const std::size_t n = p_.size();
    std::size_t k = i_ + 1;
    const bool negated = k < n && p_[k] == '^';
    if (negated) ++k;
    String body;
    bool has_nonword = false;
    bool first = true;  // a "]" right after the opening is a literal
    for (;;) {
      if (k >= n) return fail(message("missing ]: ", p_.substr(i_)));
      if (p_[k] == ']' && !first) break;
      first = false;
      if (p_[k] == '[' && k + 1 < n && p_[k + 1] == ':') {
        const std::size_t close = p_.find(":]", k + 2);
        if (close != std::string_view::npos) {
          body.append(p_.substr(k, close + 2 - k));  // [:alpha:] and the like
          k = close + 2;
          continue;
        }
      }
      if (p_[k] == '\\' && k + 1 < n) {
        bool handled = true;
        switch (p_[k + 1]) {
          case 'd':
            body += "\\p{Nd}";
            break;
          case 'D':
            body += "\\P{Nd}";
            break;
          case 's':
            body += kSpaceItems;
            break;
          case 'S':
            body += kNonSpaceItems;
            break;
          case 'w':
            body += kWordItems;
            break;
          case 'W':
            // \W is a union of properties; its complement has no class
            // spelling in RE2, so it is joined as an alternative below.
            has_nonword = true;
            break;
          default:
            handled = false;
            break;
        }
        if (handled) {
          k += 2;
          continue;
        }
        if (p_[k + 1] == 'p' || p_[k + 1] == 'P') {
          const std::size_t length = escape_length(k);
          body.append(p_.substr(k, length));
          k += length;
          continue;
        }
      }
      // A single character or a range.
      const std::size_t lo = k;
      k += class_char_length(k);
      if (k + 1 < n && p_[k] == '-' && p_[k + 1] != ']') {
        const std::size_t hi = k + 1;
        if (p_[hi] == '\\' && hi + 1 < n && is_shorthand(p_[hi + 1])) {
          return fail(message("bad character class range: ", p_.substr(lo, hi + 2 - lo)));
        }
        k = hi + class_char_length(hi);
        append_class_char(body, lo, hi - 1 - lo);
        body += '-';
        append_class_char(body, hi, k - hi);
      } else {
        append_class_char(body, lo, k - lo);
      }
    }
    const std::string_view source = p_.substr(i_, k + 1 - i_);
    i_ = k + 1;
    if (!has_nonword) {
      out_ += negated ? "[^" : "[";
      out_ += body;
      out_ += ']';
    } else if (body.empty()) {
      out_ += negated ? "[" : "[^";
      out_ += kWordItems;
      out_ += ']';
    } else if (!negated) {
      out_ += "(?:[";
      out_ += body;
      out_ += "]|[^";
      out_ += kWordItems;
      out_ += "])";
    } else {
      // "[^\Wx]" is "a word character other than x": a set difference,
      // which RE2 has no way to write.
      return fail(message("\\W cannot be combined with other items in a negated class: ", source));
    }
    return item(1);
  }

  Result<void> push_group() {
    if (frames_.size() >= static_cast<std::size_t>(kMaxRegexNesting)) {
      return fail(nesting_error());
    }
    frames_.push_back({x_, 0});
    last_ = -1;
    after_repeat_ = false;
    return {};
  }

  // Copies a group name and its closing ">" (or the rest of the pattern);
  // RE2 judges the name.
  void copy_name(std::size_t from) {
    const std::size_t close = p_.find('>', from);
    i_ = from;
    copy(close == std::string_view::npos ? p_.size() - from : close + 1 - from);
  }

  Result<void> open_group() {
    const std::size_t n = p_.size();
    std::size_t k = i_ + 1;
    if (k >= n || p_[k] != '?') {
      copy(1);
      return push_group();
    }
    ++k;
    if (k + 1 < n && p_[k] == 'P' && p_[k + 1] == '<') {
      out_ += "(?P<";
      copy_name(k + 2);
      return push_group();
    }
    if (k + 1 < n && p_[k] == '<' && p_[k + 1] != '=' && p_[k + 1] != '!') {
      out_ += "(?P<";  // the only spelling of a named group RE2 knows
      copy_name(k + 1);
      return push_group();
    }
    std::size_t end = k;
    while (end < n && (is_ascii_letter(p_[end]) || p_[end] == '-')) ++end;
    if (end < n && (p_[end] == ')' || p_[end] == ':')) return flag_group(k, end);
    // Look-around, "(?P=name)" and the like: RE2 rejects them.
    out_ += "(?";
    i_ = k;
    return push_group();
  }

  // "(?flags)" or "(?flags:", with the flags in [begin, end). RE2 has no
  // x flag: it is taken out and applied here.
  Result<void> flag_group(std::size_t begin, std::size_t end) {
    bool x = x_;
    bool negate = false;
    std::size_t negated_count = 0;
    String on, off;
    for (std::size_t k = begin; k < end; ++k) {
      const char c = p_[k];
      if (c == '-') {
        // A second "-" stays in for RE2 to reject.
        if (negate) off += c;
        negate = true;
        continue;
      }
      if (negate) ++negated_count;
      if (c == 'x') {
        x = !negate;
      } else {
        (negate ? off : on) += c;
      }
    }
    String flags = std::move(on);
    // Keep a "-" that had nothing after it ("(?i-)") so RE2 still rejects
    // it, but drop one that only preceded the x.
    if (negate && (!off.empty() || negated_count == 0)) {
      flags += '-';
      flags += off;
    }
    const bool scoped = p_[end] == ':';
    i_ = end + 1;
    if (scoped) {
      out_ += "(?";
      out_ += flags;
      out_ += ':';
      if (Result<void> pushed = push_group(); !pushed) return pushed;
    } else {
      if (!flags.empty() || begin == end) {
        out_ += "(?";
        out_ += flags;
        out_ += ')';
      }
      last_ = -1;
      after_repeat_ = false;
    }
    // The flags hold to the end of the group they open or are in.
    x_ = x;
    return {};
  }

  Result<void> close_group() {
    out_ += ')';
    ++i_;
    if (frames_.empty()) return {};  // RE2 reports the unmatched ")"
    const Frame frame = frames_.back();
    frames_.pop_back();
    x_ = frame.saved_x;
    return item(frame.inner + 1);
  }

  std::string_view p_;
  std::size_t i_ = 0;
  String out_;
  Vec<Frame> frames_;
  bool x_ = false;
  // Height of the item a repetition would apply to; -1 when there is none
  // (at the start of a group or an alternative, after a flag group).
  int last_ = -1;
  // The previous token was a repetition, so a "?" makes it non-greedy.
  bool after_repeat_ = false;
};

}  // namespace

Result<String> translate_regex(std::string_view pattern) {
  return Translator(pattern).run();
}

}  // namespace pyvorlan
