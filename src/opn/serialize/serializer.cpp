/*
 * Writes pattern records as OPN text that the lexer and parser read back into the same record. A
 * single Writer appends to one string. Each member handles one construct and calls the others for
 * the parts nested in it: table, subtables and rows, subrows, cells, content, atomic specs,
 * actions, providers and filters. A failing member stores its error through failed() and returns
 * false, and every caller stops at the first false. Each public entry point runs a fresh Writer
 * through write_with and returns the text or that error. Custom cases, conflicting REC parameters,
 * out-of-range integers, unquotable texts and texts over the size limit fail rather than write
 * text that would read back differently.
 */
#include "opn/serialize/serializer.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/blank.hpp"
#include "util/message.hpp"

namespace pyvorlan {
namespace {

// The largest integer literal the lexer reads; every number written as a
// literal must lie in 0 to this.
constexpr std::int64_t kMaxLiteral = 2147483647;

// Patterns share their children, so a few small lists can stand for more
// cells than memory holds as text. Writing stops with an error past this.
constexpr std::size_t kMaxTextBytes = std::size_t{1} << 30;

// The typographic quotes the lexer reads as a literal without escapes.
constexpr std::string_view kLeftDoubleQuote = "\xE2\x80\x9C";   // U+201C
constexpr std::string_view kRightDoubleQuote = "\xE2\x80\x9D";  // U+201D
constexpr std::string_view kDoublePrime = "\xE2\x80\xB3";       // U+2033

// Whether `text` reads back unchanged between two `quote` characters with
// each `quote` inside doubled. The lexer keeps a backtick together with a
// quote character right after it, so a backtick before a quote of the
// literal's own kind, or at the very end (before the closing quote), would
// take that quote into the text.
bool straight_quotable(std::string_view text, char quote) {
  // Example with quote '\'': "a`b" passes, "a`'b" fails (backtick before a quote) and "ab`" fails
  // (backtick at the end).
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`' && (i + 1 == text.size() || text[i + 1] == quote)) return false;
  }
  return true;
}

// A text for messages: between double quotes, with a backslash before a
// double quote or a backslash and control characters as \u{..}.
String debug_quoted(std::string_view text) {
  // Indexed by one nibble at a time to spell a control byte in lower-case hex.
  static constexpr char kHex[] = "0123456789abcdef";
  String out = "\"";
  for (const char ch : text) {
    // The cast keeps bytes of 0x80 and above out of the control test, so multi-byte UTF-8 passes
    // through unchanged.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u{";
      if (c >= 0x10) out += kHex[c >> 4];
      out += kHex[c & 0xF];
      out += '}';
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

// Example: the texts a and b" give ["a", "b\""].
String debug_list(const Vec<SharedStr>& texts) {
  String out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(texts[i].view());
  }
  out += ']';
  return out;
}

// The case name and fields of a transformation the language has no
// setting for.
String debug_transformation(const Transformation& transformation) {
  // Formats each alternative as its case name with its fields, for example Reorder { order: ["b",
  // "a"] }. Texts go through debug_quoted, so quotes and control bytes stay visible in the
  // message.
  return std::visit(
      [](const auto& t) -> String {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Transformation::FieldSplit>) {
          return message("FieldSplit { attribute: ", debug_quoted(t.attribute.view()),
                         ", delimiter: ", debug_quoted(t.delimiter.view()),
                         ", part_attribute_names: ", debug_list(t.part_attribute_names), " }");
        } else if constexpr (std::is_same_v<T, Transformation::Reorder>) {
          return message("Reorder { order: ", debug_list(t.order), " }");
        } else if constexpr (std::is_same_v<T, Transformation::Anchor>) {
          return message("Anchor { position: ", t.position, " }");
        } else if constexpr (std::is_same_v<T, Transformation::Whitespace>) {
          return String("Whitespace");
        } else {
          return message("DelimitedSplit { delimiter: ", debug_quoted(t.delimiter.view()), " }");
        }
      },
      transformation.get());
}

// A tag is stored with the "#" it has in the text; the text writes the "#"
// itself, before the quoted rest.
std::string_view tag_body(std::string_view tag) {
  // Only one leading "#" is removed: "#x" gives "x", "##x" gives "#x", and "x" is unchanged.
  if (!tag.empty() && tag.front() == '#') tag.remove_prefix(1);
  return tag;
}

// Whether the extractor writes any text: verbatim steps write none, and
// are left out of a chain's text ("TRIM." would not read back).
bool writes_text(const Extractor& extractor) {
  // A chain writes text if any of its steps does, checked recursively through nested chains. A
  // chain made only of verbatim steps counts as writing nothing, so atomic() leaves out its " = ".
  if (std::holds_alternative<Extractor::Verbatim>(extractor.get())) return false;
  if (const auto* chain = std::get_if<Extractor::Chain>(&extractor.get())) {
    return std::ranges::any_of(*chain->steps, [](const Extractor& s) { return writes_text(s); });
  }
  return true;
}

// The filter terms a provider may begin with when its filter is not in
// parentheses: the spatial constraints. Any other single term is written
// in parentheses, or it would not read back (a bare double-quoted regex
// would be taken for a context literal).
bool is_spatial(FilterTerm::Kind kind) {
  using K = FilterTerm::Kind;
  // The range kinds (col_range, col_absolute_range, row_absolute_range, pos_range) are not in this
  // list, so a bare range term is written in parentheses.
  switch (kind) {
    case K::left_of:
    case K::right_of:
    case K::above:
    case K::below:
    case K::same_subrow:
    case K::same_subcol:
    case K::same_subtable:
    case K::same_row:
    case K::same_col:
    case K::not_same_cell:
    case K::same_cell:
    case K::col_exact:
    case K::col_offset:
    case K::row_exact:
    case K::row_offset:
    case K::pos_exact:
    case K::pos_offset:
      return true;
    default:
      return false;
  }
}

// Appends to one text; the first failure is kept and every writer returns
// false from then on, up to the caller.
class Writer {
 public:
  // The text built so far; write_with moves it out when the top-level member succeeds.
  String out;
  // Set only through failed(); write_with reads it whenever a member returns false.
  std::optional<CoreErr> error;

  // Assigns the error rather than adding to it, and returns false so callers can write return
  // failed(...). Because every caller stops at the first false, the stored error is the first one.
  bool failed(CoreErr err) {
    error = std::move(err);
    return false;
  }

  // Checked after each quoted text, each chain step and each cell. The text can therefore pass the
  // limit by one append before the check stops it. The limit is 1073741824 bytes.
  bool within_limit() {
    if (out.size() <= kMaxTextBytes) return true;
    return failed(message("Cannot serialize pattern: its OPN text would be longer than ",
                          kMaxTextBytes, " bytes"));
  }

  // The quoting rule: between `quote` characters, each `quote` inside
  // doubled. A text that would not read back that way goes between
  // typographic quotes, which have no escapes at all.
  bool quoted(std::string_view text, char quote) {
    // Example with quote '\'': the text it's becomes 'it''s'. The text a`' cannot be
    // straight-quoted and becomes a typographic literal instead.
    if (straight_quotable(text, quote)) {
      out += quote;
      for (const char ch : text) {
        if (ch == quote) out += quote;
        out += ch;
      }
      out += quote;
    } else if (text.find(kRightDoubleQuote) == std::string_view::npos &&
               text.find(kDoublePrime) == std::string_view::npos) {
      // The typographic literal has no escapes, so a text holding either of the two marks tested
      // above cannot go this way and fails.
      out += kLeftDoubleQuote;
      out += text;
      out += kRightDoubleQuote;
    } else {
      return failed(message("Cannot serialize text: ", debug_quoted(text)));
    }
    // Quoted texts carry arbitrary stored text, so each one is followed by a size check.
    return within_limit();
  }

  // An integer literal: the lexer reads only 0 to kMaxLiteral.
  bool literal(std::int64_t n) {
    // Example: -1 and 2147483648 both fail; 0 and 2147483647 are written as digits.
    if (n < 0 || n > kMaxLiteral) {
      return failed(message("Cannot serialize integer: ", n, " is outside 0 to ", kMaxLiteral));
    }
    out += message(n);
    return true;
  }

  // A signed offset: "+" or "-" and the literal of its size.
  bool offset(std::int64_t delta) {
    // Keeping delta within the symmetric range also makes the negation below safe from overflow.
    // Example: -3 gives "-3" and 0 gives "+0".
    if (delta < -kMaxLiteral || delta > kMaxLiteral) {
      return failed(message("Cannot serialize offset: ", delta, " is outside -", kMaxLiteral,
                            " to ", kMaxLiteral));
    }
    out += delta < 0 ? '-' : '+';
    out += message(delta < 0 ? -delta : delta);
    return true;
  }

  // The name of an EXT(...) reference; a blank one can never be bound.
  bool ext(std::string_view name) {
    // A blank name fails before anything is written. Otherwise the name is written single-quoted,
    // as in EXT('name').
    if (is_blank(name)) return failed(CoreErr("EXT binding name must not be blank"));
    out += "EXT(";
    if (!quoted(name, '\'')) return false;
    out += ')';
    return true;
  }

  bool quantifier(const Quantifier& q) {
    // A quantifier of one writes nothing. Exactly falls through to the braced count, for example
    // {3}, whose n must lie in the literal range.
    switch (q.kind()) {
      case Quantifier::Kind::one:
        return true;
      case Quantifier::Kind::zero_or_one:
        out += '?';
        return true;
      case Quantifier::Kind::zero_or_more:
        out += '*';
        return true;
      case Quantifier::Kind::one_or_more:
        out += '+';
        return true;
      case Quantifier::Kind::exactly:
        break;
    }
    out += '{';
    if (!literal(q.n())) return false;
    out += '}';
    return true;
  }

  // Regex tests are bare double-quoted literals, "~" marks a substring test, and a leading "!"
  // negates either one or BLANK.
  bool predicate(const CellPredicate& predicate) {
    using P = CellPredicate;
    return std::visit(
        [&](const auto& test) -> bool {
          using T = std::decay_t<decltype(test)>;
          if constexpr (std::is_same_v<T, P::Blank>) {
            out += "BLANK";
            return true;
          } else if constexpr (std::is_same_v<T, P::NotBlank>) {
            out += "!BLANK";
            return true;
          } else if constexpr (std::is_same_v<T, P::RegexMatched>) {
            return quoted(test.pattern.view(), '"');
          } else if constexpr (std::is_same_v<T, P::NotRegexMatched>) {
            out += '!';
            return quoted(test.pattern.view(), '"');
          } else if constexpr (std::is_same_v<T, P::Contains>) {
            out += '~';
            return quoted(test.substring.view(), '"');
          } else if constexpr (std::is_same_v<T, P::NotContains>) {
            out += "!~";
            return quoted(test.substring.view(), '"');
          } else if constexpr (std::is_same_v<T, P::External>) {
            return ext(test.name.view());
          } else {
            // Any alternative not matched above is reported with its description as having no OPN
            // form.
            return failed(
                message("Custom CellPredicate has no OPN analog: ", test.description.view()));
          }
        },
        predicate.get());
  }

  // Each step is written as its keyword. Verbatim writes nothing, which is why writes_text lets
  // chains and atomic() skip it.
  bool extractor(const Extractor& extractor) {
    using E = Extractor;
    return std::visit(
        [&](const auto& step) -> bool {
          using T = std::decay_t<decltype(step)>;
          if constexpr (std::is_same_v<T, E::Verbatim>) {
            return true;
          } else if constexpr (std::is_same_v<T, E::Replaced>) {
            out += "REPL(";
            if (!quoted(step.regex.view(), '"')) return false;
            out += ',';
            if (!quoted(step.replacement.view(), '"')) return false;
            out += ')';
            return true;
          } else if constexpr (std::is_same_v<T, E::WhitespaceNormalized>) {
            out += "NORM";
            return true;
          } else if constexpr (std::is_same_v<T, E::Trimmed>) {
            out += "TRIM";
            return true;
          } else if constexpr (std::is_same_v<T, E::Substring>) {
            // SUBSTR(begin, length); the subtraction is checked, since the
            // two bounds may be anywhere in 64 bits.
            out += "SUBSTR(";
            // Begin is written first, so a negative begin fails here before the length is
            // computed.
            if (!literal(step.begin)) return false;
            out += ',';
            std::int64_t length = 0;
            // The text stores begin and length, not end. Example: begin 2, end 5 gives
            // SUBSTR(2,3). When end is below begin the length is negative and literal() rejects
            // it. A difference beyond 64 bits is reported here with the same wording.
            if (__builtin_sub_overflow(step.end, step.begin, &length)) {
              return failed(message("Cannot serialize integer: ", step.end, " - ", step.begin,
                                    " is outside 0 to ", kMaxLiteral));
            }
            if (!literal(length)) return false;
            out += ')';
            return true;
          } else if constexpr (std::is_same_v<T, E::UpperCase>) {
            out += "UC";
            return true;
          } else if constexpr (std::is_same_v<T, E::LowerCase>) {
            out += "LC";
            return true;
          } else if constexpr (std::is_same_v<T, E::Chain>) {
            // Steps are joined by "." with non-writing steps skipped: Chain[TRIM, Verbatim, UC]
            // gives "TRIM.UC". Nested chains are written inline in the same dotted run.
            bool first = true;
            for (const Extractor& inner : *step.steps) {
              if (!writes_text(inner)) continue;
              if (!first) out += '.';
              first = false;
              // this-> is needed because the lambda's own parameter named extractor hides the
              // member function.
              if (!this->extractor(inner) || !within_limit()) return false;
            }
            return true;
          } else {
            return failed(
                message("Custom StringExtractor has no OPN analog: ", step.description.view()));
          }
        },
        extractor.get());
  }

  bool term(const FilterTerm& term) {
    using K = FilterTerm::Kind;
    // Returns true so the fixed text can be chained with && before literals and quoted texts.
    const auto plain = [&](std::string_view text) {
      out += text;
      return true;
    };
    // "C2..4", "C2..": the upper bound is left out when it is open.
    const auto range_end = [&](std::int64_t hi) {
      out += "..";
      // Only an upper bound equal to kUnbounded is left out. Any other upper bound must pass
      // literal(), so a negative one fails.
      return hi == kUnbounded || literal(hi);
    };
    switch (term.kind()) {
      case K::left_of:
        return plain("LT");
      case K::right_of:
        return plain("RT");
      case K::above:
        return plain("AV");
      case K::below:
        return plain("BW");
      case K::same_subrow:
        return plain("SR");
      case K::same_subcol:
        return plain("SC");
      case K::same_subtable:
        return plain("ST");
      case K::same_row:
        return plain("ROW");
      case K::same_col:
        return plain("COL");
      case K::not_same_cell:
        return plain("NCL");
      case K::same_cell:
        return plain("CL");
      case K::col_exact:
        // Exact forms write a plain literal, as in C3. Offset forms write a sign, as in C+1 or
        // C-2.
        return plain("C") && literal(term.first());
      case K::row_exact:
        return plain("R") && literal(term.first());
      case K::pos_exact:
        return plain("P") && literal(term.first());
      case K::col_offset:
        return plain("C") && offset(term.first());
      case K::row_offset:
        return plain("R") && offset(term.first());
      case K::pos_offset:
        return plain("P") && offset(term.first());
      case K::col_range:
        // A col_range starts with a signed offset (C+1..3), while an absolute range starts with a
        // plain literal (C1..3).
        return plain("C") && offset(term.first()) && range_end(term.second());
      case K::col_absolute_range:
        return plain("C") && literal(term.first()) && range_end(term.second());
      case K::row_absolute_range:
        return plain("R") && literal(term.first()) && range_end(term.second());
      case K::pos_range:
        return plain("P") && literal(term.first()) && range_end(term.second());
      case K::regex_matched:
        return quoted(term.text().view(), '"');
      case K::not_regex_matched:
        return plain("!") && quoted(term.text().view(), '"');
      case K::contains:
        return plain("~") && quoted(term.text().view(), '"');
      case K::not_contains:
        return plain("!~") && quoted(term.text().view(), '"');
      case K::blank:
        return plain("BLANK");
      case K::not_blank:
        return plain("!BLANK");
      case K::tagged:
        // Tags are written as # and the single-quoted body: the stored tag #total becomes
        // #'total'.
        return plain("#") && quoted(tag_body(term.text().view()), '\'');
      case K::not_tagged:
        return plain("!#") && quoted(tag_body(term.text().view()), '\'');
      case K::same_str:
        return plain("STR");
      case K::external:
        return ext(term.text().view());
      case K::custom:
        break;
    }
    // Custom terms break out of the switch to reach this error. So does any kind value not listed
    // above.
    return failed(CoreErr("Custom constraint has no OPN analog"));
  }

  // Terms are joined inside one pair of parentheses, as in (LT & "x"). An empty list writes "()",
  // which is why provider_filter refuses empty AND and OR conditions before calling here.
  bool terms(const FilterTerms& terms) {
    out += '(';
    for (std::size_t i = 0; i < terms.size(); ++i) {
      if (i > 0) out += " & ";
      if (!term(terms[i])) return false;
    }
    out += ')';
    return true;
  }

  bool condition(const FilterCond& condition) {
    using C = FilterCond;
    return std::visit(
        [&](const auto& c) -> bool {
          using T = std::decay_t<decltype(c)>;
          // Bare writes the term alone, And writes (a & b), and Or writes its groups inside outer
          // parentheses, as in ((a & b) | (c)).
          if constexpr (std::is_same_v<T, C::Bare>) {
            return term(c.term);
          } else if constexpr (std::is_same_v<T, C::And>) {
            return terms(*c.terms);
          } else if constexpr (std::is_same_v<T, C::Or>) {
            out += '(';
            for (std::size_t i = 0; i < c.groups->size(); ++i) {
              if (i > 0) out += " | ";
              if (!terms((*c.groups)[i])) return false;
            }
            out += ')';
            return true;
          } else {
            return failed(message("Custom ItemFilterConditionSpec has no OPN analog: ",
                                  c.description.view()));
          }
        },
        condition.get());
  }

  // A provider's filter: the condition's own text, except that a single
  // term that is not spatial goes in parentheses, and that conditions
  // without terms, which "()" cannot say, fail.
  bool provider_filter(const FilterCond& filter) {
    using C = FilterCond;
    // Example: LT is written bare, while the regex "x" becomes ("x") so it is not read as a
    // context literal.
    if (const auto* bare = std::get_if<C::Bare>(&filter.get())) {
      if (is_spatial(bare->term.kind())) return term(bare->term);
      out += '(';
      if (!term(bare->term)) return false;
      out += ')';
      return true;
    }
    // An empty AND would write "()", so it is refused. An AND with terms goes on to condition().
    if (const auto* all = std::get_if<C::And>(&filter.get()); all && all->terms->empty()) {
      return failed(CoreErr("Empty AND filter condition has no OPN analog"));
    }
    if (const auto* any = std::get_if<C::Or>(&filter.get())) {
      if (any->groups->empty()) {
        return failed(CoreErr("Empty OR filter condition has no OPN analog"));
      }
      // One empty group would write "()" inside the OR, so the whole condition is refused.
      if (std::ranges::any_of(*any->groups, [](const FilterTerms& g) { return g.empty(); })) {
        return failed(CoreErr("Empty OR filter group has no OPN analog"));
      }
    }
    return condition(filter);
  }

  bool provider(const ProviderSpec& provider) {
    // A literal context is written as 'text', or as @'text'='value' when it has a constant value.
    // Traversal and cardinality do not apply to it.
    if (const auto& ctx = provider.literal()) {
      if (ctx->const_value) {
        out += '@';
        if (!quoted(ctx->text.view(), '\'')) return false;
        out += '=';
        return quoted(ctx->const_value->view(), '\'');
      }
      return quoted(ctx->text.view(), '\'');
    }
    // A provider with neither a literal nor a filter condition has no form.
    if (!provider.condition()) return failed(CoreErr("missing filter condition"));
    // Row-major writes no prefix. The others write "-", "^" or "-^" before the filter.
    switch (provider.traversal_order()) {
      case TraversalOrder::row_major:
        break;
      case TraversalOrder::reverse_row_major:
        out += '-';
        break;
      case TraversalOrder::column_major:
        out += '^';
        break;
      case TraversalOrder::reverse_column_major:
        out += "-^";
        break;
    }
    if (!provider_filter(*provider.condition())) return false;
    // kUnbounded writes "*", 1 writes nothing, and any other count is braced, as in {3}. A count
    // of 0 gives {0}, and a negative count fails in literal().
    const std::int64_t cardinality = provider.cardinality();
    if (cardinality == kUnbounded) {
      out += '*';
    } else if (cardinality != 1) {
      out += '{';
      if (!literal(cardinality)) return false;
      out += '}';
    }
    return true;
  }

  bool action(const ActionSpec& action) {
    const Vec<ProviderSpec>& providers = action.providers();
    // Only a single provider goes without parentheses. Several are joined by ", " inside one pair,
    // and an empty list writes "()".
    if (providers.size() == 1) {
      if (!provider(providers.front())) return false;
    } else {
      out += '(';
      for (std::size_t i = 0; i < providers.size(); ++i) {
        if (i > 0) out += ", ";
        if (!provider(providers[i])) return false;
      }
      out += ')';
    }
    out += "->";
    out += operation_name(action.operation_type());
    // Fill, prefix and suffix may take a double-quoted delimiter and avp takes nothing; these
    // cases all return here. Only concat and join go on to write the record key.
    switch (action.operation_type()) {
      case OperationType::fill:
      case OperationType::prefix:
      case OperationType::suffix:
        if (action.delimiter()) {
          out += '(';
          if (!quoted(action.delimiter()->view(), '"')) return false;
          out += ')';
        }
        return true;
      case OperationType::avp:
        return true;
      case OperationType::rec:
        // When both are set the anchor is written and the split delimiter is not. rec_parameters
        // collects them with the same precedence.
        if (action.anchor_pos()) {
          out += '(';
          if (!literal(*action.anchor_pos())) return false;
          out += ')';
        } else if (action.split_delimiter()) {
          out += '(';
          if (!quoted(action.split_delimiter()->view(), '\'')) return false;
          out += ')';
        }
        return true;
      case OperationType::concat:
      case OperationType::join:
        break;
    }
    // An empty key writes nothing. Otherwise positions come before names in one list, as in (0, 2,
    // 'id').
    const RecordKey& key = action.key();
    if (key.empty()) return true;
    out += '(';
    bool first = true;
    for (const std::int64_t position : key.positions()) {
      if (!first) out += ", ";
      first = false;
      if (!literal(position)) return false;
    }
    for (const SharedStr& name : key.names()) {
      if (!first) out += ", ";
      first = false;
      if (!quoted(name.view(), '\'')) return false;
    }
    out += ')';
    return true;
  }

  bool atomic(const AtomicSpec& spec) {
    // The derivation directive always comes first, followed by tags, the extractor and the actions
    // in that order.
    switch (spec.idd) {
      case ItemDerivationDirective::val:
        out += "VAL";
        break;
      case ItemDerivationDirective::attr:
        out += "ATTR";
        break;
      case ItemDerivationDirective::aux:
        out += "AUX";
        break;
      case ItemDerivationDirective::skip:
        out += "SKIP";
        break;
    }
    if (spec.tags) {
      for (const SharedStr& tag : *spec.tags) {
        // Each tag gets a leading space, and its stored "#" is replaced by the written one.
        out += " #";
        if (!quoted(tag_body(tag.view()), '\'')) return false;
      }
    }
    // An extractor that writes nothing is left out with its " = ", which
    // would not read back on its own.
    if (spec.extractor && writes_text(*spec.extractor)) {
      out += " = ";
      if (!extractor(*spec.extractor)) return false;
    }
    // The first action follows " : " and later ones follow ", ".
    for (std::size_t i = 0; i < spec.actions.size(); ++i) {
      out += i == 0 ? " : " : ", ";
      if (!action(spec.actions[i])) return false;
    }
    return true;
  }

  // Written as (atomic){"delimiter"}. The atomic part is held by pointer and is dereferenced
  // without a check.
  bool delimited(const DelimitedSpec& spec) {
    out += '(';
    if (!atomic(*spec.atomic)) return false;
    out += "){";
    if (!quoted(spec.delimiter.view(), '"')) return false;
    out += '}';
    return true;
  }

  bool segment(const ContentSpec& spec) {
    if (const auto* a = std::get_if<AtomicSpec>(&spec.get())) return atomic(*a);
    if (const auto* d = std::get_if<DelimitedSpec>(&spec.get())) return delimited(*d);
    return failed(CoreErr("Unsupported compound segment type"));
  }

  bool compound(const CompoundSpec& spec) {
    const Vec<CompoundSegment>& segments = spec.segments;
    // segments.front() requires at least one segment. A non-empty leading delimiter is written
    // before the first segment.
    if (!segments.front().delimiter.empty()) {
      if (!quoted(segments.front().delimiter.view(), '"')) return false;
      out += ' ';
    } else if (segments.size() == 1 && spec.trailing_delimiter.empty()) {
      // One segment between empty delimiters would read back as that
      // segment alone; the empty leading delimiter keeps it a compound.
      out += "\"\" ";
    }
    if (!segment(*segments.front().spec)) return false;
    // Each later segment is preceded by its delimiter even when that delimiter is empty. Example:
    // segments A and B with delimiter ", " between them give A ", " B.
    for (std::size_t i = 1; i < segments.size(); ++i) {
      out += ' ';
      if (!quoted(segments[i].delimiter.view(), '"')) return false;
      out += ' ';
      if (!segment(*segments[i].spec)) return false;
    }
    // A trailing delimiter is written only when it is non-empty.
    if (!spec.trailing_delimiter.empty()) {
      out += ' ';
      if (!quoted(spec.trailing_delimiter.view(), '"')) return false;
    }
    return true;
  }

  // A branch of a conditional: anything but another conditional.
  bool branch(const ContentSpec& spec) {
    // A conditional directly inside a conditional branch has no form.
    if (std::holds_alternative<ConditionalSpec>(spec.get())) {
      return failed(CoreErr("Unsupported xContSpec type"));
    }
    return content(spec);
  }

  bool content(const ContentSpec& spec) {
    return std::visit(
        [&](const auto& s) -> bool {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, AtomicSpec>) {
            return atomic(s);
          } else if constexpr (std::is_same_v<T, DelimitedSpec>) {
            return delimited(s);
          } else if constexpr (std::is_same_v<T, CompoundSpec>) {
            return compound(s);
          } else {
            // Written as condition? positive | negative, where the branches are written by
            // branch(), not content().
            if (!predicate(s.condition)) return false;
            out += "? ";
            if (!branch(*s.positive)) return false;
            out += " | ";
            return branch(*s.negative);
          }
        },
        spec.get());
  }

  bool cell(const CellPattern& cell) {
    // An empty cell is "[]". Otherwise the cell is written as [ pred? content ], [ pred ] or [
    // content ]. The "? " appears only when a content follows the condition.
    if (!cell.condition && !cell.content_spec) {
      out += "[]";
    } else {
      out += "[ ";
      if (cell.condition) {
        if (!predicate(*cell.condition)) return false;
        if (cell.content_spec) out += "? ";
      }
      if (cell.content_spec && !content(*cell.content_spec)) return false;
      out += " ]";
    }
    // The quantifier follows the closing bracket, as in [ VAL ]+, and then the size is checked.
    return quantifier(cell.quantifier) && within_limit();
  }

  // "{ cond? children... }q" of subrows and subtables.
  template <class Group, class Child>
  bool braced(const Group& group, bool (Writer::*child)(const Child&)) {
    // Written as "{ ", the optional condition with "? ", each child followed by a space, then "}"
    // and the quantifier, as in { [ VAL ] [] }*. The member pointer lets one template serve
    // subrows with cell children and subtables with row children.
    out += "{ ";
    if (!head(group.condition)) return false;
    for (const auto& c : *group.children) {
      if (!(this->*child)(*c)) return false;
      out += ' ';
    }
    out += '}';
    return quantifier(group.quantifier);
  }

  bool head(const std::optional<CellPredicate>& condition) {
    if (!condition) return true;
    if (!predicate(*condition)) return false;
    out += "? ";
    return true;
  }

  bool row(const RowPattern& row) {
    out += "[ ";
    if (!head(row.condition)) return false;
    // A subrow without condition and quantifier is written as its bare
    // cells, but two such runs side by side would read back as one subrow:
    // the second is written in braces.
    bool after_bare = false;
    // Example with three plain subrows: the first is written bare. The second follows a bare run
    // and is braced, which resets after_bare. The third is therefore bare again.
    for (const auto& subrow : *row.children) {
      const bool bare =
          !subrow->condition && subrow->quantifier.kind() == Quantifier::Kind::one && !after_bare;
      if (bare) {
        for (std::size_t i = 0; i < subrow->children->size(); ++i) {
          if (i > 0) out += ' ';
          if (!cell(*(*subrow->children)[i])) return false;
        }
      } else if (!braced(*subrow, &Writer::cell)) {
        return false;
      }
      // Every subrow is followed by a space, so the row ends with " ]", as in [ [] [] ].
      out += ' ';
      after_bare = bare;
    }
    out += ']';
    return quantifier(row.quantifier);
  }

  // ANCH(n), NORM and SPLIT("d") are the only transformations written. Any other kind fails with
  // its debug form.
  bool transformation(const Transformation& transformation) {
    return std::visit(
        [&](const auto& t) -> bool {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, Transformation::Anchor>) {
            out += "ANCH(";
            if (!literal(t.position)) return false;
            out += ')';
            return true;
          } else if constexpr (std::is_same_v<T, Transformation::Whitespace>) {
            out += "NORM";
            return true;
          } else if constexpr (std::is_same_v<T, Transformation::DelimitedSplit>) {
            out += "SPLIT(";
            if (!quoted(t.delimiter.view(), '"')) return false;
            out += ')';
            return true;
          } else {
            return failed(
                message("Cannot serialize transformation: ", debug_transformation(transformation)));
          }
        },
        transformation.get());
  }

  bool table(const TablePattern& pattern) {
    // Transformations come first in angle brackets, as in <ANCH(1), NORM>, followed by one space.
    const Vec<Transformation>& transformations = *pattern.transformations;
    if (!transformations.empty()) {
      out += '<';
      for (std::size_t i = 0; i < transformations.size(); ++i) {
        if (i > 0) out += ", ";
        if (!transformation(transformations[i])) return false;
      }
      out += "> ";
    }
    if (!head(pattern.condition)) return false;
    const auto& subtables = *pattern.subtables;
    // front() requires at least one subtable.
    const SubtablePattern& only = *subtables.front();
    // A lone subtable with no condition and a quantifier of one is written as its bare rows.
    // Otherwise every subtable is braced.
    if (subtables.size() == 1 && !only.condition &&
        only.quantifier.kind() == Quantifier::Kind::one) {
      for (std::size_t i = 0; i < only.children->size(); ++i) {
        if (i > 0) out += ' ';
        if (!row(*(*only.children)[i])) return false;
      }
    } else {
      for (std::size_t i = 0; i < subtables.size(); ++i) {
        if (i > 0) out += ' ';
        if (!braced(*subtables[i], &Writer::row)) return false;
      }
    }
    // Checked after the whole text is built. On failure write_with discards the text and returns
    // only the error.
    return rec_parameters(pattern);
  }

  // Compiling the text turns every REC(n) and REC('s') into the table's
  // anchor and split transformations, or refuses them when they conflict
  // with each other or with the settings (the last ANCH and the last SPLIT
  // count). A pattern whose text would not compile, or would compile with
  // a transformation the pattern lacks, has no OPN form.
  bool rec_parameters(const TablePattern& pattern) {
    // Collects the anchor or split of every REC action in every cell of every subrow, row and
    // subtable.
    Vec<std::int64_t> anchors;
    Vec<SharedStr> splits;
    for (const auto& subtable : *pattern.subtables) {
      for (const auto& row : *subtable->children) {
        for (const auto& subrow : *row->children) {
          for (const auto& cell : *subrow->children) {
            if (!cell->content_spec) continue;
            for (const ActionSpec* action : actions_of(*cell->content_spec)) {
              if (action->operation_type() != OperationType::rec) continue;
              if (action->anchor_pos()) {
                anchors.push_back(*action->anchor_pos());
              } else if (action->split_delimiter()) {
                splits.push_back(*action->split_delimiter());
              }
            }
          }
        }
      }
    }
    // Sorting and dropping repeats makes REC(2) written twice count once. Example: REC(2), REC(2),
    // REC(3) leave [2, 3] and fail as conflicting.
    std::ranges::sort(anchors);
    anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
    const auto by_bytes = [](const SharedStr& a, const SharedStr& b) {
      return a.view() < b.view();
    };
    std::ranges::sort(splits, by_bytes);
    splits.erase(std::unique(splits.begin(), splits.end()), splits.end());
    if (anchors.size() > 1) {
      String list = "[";
      for (std::size_t i = 0; i < anchors.size(); ++i) {
        if (i > 0) list += ", ";
        list += message(anchors[i]);
      }
      list += ']';
      return failed(message("Conflicting REC(n) anchor positions: ", list));
    }
    if (splits.size() > 1) {
      return failed(message("Conflicting REC('s') split delimiters: ", debug_list(splits)));
    }
    const Vec<Transformation>& transformations = *pattern.transformations;
    if (!anchors.empty()) {
      // Only the last ANCH counts. Example: <ANCH(1), ANCH(2)> passes with REC(2) and conflicts
      // with REC(1).
      const Transformation::Anchor* last = nullptr;
      for (const Transformation& t : transformations) {
        if (const auto* a = std::get_if<Transformation::Anchor>(&t.get())) last = a;
      }
      if (last == nullptr) {
        return failed(message("Cannot serialize REC(", anchors.front(),
                              ") without a matching ANCH(", anchors.front(), ") transformation"));
      }
      if (last->position != anchors.front()) {
        return failed(
            message("Conflicting ANCH(", last->position, ") and REC(", anchors.front(), ")"));
      }
    }
    if (!splits.empty()) {
      // The last SPLIT counts in the same way, compared byte for byte with the REC split text.
      const Transformation::DelimitedSplit* last = nullptr;
      for (const Transformation& t : transformations) {
        if (const auto* s = std::get_if<Transformation::DelimitedSplit>(&t.get())) last = s;
      }
      const std::string_view split = splits.front().view();
      if (last == nullptr) {
        return failed(message("Cannot serialize REC('", split, "') without a matching SPLIT(\"",
                              split, "\") transformation"));
      }
      if (last->delimiter.view() != split) {
        return failed(
            message("Conflicting SPLIT(\"", last->delimiter.view(), "\") and REC('", split, "')"));
      }
    }
    return true;
  }
};

// Runs one writer over a record and hands back its text or its error.
template <class Write>
Result<String> write_with(Write&& write) {
  // A fresh Writer per call, so no text or error carries over between calls.
  Writer writer;
  // Every false return starts from failed(), so error holds a value whenever write returns false.
  if (!write(writer)) return fail(std::move(*writer.error));
  return std::move(writer.out);
}

}  // namespace

// Writes a whole table pattern, with its transformations and REC checks, as one OPN text.
Result<String> serialize(const TablePattern& pattern) {
  return write_with([&](Writer& w) { return w.table(pattern); });
}

Result<String> serialize_row(const RowPattern& row) {
  return write_with([&](Writer& w) { return w.row(row); });
}

Result<String> serialize_cell(const CellPattern& cell) {
  return write_with([&](Writer& w) { return w.cell(cell); });
}

// A quantifier of one comes back as an empty text.
Result<String> serialize_quantifier(const Quantifier& quantifier) {
  return write_with([&](Writer& w) { return w.quantifier(quantifier); });
}

Result<String> serialize_atomic(const AtomicSpec& spec) {
  return write_with([&](Writer& w) { return w.atomic(spec); });
}

Result<String> serialize_delimited(const DelimitedSpec& spec) {
  return write_with([&](Writer& w) { return w.delimited(spec); });
}

Result<String> serialize_compound(const CompoundSpec& spec) {
  return write_with([&](Writer& w) { return w.compound(spec); });
}

// Writes the provider as it appears in an action, including its traversal prefix and cardinality.
Result<String> serialize_prov_spec(const ProviderSpec& provider) {
  return write_with([&](Writer& w) { return w.provider(provider); });
}

Result<String> serialize_act_spec(const ActionSpec& action) {
  return write_with([&](Writer& w) { return w.action(action); });
}

Result<String> to_opn(const CellPredicate& predicate) {
  return write_with([&](Writer& w) { return w.predicate(predicate); });
}

Result<String> to_opn(const Extractor& extractor) {
  return write_with([&](Writer& w) { return w.extractor(extractor); });
}

Result<String> to_opn(const FilterTerm& term) {
  return write_with([&](Writer& w) { return w.term(term); });
}

// Unlike provider_filter, this writes a bare non-spatial term without parentheses and writes an
// empty AND as "()".
Result<String> to_opn(const FilterCond& condition) {
  return write_with([&](Writer& w) { return w.condition(condition); });
}

}  // namespace pyvorlan
