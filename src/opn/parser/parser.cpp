/*
 * Turns a lexed OPN token list into a TableAst by recursive descent, one method per grammar rule,
 * all sharing a single cursor (pos_) into the token list. Where the grammar is ambiguous the
 * parser saves pos_, tries one reading inside a Quiet scope that skips building error messages,
 * and on failure rewinds and tries the next reading. A nesting error in provider filters sets
 * fatal_, and each backtracking point that checks it returns that error instead of rewinding.
 * Strings are taken from the list's text table and deduplicated in texts_, so equal texts become
 * one SharedStr. parse checks that the list ends in Eof, and parse_text lexes and then parses.
 */
#include "opn/parser/parser.hpp"

#include <utility>

#include "opn/lexer/lexer.hpp"
#include "util/message.hpp"
#include "util/text_map.hpp"

namespace pyvorlan::opn {

namespace {

// Propagates the error of a failed step to the caller.
#define OPN_TRY(lhs, expr)                                                            \
  do {                                                                                \
    auto opn_try_result_ = (expr);                                                    \
    if (!opn_try_result_) return std::unexpected(std::move(opn_try_result_.error())); \
    lhs = std::move(*opn_try_result_);                                                \
  } while (0)

// Same propagation as OPN_TRY but discards the success value; used for Void steps and for checks
// like expect whose token is not kept.
#define OPN_CHECK(expr)                                                               \
  do {                                                                                \
    auto opn_try_result_ = (expr);                                                    \
    if (!opn_try_result_) return std::unexpected(std::move(opn_try_result_.error())); \
  } while (0)

using Void = OpnResult<void>;

// Each rule starts at pos_ and, on success, leaves pos_ just past what it read; on failure pos_
// may be left partway, so a caller that tries another reading must restore its saved start.
class Parser {
 public:
  // Both members are references, so the TokenList must outlive the parser.
  explicit Parser(const TokenList& list) : list_(list), toks_(list.tokens) {}

  // Reads, in order: fragment definitions, settings and an optional predicate, optional table
  // actions, one or more subtables, then Eof.
  OpnResult<TableAst> table() {
    TableAst out;
    // Two tokens of lookahead: a FragmentId counts as a definition only when "=" follows, so
    // "[name]" later in the text is left to the subtable rules.
    while (kind() == Tok::FragmentId && kind_at(1) == Tok::Assign) {
      FragDefAst def;
      OPN_TRY(def, fragment_definition());
      out.fragments.push_back(std::move(def));
    }

    // One settings block, written before or after the table predicate (a
    // table written back from a pattern puts it first).
    bool settings_read = false;
    if (kind() == Tok::LAngle) {
      OPN_CHECK(settings(out.settings));
      settings_read = true;
    }
    {
      // The predicate is a cell condition followed by "?"; a condition without "?" is not kept and
      // pos_ goes back to start, so for example a leading "\"a\" -> fill" is re-read as an action
      // list.
      const std::size_t start = pos_;
      auto cond = [&] {
        Quiet quiet(*this);
        return cell_cond();
      }();
      if (cond && kind() == Tok::Question) {
        advance();
        out.predicate = box<PCellCond>(std::move(*cond));
      } else {
        // A nesting error inside the attempt cannot be mended by another reading, so it ends the
        // parse here.
        if (!cond && fatal_) return std::unexpected(std::move(cond.error()));
        pos_ = start;
      }
    }
    // Only one settings block is read; if one was already read, a second "<" is not consumed here
    // and the parse later fails with "expected subtable pattern, found LAngle".
    if (!settings_read && kind() == Tok::LAngle) OPN_CHECK(settings(out.settings));

    // Actions are tried only when the next token does not open a subtable; a failed attempt
    // consumes nothing.
    if (kind() != Tok::LSquare && kind() != Tok::LCurly) {
      OPN_CHECK(optional_action_list(out.actions));
    }

    // At least one subtable is required; more are read while "[" or "{" follows.
    SubtableAst first;
    OPN_TRY(first, subtable());
    out.subtables.push_back(std::move(first));
    while (kind() == Tok::LSquare || kind() == Tok::LCurly) {
      SubtableAst next;
      OPN_TRY(next, subtable());
      out.subtables.push_back(std::move(next));
    }
    // Anything left before Eof, such as a stray "]", is reported at that token.
    if (kind() != Tok::Eof) return fail_found("unexpected trailing input: ");
    return out;
  }

 private:
  // --- Token level ---------------------------------------------------------

  const Token& cur() const { return toks_[pos_]; }
  Tok kind() const { return cur().kind; }
  // The kind `k` tokens ahead; Eof past the end.
  Tok kind_at(std::size_t k) const {
    const std::size_t at = pos_ + k;
    return at < toks_.size() ? toks_[at].kind : Tok::Eof;
  }
  SrcPos here() const { return SrcPos{cur().line, cur().col}; }
  // Never moves past the final Eof, so every lookahead stays in the list.
  void advance() {
    // Because the list ends in Eof, cur() is always valid once parse has checked the list.
    if (pos_ + 1 < toks_.size()) ++pos_;
  }
  bool eat(Tok k) {
    if (kind() != k) return false;
    advance();
    return true;
  }

  // Failures at the current token. Inside an attempt whose error is
  // discarded whatever happens (see Quiet) the message is left empty: most
  // attempts fail, and building their texts would dominate the parse.
  std::unexpected<OpnErr> fail_at(const SrcPos& at, std::string_view text) const {
    // quiet_ is a counter, so nested attempts stay quiet until the outermost Quiet ends.
    return std::unexpected(OpnErr::at(quiet_ ? String() : String(text), at.line, at.col));
  }
  std::unexpected<OpnErr> fail_here(std::string_view text) const { return fail_at(here(), text); }
  std::unexpected<OpnErr> fail_found(std::string_view prefix) const {
    // Returns before calling debug_text and message, so a quiet failure costs no string building.
    if (quiet_) return fail_here({});
    return fail_here(message(prefix, debug_text(list_, cur())));
  }
  std::unexpected<OpnErr> fail_expected(std::string_view shown) const {
    if (quiet_) return fail_here({});
    return fail_here(message("expected ", shown, ", found ", debug_text(list_, cur())));
  }

  // Consumes the token on success; on failure pos_ is unchanged.
  Void expect(Tok k, std::string_view shown) {
    if (eat(k)) return {};
    return fail_expected(shown);
  }
  // Checks that the current token is `k` without consuming it.
  Void require(Tok k, std::string_view shown) const {
    if (kind() == k) return {};
    return fail_expected(shown);
  }
  // The lexer keeps Int values within 0..2147483647, so the widened value is never negative.
  OpnResult<std::int64_t> expect_int() {
    if (kind() != Tok::Int) return fail_expected("INT");
    const std::int64_t value = list_.int_value(cur());
    advance();
    return value;
  }
  OpnResult<SharedStr> expect_string() {
    if (kind() != Tok::Str) return fail_expected("STRING");
    return take_text();
  }
  // The text of the current Str or FragmentId token, shared with every
  // other token of the same text.
  SharedStr take_text() {
    // The reference into list_.texts is read before advance(); the first occurrence of a text
    // creates the shared entry and later ones return the same entry from texts_.
    const String& text = list_.text(cur());
    advance();
    auto found = texts_.find(std::string_view(text));
    if (found != texts_.end()) return *found;
    return *texts_.emplace(std::string_view(text)).first;
  }

  // Marks an attempt whose error is never reported: when it fails, the
  // parser goes back and another alternative's error (or none) counts.
  class Quiet {
   public:
    // RAII keeps quiet_ balanced on every return path of the attempt, including early returns from
    // OPN_TRY.
    explicit Quiet(Parser& parser) : parser_(parser) { ++parser_.quiet_; }
    ~Quiet() { --parser_.quiet_; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

   private:
    Parser& parser_;
  };

  // A failed attempt is abandoned (the caller goes back) unless it failed
  // on a nesting error, which no alternative can mend.
  template <class T>
  bool abandoned(const OpnResult<T>& attempt, std::size_t start) {
    // A fatal failure is not rewound, so the caller returns its error instead of trying another
    // reading.
    if (attempt || fatal_) return false;
    pos_ = start;
    return true;
  }

  // --- Table level ---------------------------------------------------------

  OpnResult<FragDefAst> fragment_definition() {
    // Precondition, from table(): the current token is a FragmentId and the next is "=".
    FragDefAst def;
    def.pos = here();
    def.name = take_text();
    // Skipped without a check because table() has already seen "=" at this position.
    advance();  // "="
    // Inside "{" a subrow body (a list of cells) is tried before a subtable body (a list of rows):
    // "x = {[val]}" is a subrow, while "x = {[[val]]}" fails as cells and is re-read as rows.
    if (eat(Tok::LCurly)) {
      const std::size_t start = pos_;
      auto subrow = [&]() -> OpnResult<SubrowBodyAst> {
        Quiet quiet(*this);
        SubrowBodyAst body;
        OPN_TRY(body, subrow_body());
        OPN_CHECK(expect(Tok::RCurly, "'}'"));
        return body;
      }();
      if (subrow) {
        def.body.value = std::move(*subrow);
        return def;
      }
      // A nesting error in the subrow attempt is returned instead of trying the subtable reading.
      if (!abandoned(subrow, start)) return std::unexpected(std::move(subrow.error()));
      SubtableBodyAst body;
      OPN_TRY(body, subtable_body());
      OPN_CHECK(expect(Tok::RCurly, "'}'"));
      def.body.value = std::move(body);
      return def;
    }
    // "[]" gives an empty cell fragment; otherwise a cell body is tried before a row body, so "x =
    // [val]" is a cell and "x = [[val]]" a row.
    if (eat(Tok::LSquare)) {
      if (eat(Tok::RSquare)) {
        def.body.value = CellFragAst{};
        return def;
      }
      const std::size_t start = pos_;
      auto cell = [&]() -> OpnResult<CellBodyAst> {
        Quiet quiet(*this);
        CellBodyAst body;
        OPN_TRY(body, cell_body());
        OPN_CHECK(expect(Tok::RSquare, "']'"));
        return body;
      }();
      if (cell) {
        def.body.value = CellFragAst{std::move(*cell)};
        return def;
      }
      if (!abandoned(cell, start)) return std::unexpected(std::move(cell.error()));
      RowBodyAst body;
      OPN_TRY(body, row_body());
      OPN_CHECK(expect(Tok::RSquare, "']'"));
      def.body.value = std::move(body);
      return def;
    }
    // Unlike fail_found, this message is fixed and does not show the offending token.
    return fail_here("expected '[' or '{' after fragment '='");
  }

  // One or more comma-separated settings in "<" ">"; they are appended to out, so entries already
  // there are kept.
  Void settings(Vec<PSetting>& out) {
    OPN_CHECK(expect(Tok::LAngle, "'<'"));
    do {
      PSetting one;
      OPN_TRY(one, setting());
      out.push_back(std::move(one));
    } while (eat(Tok::Comma));
    return expect(Tok::RAngle, "'>'");
  }

  // NORM takes no argument, ANCH takes an INT and SPLIT a STRING, each in parentheses.
  OpnResult<PSetting> setting() {
    PSetting out;
    switch (kind()) {
      case Tok::KwNorm:
        advance();
        out.kind = PSetting::Kind::norm;
        return out;
      case Tok::KwAnch:
        advance();
        out.kind = PSetting::Kind::anch;
        OPN_CHECK(expect(Tok::LParen, "'('"));
        OPN_TRY(out.position, expect_int());
        OPN_CHECK(expect(Tok::RParen, "')'"));
        return out;
      case Tok::KwSplit:
        advance();
        out.kind = PSetting::Kind::split;
        OPN_CHECK(expect(Tok::LParen, "'('"));
        OPN_TRY(out.delimiter, expect_string());
        OPN_CHECK(expect(Tok::RParen, "')'"));
        return out;
      default:
        return fail_found("unknown setting: ");
    }
  }

  // Never fails: with no "+", "*", "?" or "{INT}" next, the default PQuant is returned and nothing
  // is consumed.
  PQuant quantifier() {
    PQuant out;
    switch (kind()) {
      case Tok::Plus:
        advance();
        out.kind = PQuant::Kind::one_or_more;
        break;
      case Tok::Mult:
        advance();
        out.kind = PQuant::Kind::zero_or_more;
        break;
      case Tok::Question:
        advance();
        out.kind = PQuant::Kind::zero_or_one;
        break;
      case Tok::LCurly:
        // "{" counts as a quantifier only in the three-token form "{" INT "}", so "{3}" gives
        // exactly 3, while "{" followed by anything else is left to start the next subtable or
        // subrow.
        if (kind_at(1) == Tok::Int && kind_at(2) == Tok::RCurly) {
          advance();
          out.kind = PQuant::Kind::exactly;
          // Lexed Int values are at most 2147483647, so the narrowing keeps the value.
          out.n = static_cast<std::int32_t>(list_.int_value(cur()));
          advance();
          advance();
        }
        break;
      default:
        break;
    }
    return out;
  }

  // The head of subtable, row and subrow bodies: an optional condition
  // (kept only when "?" follows) and optional actions.
  Void head(Box<PCellCond>& cond, Vec<PActSpec>& actions) {
    const std::size_t start = pos_;
    auto parsed = [&] {
      Quiet quiet(*this);
      return cell_cond();
    }();
    if (parsed && kind() == Tok::Question) {
      advance();
      cond = box<PCellCond>(std::move(*parsed));
    } else {
      if (!parsed && fatal_) return std::unexpected(std::move(parsed.error()));
      pos_ = start;
    }
    // Actions are tried only when the next token does not open the body's first child.
    if (kind() != Tok::LSquare && kind() != Tok::LCurly) return optional_action_list(actions);
    return {};
  }

  // An action list where one may stand: kept if it parses, else nothing is
  // consumed.
  Void optional_action_list(Vec<PActSpec>& out) {
    // The whole attempt is quiet, so only a nesting error can make this return an error; any other
    // failure leaves pos_ at start and out untouched.
    const std::size_t start = pos_;
    Quiet quiet(*this);
    auto actions = action_list();
    if (actions) {
      out = std::move(*actions);
      return {};
    }
    if (!abandoned(actions, start)) return std::unexpected(std::move(actions.error()));
    return {};
  }

  // --- Structure -----------------------------------------------------------

  bool braced_reference() const {
    // Three tokens of lookahead tell "{name}" apart from a braced body that begins with a
    // fragment-headed child.
    return kind() == Tok::LCurly && kind_at(1) == Tok::FragmentId && kind_at(2) == Tok::RCurly;
  }
  // Precondition: the current token is a FragmentId; only that token is consumed, and the caller
  // consumes the surrounding brackets.
  FragRef fragment_ref() {
    FragRef ref;
    ref.pos = here();
    ref.name = take_text();
    return ref;
  }

  // Three forms: "{name}" with a quantifier, "{ body }" with a quantifier, or bare rows; the bare
  // form takes no quantifier of its own, since each row reads its own.
  OpnResult<SubtableAst> subtable() {
    SubtableAst out;
    if (braced_reference()) {
      advance();
      out.value = fragment_ref();
      advance();
      out.quant = quantifier();
      return out;
    }
    if (eat(Tok::LCurly)) {
      SubtableBodyAst body;
      OPN_TRY(body, subtable_body());
      OPN_CHECK(expect(Tok::RCurly, "'}'"));
      out.value = std::move(body);
      out.quant = quantifier();
      return out;
    }
    if (kind() == Tok::LSquare) {
      ImplicitSubtableAst rows;
      OPN_CHECK(row_list(rows.rows));
      out.value = std::move(rows);
      return out;
    }
    return fail_found("expected subtable pattern, found ");
  }

  // One or more row patterns, while "[" follows.
  Void row_list(Vec<RowAst>& rows) {
    do {
      RowAst row;
      OPN_TRY(row, row_pattern());
      rows.push_back(std::move(row));
    } while (kind() == Tok::LSquare);
    return {};
  }

  OpnResult<SubtableBodyAst> subtable_body() {
    SubtableBodyAst out;
    OPN_CHECK(head(out.cond, out.actions));
    OPN_CHECK(row_list(out.rows));
    return out;
  }

  OpnResult<RowAst> row_pattern() {
    RowAst out;
    OPN_CHECK(expect(Tok::LSquare, "'['"));
    // "[name]" is a row fragment reference only when "]" follows the name directly; "[name ...]"
    // goes to row_body.
    if (kind() == Tok::FragmentId && kind_at(1) == Tok::RSquare) {
      out.value = fragment_ref();
      advance();
      out.quant = quantifier();
      return out;
    }
    RowBodyAst body;
    OPN_TRY(body, row_body());
    OPN_CHECK(expect(Tok::RSquare, "']'"));
    out.value = std::move(body);
    out.quant = quantifier();
    return out;
  }

  // After the head, one or more subrows are read while "[" or "{" follows.
  OpnResult<RowBodyAst> row_body() {
    RowBodyAst out;
    OPN_CHECK(head(out.cond, out.actions));
    do {
      SubrowAst subrow;
      OPN_TRY(subrow, subrow_pattern());
      out.subrows.push_back(std::move(subrow));
    } while (kind() == Tok::LSquare || kind() == Tok::LCurly);
    return out;
  }

  // Same three forms as subtable, one level down: "{name}", "{ body }", or bare cells.
  OpnResult<SubrowAst> subrow_pattern() {
    SubrowAst out;
    if (braced_reference()) {
      advance();
      out.value = fragment_ref();
      advance();
      out.quant = quantifier();
      return out;
    }
    if (eat(Tok::LCurly)) {
      SubrowBodyAst body;
      OPN_TRY(body, subrow_body());
      OPN_CHECK(expect(Tok::RCurly, "'}'"));
      out.value = std::move(body);
      out.quant = quantifier();
      return out;
    }
    if (kind() == Tok::LSquare) {
      ImplicitSubrowAst cells;
      OPN_CHECK(cell_list(cells.cells));
      out.value = std::move(cells);
      return out;
    }
    return fail_found("expected subrow pattern, found ");
  }

  // One or more cell patterns, while "[" follows.
  Void cell_list(Vec<CellAst>& cells) {
    do {
      CellAst cell;
      OPN_TRY(cell, cell_pattern());
      cells.push_back(std::move(cell));
    } while (kind() == Tok::LSquare);
    return {};
  }

  OpnResult<SubrowBodyAst> subrow_body() {
    SubrowBodyAst out;
    OPN_CHECK(head(out.cond, out.actions));
    OPN_CHECK(cell_list(out.cells));
    return out;
  }

  // Three forms: "[name]", "[]" for an empty cell, or "[body]"; each form may be followed by a
  // quantifier.
  OpnResult<CellAst> cell_pattern() {
    CellAst out;
    OPN_CHECK(expect(Tok::LSquare, "'['"));
    if (kind() == Tok::FragmentId && kind_at(1) == Tok::RSquare) {
      out.value = fragment_ref();
      advance();
    } else if (eat(Tok::RSquare)) {
      out.value = EmptyCellAst{};
    } else {
      CellBodyAst body;
      OPN_TRY(body, cell_body());
      OPN_CHECK(expect(Tok::RSquare, "']'"));
      out.value = std::move(body);
    }
    out.quant = quantifier();
    return out;
  }

  // True for exactly the tokens that can begin a reading in content_spec: a directive keyword
  // (atomic), "(" (delimited), a STRING (compound), or a cell-condition start ("!", "~", EXT,
  // BLANK, STRING) for conditional content.
  static bool starts_content(Tok k) {
    switch (k) {
      case Tok::LParen:
      case Tok::Excl:
      case Tok::Tilda:
      case Tok::Str:
      case Tok::KwAttr:
      case Tok::KwVal:
      case Tok::KwAux:
      case Tok::KwSkip:
      case Tok::KwExt:
      case Tok::KwBlank:
        return true;
      default:
        return false;
    }
  }

  // Tries three readings from the same start: condition "?" actions content, a condition alone,
  // then actions and content. For example, "\"a\"?val" takes the first, "\"a\"" fails at "?" and
  // is taken by the second, and "val" fails both and is read as content.
  OpnResult<CellBodyAst> cell_body() {
    const std::size_t start = pos_;

    // Condition "?", actions, content.
    auto guarded = [&]() -> OpnResult<CellBodyAst> {
      Quiet quiet(*this);
      CellBodyAst body;
      PCellCond cond;
      OPN_TRY(cond, cell_cond());
      OPN_CHECK(expect(Tok::Question, "'?'"));
      OPN_CHECK(optional_action_list(body.actions));
      ContAst content;
      OPN_TRY(content, content_spec());
      body.cond = box<PCellCond>(std::move(cond));
      body.content = box<ContAst>(std::move(content));
      return body;
    }();
    if (guarded) return guarded;
    // A nesting error is returned as is; any other failure has already rewound pos_ to start.
    if (!abandoned(guarded, start)) return guarded;

    // A condition alone.
    {
      auto cond = [&] {
        Quiet quiet(*this);
        return cell_cond();
      }();
      // The condition stands alone only when it fills the cell up to "]".
      if (cond && kind() == Tok::RSquare) {
        CellBodyAst body;
        body.cond = box<PCellCond>(std::move(*cond));
        return body;
      }
      if (!cond && fatal_) return std::unexpected(std::move(cond.error()));
      pos_ = start;
    }

    // Actions (kept only when content follows), then content; this form's
    // error is the one reported.
    CellBodyAst body;
    {
      auto actions = [&] {
        Quiet quiet(*this);
        return action_list();
      }();
      // An action list is kept only when content follows it; otherwise pos_ goes back so
      // content_spec reads from the start.
      if (actions && starts_content(kind())) {
        body.actions = std::move(*actions);
      } else {
        if (!actions && fatal_) return std::unexpected(std::move(actions.error()));
        pos_ = start;
      }
    }
    ContAst content;
    OPN_TRY(content, content_spec());
    // The "]" is checked but left for the caller (cell_pattern or fragment_definition) to consume.
    OPN_CHECK(require(Tok::RSquare, "']'"));
    body.content = box<ContAst>(std::move(content));
    return body;
  }

  // --- Cell conditions and content ------------------------------------------

  OpnResult<PCellCond> cell_cond() {
    PCellCond out;
    if (eat(Tok::Excl)) {
      out.negated = true;
      switch (kind()) {
        case Tok::KwBlank:
          advance();
          out.kind = PCellCond::Kind::blank;
          return out;
        case Tok::Str:
          out.kind = PCellCond::Kind::regex;
          out.text = take_text();
          return out;
        case Tok::Tilda:
          advance();
          out.kind = PCellCond::Kind::contains;
          OPN_TRY(out.text, expect_string());
          return out;
        default:
          return fail_found("expected cell match constraint after '!', found ");
      }
    }
    switch (kind()) {
      case Tok::KwBlank:
        advance();
        out.kind = PCellCond::Kind::blank;
        return out;
      case Tok::Str:
        out.kind = PCellCond::Kind::regex;
        out.text = take_text();
        return out;
      case Tok::Tilda:
        advance();
        out.kind = PCellCond::Kind::contains;
        OPN_TRY(out.text, expect_string());
        return out;
      case Tok::KwExt:
        out.kind = PCellCond::Kind::external;
        // The position of the EXT keyword is saved before advance() moves past it.
        out.ext_pos = here();
        advance();
        OPN_CHECK(expect(Tok::LParen, "'('"));
        OPN_TRY(out.text, expect_string());
        OPN_CHECK(expect(Tok::RParen, "')'"));
        return out;
      default:
        return fail_found("expected cell match constraint, found ");
    }
  }

  // Compound specs stand behind a pointer in the tree; the other parts as
  // they are.
  static Box<CompAst> boxed(CompAst&& comp) { return box<CompAst>(std::move(comp)); }
  template <class T>
  static T&& boxed(T&& part) {
    return std::forward<T>(part);
  }

  // Tries one alternative whose error is never reported: it counts only
  // when it parses and `required` follows. Nothing when it does not (the
  // parser is back at the start), the error when it hit the nesting bound.
  template <class Out, class Parse>
  std::optional<OpnResult<Out>> alternative(Parse&& parse, Tok required) {
    const std::size_t start = pos_;
    auto parsed = [&] {
      Quiet quiet(*this);
      return parse();
    }();
    // For example, in content_spec "val ]" succeeds as atomic, whereas "val \"-\" attr ]" parses
    // val, sees a STRING instead of "]", and rewinds so the compound reading can try.
    if (parsed && kind() == required) return OpnResult<Out>(Out{boxed(std::move(*parsed))});
    if (!parsed && fatal_) return OpnResult<Out>(std::unexpected(std::move(parsed.error())));
    pos_ = start;
    return std::nullopt;
  }

  // The content of a cell body; on success the next token is "]". When
  // nothing fits, the conditional attempt's error is reported.
  OpnResult<ContAst> content_spec() {
    constexpr Tok kEnd = Tok::RSquare;
    if (auto atom = alternative<ContAst>([&] { return atomic(); }, kEnd)) {
      return std::move(*atom);
    }
    if (auto delim = alternative<ContAst>([&] { return delimited(); }, kEnd)) {
      return std::move(*delim);
    }
    if (auto comp = alternative<ContAst>([&] { return compound(kEnd); }, kEnd)) {
      return std::move(*comp);
    }
    // Conditional form: condition "?" positive-branch "|" negative-branch.
    auto cond = box<CondAst>();
    OPN_TRY(cond->cond, cell_cond());
    OPN_CHECK(expect(Tok::Question, "'?'"));
    // The positive branch must end right before "|", and the negative branch right before "]".
    OPN_TRY(cond->positive, branch(Tok::VBar, "'|'"));
    OPN_CHECK(expect(Tok::VBar, "'|'"));
    OPN_TRY(cond->negative, branch(kEnd, "']'"));
    return ContAst{std::move(cond)};
  }

  // One branch of a conditional; on success the current token is
  // `required`. When nothing fits, the compound attempt's error is reported.
  OpnResult<XSpecAst> branch(Tok required, std::string_view shown) {
    if (auto atom = alternative<XSpecAst>([&] { return atomic(); }, required)) {
      return std::move(*atom);
    }
    if (auto delim = alternative<XSpecAst>([&] { return delimited(); }, required)) {
      return std::move(*delim);
    }
    CompAst comp;
    OPN_TRY(comp, compound(required));
    OPN_CHECK(require(required, shown));
    return XSpecAst{std::move(comp)};
  }

  // Reads a directive, then any number of "#" STRING tags, then "=" with "."-separated extractor
  // steps, then ":" with an action list; each suffix is optional but must be complete once begun.
  OpnResult<AtomAst> atomic() {
    AtomAst out;
    switch (kind()) {
      case Tok::KwVal:
        out.directive = PDirective::val;
        break;
      case Tok::KwAttr:
        out.directive = PDirective::attr;
        break;
      case Tok::KwAux:
        out.directive = PDirective::aux;
        break;
      case Tok::KwSkip:
        out.directive = PDirective::skip;
        break;
      default:
        return fail_found("expected item derivation directive, found ");
    }
    advance();
    while (eat(Tok::Hash)) {
      SharedStr tag;
      OPN_TRY(tag, expect_string());
      out.tags.push_back(std::move(tag));
    }
    if (eat(Tok::Assign)) {
      do {
        PStep step;
        OPN_TRY(step, extractor_step());
        out.steps.push_back(std::move(step));
      } while (eat(Tok::Dot));
    }
    // Once ":" is read the action list is required, and its failure is returned.
    if (eat(Tok::Colon)) OPN_TRY(out.actions, action_list());
    return out;
  }

  // Argument-free steps fall through to the single advance() at the end; SUBSTR and REPL consume
  // their own arguments and return early.
  OpnResult<PStep> extractor_step() {
    PStep out;
    switch (kind()) {
      case Tok::KwNorm:
        out.kind = PStep::Kind::norm;
        break;
      case Tok::KwTrim:
        out.kind = PStep::Kind::trim;
        break;
      case Tok::KwUc:
        out.kind = PStep::Kind::uc;
        break;
      case Tok::KwLc:
        out.kind = PStep::Kind::lc;
        break;
      case Tok::KwSubstr:
        advance();
        out.kind = PStep::Kind::substr;
        OPN_CHECK(expect(Tok::LParen, "'('"));
        OPN_TRY(out.begin, expect_int());
        OPN_CHECK(expect(Tok::Comma, "','"));
        OPN_TRY(out.length, expect_int());
        OPN_CHECK(expect(Tok::RParen, "')'"));
        return out;
      case Tok::KwRepl:
        advance();
        out.kind = PStep::Kind::repl;
        OPN_CHECK(expect(Tok::LParen, "'('"));
        OPN_TRY(out.regex, expect_string());
        OPN_CHECK(expect(Tok::Comma, "','"));
        OPN_TRY(out.replacement, expect_string());
        OPN_CHECK(expect(Tok::RParen, "')'"));
        return out;
      default:
        return fail_found("expected string extractor step, found ");
    }
    advance();
    return out;
  }

  // Form: "(" atomic ")" "{" STRING "}".
  OpnResult<DelimAst> delimited() {
    DelimAst out;
    OPN_CHECK(expect(Tok::LParen, "'('"));
    OPN_TRY(out.atom, atomic());
    OPN_CHECK(expect(Tok::RParen, "')'"));
    OPN_CHECK(expect(Tok::LCurly, "'{'"));
    OPN_TRY(out.delimiter, expect_string());
    OPN_CHECK(expect(Tok::RCurly, "'}'"));
    return out;
  }

  // "(" decides the form without backtracking.
  OpnResult<CompSegAst> segment() {
    if (kind() == Tok::LParen) {
      DelimAst delim;
      OPN_TRY(delim, delimited());
      return CompSegAst{std::move(delim)};
    }
    AtomAst atom;
    OPN_TRY(atom, atomic());
    return CompSegAst{std::move(atom)};
  }

  // Optional leading STRING, a first segment, then pairs of STRING delimiter and segment; a STRING
  // not followed by a segment becomes the trailing text and ends the list. For example, "\"<\" val
  // \">\" ]" gives leading "<", first val and trailing ">".
  OpnResult<CompAst> compound(Tok required) {
    const SrcPos start = here();
    CompAst out;
    if (kind() == Tok::Str) out.leading = take_text();
    OPN_TRY(out.first, segment());
    while (kind() == Tok::Str) {
      SharedStr delimiter = take_text();
      const std::size_t after = pos_;
      auto next = [&] {
        Quiet quiet(*this);
        return segment();
      }();
      if (next) {
        out.rest.push_back(CompPartAst{std::move(delimiter), std::move(*next)});
        continue;
      }
      // Rewinding to `after`, just past the delimiter, keeps the delimiter consumed so it can
      // become the trailing text.
      if (!abandoned(next, after)) return std::unexpected(std::move(next.error()));
      out.trailing = std::move(delimiter);
      break;
    }
    // A single segment with nothing around it, directly before `required`, is reported at its
    // start as not compound, leaving that text to the atomic and delimited readings.
    if (!out.leading && !out.trailing && out.rest.empty() && kind() == required) {
      return fail_at(start, "not a compound spec");
    }
    return out;
  }

  // --- Actions and providers -------------------------------------------------

  OpnResult<Vec<PActSpec>> action_list() {
    Vec<PActSpec> out;
    do {
      PActSpec one;
      OPN_TRY(one, action());
      out.push_back(std::move(one));
    } while (eat(Tok::Comma));
    return out;
  }

  // Form: providers "->" operation; pos is the start of the providers.
  OpnResult<PActSpec> action() {
    PActSpec out;
    out.pos = here();
    OPN_TRY(out.providers, providers());
    OPN_CHECK(expect(Tok::Arrow, "'->'"));
    OPN_TRY(out.op, operation());
    return out;
  }

  // A leading "(" is ambiguous: "(row) -> fill" is a single provider with a parenthesised filter,
  // while "(\"a\", \"b\") -> concat" fails that reading at "," and is re-read as a provider list.
  OpnResult<Vec<PProvSpec>> providers() {
    Vec<PProvSpec> out;
    if (kind() == Tok::LParen) {
      // A single provider whose filter is parenthesised, if "->" follows it;
      // otherwise a parenthesised list of providers.
      const std::size_t start = pos_;
      auto single = [&] {
        Quiet quiet(*this);
        return provider();
      }();
      if (single && kind() == Tok::Arrow) {
        out.push_back(std::move(*single));
        return out;
      }
      if (!single && fatal_) return std::unexpected(std::move(single.error()));
      pos_ = start;
      advance();  // "("
      // "()" gives an empty provider list.
      if (eat(Tok::RParen)) return out;
      do {
        // In the list form, a provider's error is returned as is rather than being retried.
        auto one = provider();
        if (!one) return std::unexpected(std::move(one.error()));
        out.push_back(std::move(*one));
      } while (eat(Tok::Comma));
      OPN_CHECK(expect(Tok::RParen, "')'"));
      return out;
    }
    auto one = provider();
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
    return out;
  }

  // Three forms: "@" STRING "=" STRING, a context STRING, or a cell-derived provider made of an
  // optional traversal, a filter and an optional cardinality.
  OpnResult<PProvSpec> provider() {
    if (eat(Tok::At)) {
      PProvSpec::AttrValueLiteral literal;
      OPN_TRY(literal.attribute, expect_string());
      OPN_CHECK(expect(Tok::Assign, "'='"));
      OPN_TRY(literal.value, expect_string());
      return PProvSpec{std::move(literal)};
    }
    if (kind() == Tok::Str) return PProvSpec{PProvSpec::ContextLiteral{take_text()}};

    PProvSpec::CellDerived out;
    // "^" selects column-major, "-" reverse row-major and "-^" reverse column-major; with no
    // prefix, traversal keeps its default.
    if (eat(Tok::Caret)) {
      out.traversal = PTraversal::column_major;
    } else if (eat(Tok::Minus)) {
      out.traversal =
          eat(Tok::Caret) ? PTraversal::reverse_column_major : PTraversal::reverse_row_major;
    }
    if (kind() == Tok::LParen) {
      PTblBody::Parenthesised body;
      OPN_TRY(body.groups, parenthesised_condition());
      out.filter.value = std::move(body);
    } else {
      // Without parentheses the filter must start with a spatial constraint, and the "&" terms
      // that follow are read with in_parens false, so no ranges are accepted.
      PSpatial first;
      OPN_TRY(first, spatial(false));
      if (kind() == Tok::Amp) {
        PTblBody::SpatialAnd body;
        body.first = std::move(first);
        while (eat(Tok::Amp)) {
          PBaseConstr term;
          OPN_TRY(term, filter_term(false));
          body.rest.push_back(std::move(term));
        }
        out.filter.value = std::move(body);
      } else {
        out.filter.value = PTblBody::Single{std::move(first)};
      }
    }
    // "*" is unbounded and "{INT}" exactly that many; otherwise the cardinality keeps its default
    // and nothing is consumed.
    if (eat(Tok::Mult)) {
      out.cardinality.kind = PCard::Kind::unbounded;
    } else if (kind() == Tok::LCurly && kind_at(1) == Tok::Int && kind_at(2) == Tok::RCurly) {
      advance();
      out.cardinality.kind = PCard::Kind::exactly;
      out.cardinality.n = static_cast<std::int32_t>(list_.int_value(cur()));
      advance();
      advance();
    }
    return PProvSpec{std::move(out)};
  }

  OpnResult<POp> operation() {
    POp out;
    switch (kind()) {
      case Tok::KwFill:
      case Tok::KwPrefix:
      case Tok::KwSuffix:
        // FILL, PREFIX and SUFFIX share one form: an optional "(" STRING ")" delimiter.
        out.kind = kind() == Tok::KwFill     ? POp::Kind::fill
                   : kind() == Tok::KwPrefix ? POp::Kind::prefix
                                             : POp::Kind::suffix;
        advance();
        if (eat(Tok::LParen)) {
          OPN_TRY(out.delimiter, expect_string());
          OPN_CHECK(expect(Tok::RParen, "')'"));
        }
        return out;
      case Tok::KwAvp:
        advance();
        out.kind = POp::Kind::avp;
        return out;
      case Tok::KwRec:
        advance();
        out.kind = POp::Kind::rec;
        // REC takes an optional argument in parentheses, either an INT position or a STRING
        // delimiter.
        if (eat(Tok::LParen)) {
          if (kind() == Tok::Int) {
            out.rec_position = list_.int_value(cur());
            advance();
          } else if (kind() == Tok::Str) {
            out.rec_delimiter = take_text();
          } else {
            return fail_found("expected INT or STRING in REC(...), found ");
          }
          OPN_CHECK(expect(Tok::RParen, "')'"));
        }
        return out;
      case Tok::KwConcat:
      case Tok::KwJoin:
        out.kind = kind() == Tok::KwConcat ? POp::Kind::concat : POp::Kind::join;
        advance();
        if (eat(Tok::LParen)) {
          // Each key is an INT position or a STRING name and keeps its own position for later
          // messages.
          do {
            PKeyRef key;
            key.pos = here();
            if (kind() == Tok::Int) {
              key.position = list_.int_value(cur());
              advance();
            } else if (kind() == Tok::Str) {
              key.is_name = true;
              key.name = take_text();
            } else {
              return fail_found("expected INT or STRING key reference, found ");
            }
            out.keys.push_back(std::move(key));
          } while (eat(Tok::Comma));
          OPN_CHECK(expect(Tok::RParen, "')'"));
        }
        return out;
      default:
        return fail_found("expected operation, found ");
    }
  }

  // --- Provider filters --------------------------------------------------------

  // Counts the levels of open parentheses around a filter condition.
  class NestingGuard {
   public:
    // RAII keeps depth_ in step with the open parentheses even when a term returns early.
    explicit NestingGuard(std::uint32_t& depth) : depth_(depth) { ++depth_; }
    ~NestingGuard() { --depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

   private:
    std::uint32_t& depth_;
  };

  // "(" filter condition ")".
  OpnResult<Vec<POrGroup>> parenthesised_condition() {
    // Checked before the "(" is consumed, so the error points at the parenthesis that would open
    // one level past kMaxFilterNesting.
    if (depth_ >= kMaxFilterNesting) {
      // Reported whatever alternative is being tried, so built even when
      // quiet.
      fatal_ = true;
      // Because fatal_ is never cleared, this error reaches the caller through the attempts above
      // it.
      return std::unexpected(
          OpnErr::at(message("nesting too deep: provider filters may nest at most ",
                             kMaxFilterNesting, " parentheses deep"),
                     cur().line, cur().col));
    }
    NestingGuard guard(depth_);
    // Precondition: the caller has seen "(" as the current token.
    advance();  // "("
    Vec<POrGroup> groups;
    // Terms joined by "&" form a group and "|" separates groups, so "(row & ~\"a\" | col)" gives
    // the groups [row, ~"a"] and [col].
    do {
      POrGroup group;
      do {
        PBaseConstr term;
        OPN_TRY(term, filter_term(true));
        group.terms.push_back(std::move(term));
      } while (eat(Tok::Amp));
      groups.push_back(std::move(group));
    } while (eat(Tok::VBar));
    OPN_CHECK(expect(Tok::RParen, "')'"));
    return groups;
  }

  // One filter term; `in_parens` says whether it stands inside a
  // parenthesised condition, the only place where ranges are read.
  OpnResult<PBaseConstr> filter_term(bool in_parens) {
    using B = PBaseConstr;
    // A nested "(" recurses and counts one more level of depth.
    if (kind() == Tok::LParen) {
      B::Nested nested;
      OPN_TRY(nested.groups, parenthesised_condition());
      return B{std::move(nested)};
    }
    {
      const std::size_t start = pos_;
      // Spatial keywords are tried first and quietly; on failure pos_ goes back and the token is
      // read as a content constraint.
      auto constr = [&] {
        Quiet quiet(*this);
        return spatial(in_parens);
      }();
      if (constr) return B{B::Spatial{std::move(*constr)}};
      pos_ = start;
    }
    switch (kind()) {
      case Tok::Excl:
        advance();
        switch (kind()) {
          case Tok::Tilda: {
            advance();
            // Built with its negation flag set, with the substring filled in by expect_string.
            B::Contains term{SharedStr(), true};
            OPN_TRY(term.substring, expect_string());
            return B{std::move(term)};
          }
          case Tok::Hash: {
            advance();
            B::Tagged term{SharedStr(), true};
            OPN_TRY(term.tag, expect_string());
            return B{std::move(term)};
          }
          case Tok::Str:
            return B{B::Regex{take_text(), true}};
          case Tok::KwBlank:
            advance();
            return B{B::Blank{true}};
          default:
            return fail_found("expected content constraint after '!', found ");
        }
      case Tok::Tilda: {
        advance();
        B::Contains term;
        OPN_TRY(term.substring, expect_string());
        return B{std::move(term)};
      }
      case Tok::Hash: {
        advance();
        B::Tagged term;
        OPN_TRY(term.tag, expect_string());
        return B{std::move(term)};
      }
      case Tok::Str:
        return B{B::Regex{take_text(), false}};
      case Tok::KwStr:
        advance();
        return B{B::SameStr{}};
      case Tok::KwExt: {
        B::External term;
        term.ext_pos = here();
        advance();
        OPN_CHECK(expect(Tok::LParen, "'('"));
        OPN_TRY(term.name, expect_string());
        OPN_CHECK(expect(Tok::RParen, "')'"));
        return B{std::move(term)};
      }
      case Tok::KwBlank:
        advance();
        return B{B::Blank{false}};
      default:
        return fail_found("expected content constraint, found ");
    }
  }

  // Most kinds are a single keyword; R, C and P also take a bound and, when `ranges` is set, an
  // optional ".." upper end.
  OpnResult<PSpatial> spatial(bool ranges) {
    using K = PSpatial::Kind;
    PSpatial out;
    switch (kind()) {
      case Tok::KwLt:
        out.kind = K::left_of;
        break;
      case Tok::KwRt:
        out.kind = K::right_of;
        break;
      case Tok::KwAv:
        out.kind = K::above;
        break;
      case Tok::KwBw:
        out.kind = K::below;
        break;
      case Tok::KwRow:
        out.kind = K::same_row;
        break;
      case Tok::KwCol:
        out.kind = K::same_col;
        break;
      case Tok::KwSr:
        out.kind = K::same_subrow;
        break;
      case Tok::KwSc:
        out.kind = K::same_subcol;
        break;
      case Tok::KwSt:
        out.kind = K::same_subtable;
        break;
      case Tok::KwNcl:
        out.kind = K::not_same_cell;
        break;
      case Tok::KwCl:
        out.kind = K::same_cell;
        break;
      case Tok::KwR:
      case Tok::KwC:
      case Tok::KwP:
        out.kind = kind() == Tok::KwR ? K::row : kind() == Tok::KwC ? K::col : K::pos;
        advance();
        OPN_CHECK(bound(out));
        // Ranges exist relative to the anchor for columns only, and absolute
        // for rows, columns and positions.
        if (ranges && kind() == Tok::DoublePeriod && (out.kind == K::col || !out.offset)) {
          advance();
          out.range = true;
          if (kind() == Tok::Int) {
            out.upper = static_cast<std::int32_t>(list_.int_value(cur()));
            advance();
          } else if (kind() == Tok::Minus && kind_at(1) == Tok::Int) {
            advance();
            // The lexer never yields a negative Int, so "-" INT is read as two tokens and negated
            // here; the value fits in int32.
            out.upper = -static_cast<std::int32_t>(list_.int_value(cur()));
            advance();
          }
        }
        return out;
      default:
        return fail_found("expected spatial constraint, found ");
    }
    // Advances past the single keyword for every kind other than R, C and P.
    advance();
    return out;
  }

  // A plain INT is absolute; "+" INT or "-" INT is an offset, so "-3" gives offset true and value
  // -3.
  Void bound(PSpatial& out) {
    if (kind() == Tok::Int) {
      out.value = static_cast<std::int32_t>(list_.int_value(cur()));
      advance();
      return {};
    }
    if (kind() == Tok::Plus || kind() == Tok::Minus) {
      const bool negative = kind() == Tok::Minus;
      advance();
      std::int64_t n = 0;
      OPN_TRY(n, expect_int());
      out.offset = true;
      out.value = static_cast<std::int32_t>(negative ? -n : n);
      return {};
    }
    return fail_found("expected offset or INT, found ");
  }

  const TokenList& list_;
  const Vec<Token>& toks_;
  // Every distinct text of the tokens read so far, made once.
  TextSet texts_;
  // The index of the current token; advance() keeps it below toks_.size().
  std::size_t pos_ = 0;
  // The number of filter parentheses currently open, compared against kMaxFilterNesting.
  std::uint32_t depth_ = 0;
  std::uint32_t quiet_ = 0;  // open Quiet attempts
  // Set by a nesting error: every going-back point passes it on.
  bool fatal_ = false;
};

#undef OPN_TRY
#undef OPN_CHECK

}  // namespace

OpnResult<TableAst> parse(const TokenList& tokens) {
  // This guarantees at least one token and a final Eof, which cur(), advance() and kind_at() all
  // rely on.
  if (tokens.tokens.empty() || tokens.tokens.back().kind != Tok::Eof) {
    return std::unexpected(OpnErr::unpositioned(String("token list does not end with Eof")));
  }
  return Parser(tokens).table();
}

// Lexer errors are passed on as they are, so the caller sees one OpnErr type from either stage.
OpnResult<TableAst> parse_text(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return parse(*tokens);
}

}  // namespace pyvorlan::opn
