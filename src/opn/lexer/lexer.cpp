/*
 * Turns UTF-8 text into a flat token list, where each token holds a 1-based line, a 0-based column
 * counted in decoded characters, a kind, and a 32-bit value. That value is an integer literal's
 * value or an index into the list's string table. A Scanner decodes characters and tracks the
 * position. The Lexer skips blanks, byte-order marks and // comments, picks a reader by the next
 * character, stops at the first error, and closes a finished list with Eof. The helpers at the end
 * name kinds and render tokens for debugging.
 */
#include "opn/lexer/lexer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "util/message.hpp"
#include "util/utf8.hpp"

namespace pyvorlan::opn {

namespace {

// tok_name indexes this by the numeric value of a Tok, so entry i is the name shown for the kind
// whose value is i.
constexpr std::array<std::string_view, kTokKinds> kTokNames = {
    "Plus",     "Minus",    "Caret",    "Mult",         "Amp",     "LParen",   "RParen", "LCurly",
    "RCurly",   "LSquare",  "RSquare",  "LAngle",       "RAngle",  "Colon",    "Comma",  "Question",
    "VBar",     "Excl",     "Tilda",    "DoublePeriod", "Dot",     "Assign",   "Arrow",  "Hash",
    "At",       "Int",      "Str",      "FragmentId",   "KwAttr",  "KwVal",    "KwAux",  "KwSkip",
    "KwFill",   "KwPrefix", "KwSuffix", "KwAvp",        "KwRec",   "KwConcat", "KwJoin", "KwLt",
    "KwRt",     "KwAv",     "KwBw",     "KwRow",        "KwCol",   "KwSr",     "KwSc",   "KwSt",
    "KwNcl",    "KwCl",     "KwStr",    "KwExt",        "KwBlank", "KwNorm",   "KwAnch", "KwSplit",
    "KwSubstr", "KwRepl",   "KwUc",     "KwLc",         "KwTrim",  "KwR",      "KwC",    "KwP",
    "Eof",
};

struct Keyword {
  std::string_view spelling;  // upper case
  Tok kind;
};

// read_keyword searches this in order after upper-casing a word; every spelling is ASCII letters
// only and at most kLongestKeyword long.
constexpr Keyword kKeywords[] = {
    {"R", Tok::KwR},           {"C", Tok::KwC},           {"P", Tok::KwP},
    {"LT", Tok::KwLt},         {"RT", Tok::KwRt},         {"AV", Tok::KwAv},
    {"BW", Tok::KwBw},         {"SR", Tok::KwSr},         {"SC", Tok::KwSc},
    {"ST", Tok::KwSt},         {"CL", Tok::KwCl},         {"UC", Tok::KwUc},
    {"LC", Tok::KwLc},         {"VAL", Tok::KwVal},       {"AUX", Tok::KwAux},
    {"AVP", Tok::KwAvp},       {"REC", Tok::KwRec},       {"ROW", Tok::KwRow},
    {"COL", Tok::KwCol},       {"NCL", Tok::KwNcl},       {"STR", Tok::KwStr},
    {"EXT", Tok::KwExt},       {"ATTR", Tok::KwAttr},     {"SKIP", Tok::KwSkip},
    {"FILL", Tok::KwFill},     {"JOIN", Tok::KwJoin},     {"NORM", Tok::KwNorm},
    {"ANCH", Tok::KwAnch},     {"REPL", Tok::KwRepl},     {"TRIM", Tok::KwTrim},
    {"BLANK", Tok::KwBlank},   {"SPLIT", Tok::KwSplit},   {"PREFIX", Tok::KwPrefix},
    {"SUFFIX", Tok::KwSuffix}, {"CONCAT", Tok::KwConcat}, {"SUBSTR", Tok::KwSubstr},
};

// Any longer word cannot be a keyword, which lets read_keyword upper-case into a fixed buffer of
// this size and skip the table for longer words.
constexpr std::size_t kLongestKeyword = 6;

constexpr bool is_ascii_letter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}

constexpr char32_t kBom = 0xFEFF;
constexpr char32_t kLeftDoubleQuote = 0x201C;
constexpr char32_t kRightDoubleQuote = 0x201D;
constexpr char32_t kDoublePrime = 0x2033;
// Above every Unicode code point, so peek can return it at the end without passing any of the
// character tests.
constexpr char32_t kNone = 0xFFFFFFFF;  // past the end of the text

// Eof doubles as the no-match result, since no character yields Eof here. '-' and '.' are left out
// because they can start two-character tokens, and '_' yields the SKIP keyword kind.
Tok single_char_kind(char32_t c) {
  switch (c) {
    case '+':
      return Tok::Plus;
    case '^':
      return Tok::Caret;
    case '*':
      return Tok::Mult;
    case '&':
      return Tok::Amp;
    case '(':
      return Tok::LParen;
    case ')':
      return Tok::RParen;
    case '{':
      return Tok::LCurly;
    case '}':
      return Tok::RCurly;
    case '[':
      return Tok::LSquare;
    case ']':
      return Tok::RSquare;
    case '<':
      return Tok::LAngle;
    case '>':
      return Tok::RAngle;
    case ':':
      return Tok::Colon;
    case ',':
      return Tok::Comma;
    case '?':
      return Tok::Question;
    case '|':
      return Tok::VBar;
    case '!':
      return Tok::Excl;
    case '~':
      return Tok::Tilda;
    case '=':
      return Tok::Assign;
    case '#':
      return Tok::Hash;
    case '@':
      return Tok::At;
    case '_':
      return Tok::KwSkip;
    default:
      return Tok::Eof;  // not a single-character token
  }
}

// Reads the text one character at a time and keeps the position of the
// next character.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  std::size_t offset() const { return pos_; }
  std::int64_t line() const { return line_; }
  std::int64_t col() const { return col_; }

  // Decodes from a copy of the position, so nothing moves.
  char32_t peek() const {
    if (at_end()) return kNone;
    std::size_t p = pos_;
    return utf8::next(text_, p);
  }
  // The character after the next one.
  char32_t peek_second() const {
    // Returns kNone when the text ends after a single character.
    if (at_end()) return kNone;
    std::size_t p = pos_;
    utf8::next(text_, p);
    if (p >= text_.size()) return kNone;
    return utf8::next(text_, p);
  }
  // Callers call this only when not at the end. Only '\n' starts a new line; '\r' counts as a
  // column, so a CRLF ending still gives one line break.
  char32_t advance() {
    const char32_t c = utf8::next(text_, pos_);
    if (c == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    return c;
  }
  // Offsets are in bytes, as returned by offset().
  std::string_view slice(std::size_t from, std::size_t to) const {
    return text_.substr(from, to - from);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::int64_t line_ = 1;
  std::int64_t col_ = 0;
};

// Token positions are 32-bit (token.hpp): a text of at most this many bytes
// has fewer than 2^32 lines, even if every byte ends one. A longer text
// would need dozens of GiB for its tokens anyway.
constexpr std::size_t kMaxTextBytes = std::numeric_limits<std::uint32_t>::max() - 1;

class Lexer {
 public:
  explicit Lexer(std::string_view text) : in_(text), text_size_(text.size()) {}

  // A too-long text is refused before any reading, at position 1:0.
  OpnResult<TokenList> run() {
    if (text_size_ > kMaxTextBytes) {
      return std::unexpected(OpnErr::at(message("text too long: ", text_size_, " bytes, at most ",
                                                kMaxTextBytes, " are accepted"),
                                        1, 0));
    }
    // Tokens are rarely shorter than a few characters with their
    // separators; reserving a share of the text's length spares most of the
    // regrowth of a long token list.
    out_.tokens.reserve(1 + text_size_ / 8);
    for (;;) {
      skip_separators_and_comments();
      if (in_.at_end()) break;
      if (auto failed = read_token(); failed) return std::unexpected(std::move(*failed));
    }
    // Eof takes the position after the last character, past any trailing blanks and comments.
    push(Tok::Eof, in_.line(), in_.col());
    return std::move(out_);
  }

 private:
  // value stays 0 for kinds with no payload.
  void push(Tok kind, std::int64_t line, std::int64_t col, std::uint32_t value = 0) {
    make_room_for_one_more(out_.tokens);
    // Below 2^32 for a text of at most kMaxTextBytes.
    out_.tokens.push_back(
        Token{static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(col), value, kind});
  }

  // A full list grows to what the whole text holds at the density read so
  // far, an eighth more, rather than doubling until it fits: a long text
  // then regrows its lists once or twice, not every time it has read as
  // many tokens again, and each regrowth copies the list into memory the
  // system must first hand over. It still grows by half at least, so a text
  // whose density rises steeply costs no more than with doubling.
  template <class List>
  void make_room_for_one_more(List& list) {
    if (list.size() < list.capacity()) return;
    // read is at least 1, so the projection never divides by zero. Example: a full list of 1000
    // tokens after 10000 of 100000 bytes projects 1000 × 10 × 1.125 = 11250. That is below most
    // (100002) and above at_least (1501), so 11250 slots are reserved.
    const std::size_t read = std::max<std::size_t>(in_.offset(), 1);
    const double projected = static_cast<double>(list.size()) *
                             (static_cast<double>(text_size_) / static_cast<double>(read)) * 1.125;
    // Every token takes a character of the text, but for the closing Eof.
    const auto most = static_cast<double>(text_size_ + 2);
    const std::size_t at_least = list.size() + list.size() / 2 + 1;
    list.reserve(std::max(static_cast<std::size_t>(std::min(projected, most)), at_least));
  }

  // The token's value is the index the string is about to occupy, taken before the string is
  // appended. The count check keeps that index within 32 bits.
  std::optional<OpnErr> push_text(Tok kind, std::int64_t line, std::int64_t col, String text) {
    if (out_.texts.size() >= std::numeric_limits<std::uint32_t>::max()) {
      return OpnErr::at(String("too many string literals and fragment ids in one text"), line, col);
    }
    push(kind, line, col, static_cast<std::uint32_t>(out_.texts.size()));
    make_room_for_one_more(out_.texts);
    out_.texts.push_back(std::move(text));
    return std::nullopt;
  }

  // A lone '/' is left unread, so read_token reports it as unrecognised. A comment stops before
  // its line break, which the next pass skips as blank.
  void skip_separators_and_comments() {
    while (!in_.at_end()) {
      const char32_t c = in_.peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == kBom) {
        in_.advance();
      } else if (c == '/' && in_.peek_second() == '/') {
        while (!in_.at_end() && in_.peek() != '\n' && in_.peek() != '\r') in_.advance();
      } else {
        return;
      }
    }
  }

  static OpnErr unrecognised(std::string_view what, std::int64_t line, std::int64_t col) {
    return OpnErr::at(message("token recognition error at: '", what, "'"), line, col);
  }

  // Characters that are not single-character tokens, '-', '.', a quote, '$', a digit or an ASCII
  // letter are consumed whole and reported with all their UTF-8 bytes in the message.
  std::optional<OpnErr> read_token() {
    const std::int64_t line = in_.line();
    const std::int64_t col = in_.col();
    const std::size_t start = in_.offset();
    const char32_t c = in_.peek();

    if (const Tok kind = single_char_kind(c); kind != Tok::Eof) {
      in_.advance();
      push(kind, line, col);
      return std::nullopt;
    }
    switch (c) {
      case '-':
        in_.advance();
        if (in_.peek() == '>') {
          in_.advance();
          push(Tok::Arrow, line, col);
        } else {
          push(Tok::Minus, line, col);
        }
        return std::nullopt;
      case '.':
        in_.advance();
        if (in_.peek() == '.') {
          in_.advance();
          push(Tok::DoublePeriod, line, col);
        } else {
          push(Tok::Dot, line, col);
        }
        return std::nullopt;
      case '\'':
      case '"':
        return read_straight_string(line, col);
      case kLeftDoubleQuote:
        return read_typographic_string(line, col);
      case '$':
        return read_fragment_id(line, col);
      default:
        break;
    }
    if (is_ascii_digit(c)) return read_integer(line, col);
    if (is_ascii_letter(c)) return read_keyword(line, col);
    in_.advance();
    return unrecognised(in_.slice(start, in_.offset()), line, col);
  }

  // No sign is read here; a leading '-' is a separate Minus token. Example: "2147483648" passes
  // the limit on its last digit and fails. "99999999999" saturates at 2147483648 after its tenth
  // digit and stays there, since each further step lands above the limit again.
  std::optional<OpnErr> read_integer(std::int64_t line, std::int64_t col) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    const std::size_t start = in_.offset();
    // Saturates just past the limit, so that any run of digits is reported
    // as out of range instead of overflowing.
    std::int64_t value = 0;
    while (is_ascii_digit(in_.peek())) {
      const char32_t digit = in_.advance();
      value = value * 10 + (digit - '0');
      if (value > kMax) value = kMax + 1;
    }
    if (value > kMax) {
      return OpnErr::at(
          message("Invalid integer literal ", in_.slice(start, in_.offset()), ": out of int range"),
          line, col);
    }
    push(Tok::Int, line, col, static_cast<std::uint32_t>(value));
    return std::nullopt;
  }

  // The whole run of ASCII letters is one word, so "ROWS" is unrecognised rather than ROW followed
  // by S, while "R1" gives KwR then Int. Matching is case-insensitive: "row" yields KwRow.
  std::optional<OpnErr> read_keyword(std::int64_t line, std::int64_t col) {
    const std::size_t start = in_.offset();
    while (is_ascii_letter(in_.peek())) in_.advance();
    const std::string_view word = in_.slice(start, in_.offset());
    if (word.size() <= kLongestKeyword) {
      char upper[kLongestKeyword];
      for (std::size_t i = 0; i < word.size(); ++i) {
        const char ch = word[i];
        upper[i] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
      }
      // The key views the stack buffer and is compared only while the buffer lives.
      const std::string_view key(upper, word.size());
      for (const Keyword& keyword : kKeywords) {
        if (keyword.spelling == key) {
          push(keyword.kind, line, col);
          return std::nullopt;
        }
      }
    }
    return unrecognised(word, line, col);
  }

  // The stored text leaves out the '$'. The id must start with an ASCII letter and may continue
  // with letters, digits and '_'. "$1" or a bare "$" is reported at the '$'.
  std::optional<OpnErr> read_fragment_id(std::int64_t line, std::int64_t col) {
    in_.advance();  // "$"
    if (!is_ascii_letter(in_.peek())) return unrecognised("$", line, col);
    const std::size_t start = in_.offset();
    while (is_ascii_letter(in_.peek()) || is_ascii_digit(in_.peek()) || in_.peek() == '_') {
      in_.advance();
    }
    return push_text(Tok::FragmentId, line, col, String(in_.slice(start, in_.offset())));
  }

  static OpnErr unclosed(std::int64_t line, std::int64_t col) {
    return OpnErr::at(message("unclosed string literal starting at ", line, ":", col), line, col);
  }

  // Either straight quote opens a string, and only the same quote closes it. A doubled quote
  // stands for one, so 'it''s' yields it's. A backtick before either quote kind keeps both in the
  // value without closing.
  std::optional<OpnErr> read_straight_string(std::int64_t line, std::int64_t col) {
    const char32_t quote = in_.advance();
    const std::size_t start = in_.offset();
    bool doubled = false;  // whether a doubled quote needs collapsing
    for (;;) {
      if (in_.at_end()) return unclosed(line, col);
      const char32_t c = in_.peek();
      if (c == '`') {
        const char32_t next = in_.peek_second();
        in_.advance();
        // A backtick shields the quote after it; both stay in the value.
        if (next == '\'' || next == '"') in_.advance();
      } else if (c == quote) {
        if (in_.peek_second() == quote) {
          in_.advance();
          in_.advance();
          doubled = true;
        } else {
          // The closing quote is left unread so that raw ends before it.
          break;
        }
      } else {
        in_.advance();
      }
    }
    const std::string_view raw = in_.slice(start, in_.offset());
    in_.advance();  // the closing quote
    String value;
    if (!doubled) {
      value.assign(raw);
    } else {
      // Collapsed after scanning, over the whole raw text, so a quote that a
      // backtick kept open also pairs with a quote after it.
      const char q = static_cast<char>(quote);
      value.reserve(raw.size());
      for (std::size_t i = 0; i < raw.size(); ++i) {
        value.push_back(raw[i]);
        if (raw[i] == q && i + 1 < raw.size() && raw[i + 1] == q) ++i;
      }
    }
    return push_text(Tok::Str, line, col, std::move(value));
  }

  // No escapes or doubling apply here. Any straight quote inside is literal, and either U+201D or
  // U+2033 closes the string.
  std::optional<OpnErr> read_typographic_string(std::int64_t line, std::int64_t col) {
    in_.advance();  // the opening quotation mark
    const std::size_t start = in_.offset();
    for (;;) {
      if (in_.at_end()) return unclosed(line, col);
      const char32_t c = in_.peek();
      if (c == kRightDoubleQuote || c == kDoublePrime) break;
      in_.advance();
    }
    String value(in_.slice(start, in_.offset()));
    // Consumes the closing mark, which is not part of the value.
    in_.advance();
    return push_text(Tok::Str, line, col, std::move(value));
  }

  // run moves out_ away, so each Lexer yields one list.
  Scanner in_;
  std::size_t text_size_;
  TokenList out_;
};

}  // namespace

std::string_view tok_name(Tok kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  // Any kind past the end of the name table shows as "?".
  return index < kTokNames.size() ? kTokNames[index] : std::string_view("?");
}

String quoted_debug(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  String out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = pos;
    const char32_t c = utf8::next(text, pos);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
          out += "\\u{";
          // For c below 0xA0, c >> 4 is at most 9, so the index stays inside kHex.
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else {
          out.append(text.substr(begin, pos - begin));
        }
    }
  }
  out.push_back('"');
  return out;
}

// Gives, for example, Int(42), Str("a\"b") or FragmentId("x"); other kinds show only their name.
String debug_text(const TokenList& list, const Token& token) {
  switch (token.kind) {
    case Tok::Int:
      return message("Int(", list.int_value(token), ")");
    case Tok::Str:
      return message("Str(", quoted_debug(list.text(token)), ")");
    case Tok::FragmentId:
      return message("FragmentId(", quoted_debug(list.text(token)), ")");
    default:
      return String(tok_name(token.kind));
  }
}

// A fresh Lexer per call, so calls share no state.
OpnResult<TokenList> tokenize(std::string_view text) {
  return Lexer(text).run();
}

}  // namespace pyvorlan::opn
