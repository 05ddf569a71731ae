// The OPN parser: the syntax trees of accepted texts, the errors and their
// positions, the nesting bound and long texts.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "case_name.hpp"
#include "opn/parser/parser.hpp"
#include "opn_error_case.hpp"
#include "printable.hpp"
#include "util/memory.hpp"
#include "util/message.hpp"

namespace pyvorlan::opn {
namespace {

using namespace std::string_literals;
using test_support::CaseName;
using test_support::escaped;

// Merges the call operators of several lambdas into one visitor for std::visit, each lambda
// handling one alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduction guide so that `Overloaded{...}` deduces its base classes from the lambdas passed to
// it.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A compact rendering of a syntax tree, so that a case states the whole
// tree it expects in one line. Strings are shown in double quotes, positions
// as @line:col where the tree keeps them.
class Dump {
 public:
  // Writes fragments, then `pred:`, `set:` and `act:`, then the subtables, in that order. Each
  // piece ends with a space, and the last space is dropped at the end. A tree with none of these
  // gives an empty string, and nothing is popped then.
  static String of(const TableAst& t) {
    Dump d;
    for (const FragDefAst& f : t.fragments) d.frag(f);
    if (t.predicate) d.out_ += message("pred:", cond(*t.predicate), " ");
    if (!t.settings.empty()) {
      d.out_ += "set:";
      for (const PSetting& s : t.settings) d.setting(s);
      d.out_ += " ";
    }
    if (!t.actions.empty()) d.out_ += message("act:", actions(t.actions), " ");
    for (const SubtableAst& s : t.subtables) d.subtable(s);
    if (!d.out_.empty()) d.out_.pop_back();
    return d.out_;
  }

 private:
  // Double quotes are added around the raw value with no escaping, so a `"` inside a value shows
  // unescaped, as in the DelimiterIsAQuote case.
  static String str(std::string_view s) { return message("\"", s, "\""); }
  static String str(const SharedStr& s) { return str(s.view()); }
  // Positions are written as `@line:col`, for example `@1:74`.
  static String pos(const SrcPos& p) { return message("@", p.line, ":", p.col); }

  // The default `one` quantifier writes nothing, so an unquantified element shows no suffix.
  static String quant(const PQuant& q) {
    switch (q.kind) {
      case PQuant::Kind::one:
        return String();
      case PQuant::Kind::zero_or_one:
        return String("?");
      case PQuant::Kind::zero_or_more:
        return String("*");
      case PQuant::Kind::one_or_more:
        return String("+");
      case PQuant::Kind::exactly:
        return message("{", q.n, "}");
    }
    // Reached only for a value outside the enumerators. The `!` then makes the dump differ from
    // any expected tree.
    return String("!");
  }

  // Negation is a leading `!`. A plain string condition is written `re"..."`, as a regex, and `~`
  // marks a substring test. EXT also shows where its name was written.
  static String cond(const PCellCond& c) {
    const char* neg = c.negated ? "!" : "";
    switch (c.kind) {
      case PCellCond::Kind::blank:
        return message(neg, "BLANK");
      case PCellCond::Kind::regex:
        return message(neg, "re", str(c.text));
      case PCellCond::Kind::contains:
        return message(neg, "~", str(c.text));
      case PCellCond::Kind::external:
        return message(neg, "EXT", str(c.text), pos(c.ext_pos));
    }
    return String("!");
  }

  // Writes the optional `cond? ` and `[actions] ` parts of a body, each followed by a space.
  // Callers that place it before other text drop or keep that space themselves.
  static String head(const Box<PCellCond>& c, const Vec<PActSpec>& acts) {
    String out;
    if (c) out += message(cond(*c), "? ");
    if (!acts.empty()) out += message(actions(acts), " ");
    return out;
  }

  // Called right after "set:" has been appended, so `out_` is never empty here. The first setting
  // follows the colon directly and later ones get a comma, as in `set:NORM,ANCH(0)`.
  void setting(const PSetting& s) {
    if (out_.back() != ':') out_ += ",";
    switch (s.kind) {
      case PSetting::Kind::norm:
        out_ += "NORM";
        break;
      case PSetting::Kind::anch:
        out_ += message("ANCH(", s.position, ")");
        break;
      case PSetting::Kind::split:
        out_ += message("SPLIT(", str(s.delimiter), ")");
        break;
    }
  }

  // The names are indexed by the enumerator's value, so their order must follow PSpatial::Kind.
  static String spatial(const PSpatial& s) {
    static constexpr const char* kNames[] = {"LT", "RT", "AV",  "BW", "ROW", "COL", "SR",
                                             "SC", "ST", "NCL", "CL", "R",   "C",   "P"};
    String out(kNames[static_cast<int>(s.kind)]);
    // Only ROW, COL and POS carry a number. A relative offset that is not negative gets an
    // explicit `+`, so `C-0` dumps as `C+0`; negative values bring their own `-`.
    if (s.kind == PSpatial::Kind::row || s.kind == PSpatial::Kind::col ||
        s.kind == PSpatial::Kind::pos) {
      if (s.offset && s.value >= 0) out += "+";
      out += message(s.value);
      // A range writes `..`, then its upper bound if it has one, as in `C+0..`.
      if (s.range) {
        out += "..";
        if (s.upper) out += message(*s.upper);
      }
    }
    return out;
  }

  // Groups are joined by `|` and terms within a group by `&`, inside one pair of parentheses. So a
  // parenthesised filter shows its own parentheses inside those of the provider list.
  static String groups(const Vec<POrGroup>& gs) {
    String out("(");
    for (std::size_t g = 0; g < gs.size(); ++g) {
      if (g) out += "|";
      for (std::size_t t = 0; t < gs[g].terms.size(); ++t) {
        if (t) out += "&";
        out += term(gs[g].terms[t]);
      }
    }
    return out + ")";
  }

  // Content terms follow the same notation as cell conditions. STR and EXT cannot be negated here,
  // so only the other terms write `!`.
  static String term(const PBaseConstr& b) {
    using B = PBaseConstr;
    return std::visit(
        Overloaded{
            [](const B::Spatial& s) { return spatial(s.constr); },
            [](const B::Nested& n) { return groups(n.groups); },
            [](const B::Regex& r) { return message(r.negated ? "!" : "", "re", str(r.pattern)); },
            [](const B::Contains& c) {
              return message(c.negated ? "!" : "", "~", str(c.substring));
            },
            [](const B::Tagged& t) { return message(t.negated ? "!" : "", "#", str(t.tag)); },
            [](const B::Blank& b) { return message(b.negated ? "!" : "", "BLANK"); },
            [](const B::SameStr&) { return String("STR"); },
            [](const B::External& e) { return message("EXT", str(e.name), pos(e.ext_pos)); },
        },
        b.value);
  }

  // A cell-derived provider is written as traversal prefix, then filter, then cardinality. Literal
  // providers are written `lit"..."` and `@"attr"="value"`.
  static String provider(const PProvSpec& p) {
    return std::visit(
        Overloaded{
            [](const PProvSpec::CellDerived& c) {
              // Indexed by the traversal enumerator: plain, `-`, `^` and `-^`, so the order must
              // follow that enum.
              static constexpr const char* kPrefix[] = {"", "-", "^", "-^"};
              String out(kPrefix[static_cast<int>(c.traversal)]);
              out +=
                  std::visit(Overloaded{
                                 [](const PTblBody::Single& s) { return spatial(s.constr); },
                                 [](const PTblBody::Parenthesised& p) { return groups(p.groups); },
                                 [](const PTblBody::SpatialAnd& a) {
                                   String o = spatial(a.first);
                                   for (const PBaseConstr& t : a.rest) {
                                     o += '&';
                                     o += term(t);
                                   }
                                   return o;
                                 },
                             },
                             c.filter.value);
              // An unbounded cardinality is `*` and an exact one `{n}`. The default writes
              // nothing.
              if (c.cardinality.kind == PCard::Kind::unbounded) out += "*";
              if (c.cardinality.kind == PCard::Kind::exactly) {
                out += message("{", c.cardinality.n, "}");
              }
              return out;
            },
            [](const PProvSpec::ContextLiteral& l) { return message("lit", str(l.text)); },
            [](const PProvSpec::AttrValueLiteral& l) {
              return message("@", str(l.attribute), "=", str(l.value));
            },
        },
        p.value);
  }

  // Indexed by POp::Kind, so the names must stay in that enum's order. Each optional argument is
  // written in its own parentheses.
  static String op(const POp& o) {
    static constexpr const char* kNames[] = {"FILL", "PREFIX", "SUFFIX", "AVP",
                                             "REC",  "CONCAT", "JOIN"};
    String out(kNames[static_cast<int>(o.kind)]);
    if (o.delimiter) out += message("(", str(*o.delimiter), ")");
    if (o.rec_position) out += message("(", *o.rec_position, ")");
    if (o.rec_delimiter) out += message("(", str(*o.rec_delimiter), ")");
    if (!o.keys.empty()) {
      out += "(";
      for (std::size_t i = 0; i < o.keys.size(); ++i) {
        if (i) out += ",";
        const PKeyRef& k = o.keys[i];
        // A key given by name also shows where it was written. A key given by position is the bare
        // number, as in `JOIN("a"@1:129,1,...)`.
        out += k.is_name ? message(str(k.name), pos(k.pos)) : message(k.position);
      }
      out += ")";
    }
    return out;
  }

  // Each action is its provider list in parentheses, joined by commas, then `->` and the
  // operation. Actions are separated by ", " inside one pair of square brackets.
  static String actions(const Vec<PActSpec>& acts) {
    String out("[");
    for (std::size_t i = 0; i < acts.size(); ++i) {
      if (i) out += ", ";
      out += "(";
      for (std::size_t p = 0; p < acts[i].providers.size(); ++p) {
        if (p) out += ",";
        out += provider(acts[i].providers[p]);
      }
      out += message(")->", op(acts[i].op));
    }
    return out + "]";
  }

  // Directive names are indexed by the directive enum. Tags follow as `#"t"`. Extractor steps are
  // introduced by `=` and then separated by `.`, as in `=TRIM.UC`. Actions come last, after `:`.
  static String atom(const AtomAst& a) {
    static constexpr const char* kNames[] = {"VAL", "ATTR", "AUX", "SKIP"};
    String out(kNames[static_cast<int>(a.directive)]);
    for (const SharedStr& t : a.tags) out += message("#", str(t));
    for (std::size_t i = 0; i < a.steps.size(); ++i) {
      out += i ? "." : "=";
      const PStep& s = a.steps[i];
      switch (s.kind) {
        case PStep::Kind::norm:
          out += "NORM";
          break;
        case PStep::Kind::trim:
          out += "TRIM";
          break;
        case PStep::Kind::uc:
          out += "UC";
          break;
        case PStep::Kind::lc:
          out += "LC";
          break;
        case PStep::Kind::substr:
          out += message("SUBSTR(", s.begin, ",", s.length, ")");
          break;
        case PStep::Kind::repl:
          out += message("REPL(", str(s.regex), ",", str(s.replacement), ")");
          break;
      }
    }
    if (!a.actions.empty()) out += message(":", actions(a.actions));
    return out;
  }

  // A delimited atom is written `(delim ATOM "d")`.
  static String delim(const DelimAst& d) {
    return message("(delim ", atom(d.atom), " ", str(d.delimiter), ")");
  }

  static String segment(const CompSegAst& s) {
    return std::visit(Overloaded{[](const AtomAst& a) { return atom(a); },
                                 [](const DelimAst& d) { return delim(d); }},
                      s.value);
  }

  // A compound shows the optional leading delimiter, the first segment, each further delimiter and
  // segment pair, then the optional trailing delimiter.
  static String comp(const CompAst& c) {
    String out("(comp");
    if (c.leading) out += message(" lead", str(*c.leading));
    out += message(" ", segment(c.first));
    for (const CompPartAst& p : c.rest)
      out += message(" ", str(p.delimiter), " ", segment(p.segment));
    if (c.trailing) out += message(" trail", str(*c.trailing));
    return out + ")";
  }

  static String xspec(const XSpecAst& x) {
    return std::visit(Overloaded{[](const AtomAst& a) { return atom(a); },
                                 [](const DelimAst& d) { return delim(d); },
                                 [](const CompAst& c) { return comp(c); }},
                      x.value);
  }

  // A conditional content is written `(if COND POSITIVE | NEGATIVE)`, with no `?` on the
  // condition.
  static String content(const ContAst& c) {
    return std::visit(Overloaded{[](const AtomAst& a) { return atom(a); },
                                 [](const DelimAst& d) { return delim(d); },
                                 [](const Box<CompAst>& c) { return comp(*c); },
                                 [](const Box<CondAst>& c) {
                                   return message("(if ", cond(c->cond), " ", xspec(c->positive),
                                                  " | ", xspec(c->negative), ")");
                                 }},
                      c.value);
  }

  static String ref(const FragRef& r) { return message("$", r.name.view(), pos(r.pos)); }

  // A body with a head and content writes `cond? [actions] content`. The trailing space from
  // `head` is dropped when there is no content.
  static String cell_body(const CellBodyAst& b) {
    // A condition alone is written without "?".
    if (b.cond && b.actions.empty() && !b.content) return cond(*b.cond);
    String out = head(b.cond, b.actions);
    if (b.content) out += content(*b.content);
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  // An empty cell writes `(cell)`, with no space before the closing parenthesis. A quantifier
  // follows outside, as in `(cell)*`.
  static String cell(const CellAst& c) {
    String body = std::visit(Overloaded{[](const FragRef& r) { return ref(r); },
                                        [](const EmptyCellAst&) { return String(); },
                                        [](const CellBodyAst& b) { return cell_body(b); }},
                             c.value);
    return message("(cell", body.empty() ? "" : " ", body, ")", quant(c.quant));
  }

  static String cells(const Vec<CellAst>& cs) {
    String out;
    for (const CellAst& c : cs) out += message(" ", cell(c));
    return out;
  }

  // `head` leaves a trailing space, which is dropped here; the cells then bring their own leading
  // spaces.
  static String subrow_body(const SubrowBodyAst& b) {
    String h = head(b.cond, b.actions);
    if (!h.empty()) h.pop_back();
    return message(h.empty() ? "" : " ", h, cells(b.cells));
  }

  // A braced subrow is `{sr ...}` with its quantifier. An implicit subrow is `(sr ...)` and writes
  // no quantifier.
  static String subrow(const SubrowAst& s) {
    return std::visit(
        Overloaded{[&](const FragRef& r) { return message("{sr ", ref(r), "}", quant(s.quant)); },
                   [&](const SubrowBodyAst& b) {
                     return message("{sr", subrow_body(b), "}", quant(s.quant));
                   },
                   [](const ImplicitSubrowAst& i) { return message("(sr", cells(i.cells), ")"); }},
        s.value);
  }

  // Leading space, then the head without its trailing space, then each subrow after a space.
  static String row_body(const RowBodyAst& b) {
    String h = head(b.cond, b.actions);
    if (!h.empty()) h.pop_back();
    String out(h.empty() ? "" : " ");
    out += h;
    for (const SubrowAst& s : b.subrows) out += message(" ", subrow(s));
    return out;
  }

  // A row is always written as `(row ...)`, whether it is a reference or a body.
  static String row(const RowAst& r) {
    return std::visit(
        Overloaded{
            [&](const FragRef& f) { return message("(row ", ref(f), ")", quant(r.quant)); },
            [&](const RowBodyAst& b) { return message("(row", row_body(b), ")", quant(r.quant)); }},
        r.value);
  }

  // Same shape as `row_body`, over rows instead of subrows.
  static String subtable_body(const SubtableBodyAst& b) {
    String h = head(b.cond, b.actions);
    if (!h.empty()) h.pop_back();
    String out(h.empty() ? "" : " ");
    out += h;
    for (const RowAst& r : b.rows) out += message(" ", row(r));
    return out;
  }

  // Appends to `out_` with a trailing space, which `of` removes after the last subtable.
  void subtable(const SubtableAst& s) {
    out_ += std::visit(
        Overloaded{[&](const FragRef& r) { return message("{st ", ref(r), "}", quant(s.quant)); },
                   [&](const SubtableBodyAst& b) {
                     return message("{st", subtable_body(b), "}", quant(s.quant));
                   },
                   [](const ImplicitSubtableAst& i) {
                     String out("(st");
                     for (const RowAst& r : i.rows) out += message(" ", row(r));
                     return out + ")";
                   }},
        s.value);
    out_ += " ";
  }

  // Each fragment is written as `$name@pos=kind(body)`, where the kind names which of the four
  // body forms the parser chose. Bodies keep the leading space of their row, subrow or subtable
  // dump, as in `row( (sr ...))`.
  void frag(const FragDefAst& f) {
    out_ += message("$", f.name.view(), pos(f.pos), "=");
    out_ += std::visit(
        Overloaded{
            [](const CellFragAst& c) {
              // An empty cell fragment, such as `$e = []`, has no body and dumps as `cell()`.
              return message("cell(", c.body ? cell_body(*c.body) : String(), ")");
            },
            [](const RowBodyAst& b) { return message("row(", row_body(b), ")"); },
            [](const SubrowBodyAst& b) { return message("subrow(", subrow_body(b), ")"); },
            [](const SubtableBodyAst& b) { return message("subtable(", subtable_body(b), ")"); }},
        f.body.value);
    out_ += " ";
  }

  // The text built so far. Only `of`, `setting`, `subtable` and `frag` append to it.
  String out_;
};

// One accepted text: its case name, the text, and the expected `Dump::of` output.
struct TreeCase {
  std::string_view name;
  std::string text;
  std::string_view tree;
};

void PrintTo(const TreeCase& c, std::ostream* os) {
  *os << "'" << std::string_view(escaped(c.text)) << "'";
}

// Every suite of accepted texts below runs through this fixture.
class ParseTree : public testing::TestWithParam<TreeCase> {};

// The failure message reads `error()` only when the parse failed. Missing positions print as -1.
TEST_P(ParseTree, ReadsTheTextAsWritten) {
  const TreeCase& c = GetParam();
  const OpnResult<TableAst> parsed = parse_text(c.text);
  ASSERT_TRUE(parsed) << parsed.error().message << " at " << parsed.error().line.value_or(-1) << ":"
                      << parsed.error().col.value_or(-1);
  EXPECT_EQ(std::string_view(Dump::of(*parsed)), c.tree);
}

// Notes on these cases: `{ ... }{` that is not followed by an integer starts the next subtable
// rather than a quantifier. Implicit rows written one after another join one implicit subtable. A
// fragment defined twice keeps both definitions in order.
INSTANTIATE_TEST_SUITE_P(
    Structure, ParseTree,
    testing::Values(
        TreeCase{"TwoImplicitRows", "[ [ ATTR ]+ ] [ [ VAL : AV->AVP ]+ ]*",
                 "(st (row (sr (cell ATTR)+)) (row (sr (cell VAL:[(AV)->AVP])+))*)"},
        TreeCase{"EverythingAtOnce",
                 "$name = [ ATTR = TRIM.UC ] BLANK? <NORM, ANCH(0)> { 'Total'? [ [ SKIP ] [ "
                 "$name ]+ ] [ [ VAL #'key' ] [ (VAL : ^(LT & !BLANK)*->REC){';'} ]+ ]+ }+",
                 "$name@1:0=cell(ATTR=TRIM.UC) pred:BLANK set:NORM,ANCH(0) "
                 "{st re\"Total\"? (row (sr (cell SKIP) (cell $name@1:74)+)) "
                 "(row (sr (cell VAL#\"key\") (cell (delim VAL:[(^(LT&!BLANK)*)->REC] "
                 "\";\"))+))+}+"},
        TreeCase{"EmptyCellAndQuantifiers", "[ []? []* []{0} [] ]",
                 "(st (row (sr (cell)? (cell)* (cell){0} (cell))))"},
        TreeCase{"BracedSubtableExactly", "{ [ [ VAL ] ] }{3}", "{st (row (sr (cell VAL)))}{3}"},
        TreeCase{"CurlyWithoutIntIsNextSubtable", "{ [ [ VAL ] ] }{ [ [ ATTR ] ] }",
                 "{st (row (sr (cell VAL)))} {st (row (sr (cell ATTR)))}"},
        TreeCase{"ImplicitThenBraced", "[ [ VAL ] ] [ [ ATTR ] ] { [ [ AUX ] ] }*",
                 "(st (row (sr (cell VAL))) (row (sr (cell ATTR)))) {st (row (sr (cell AUX)))}*"},
        TreeCase{"SubtableRef", "$t = { [ [ VAL ] ] } { $t }? {$t}",
                 "$t@1:0=subtable( (row (sr (cell VAL)))) {st $t@1:23}? {st $t@1:30}"},
        TreeCase{"RowAndSubrowRefs", "$r = [ [ VAL ] ] $s = { [ VAL ] [ ATTR ] } [ $r ]+ [ {$s}* ]",
                 "$r@1:0=row( (sr (cell VAL))) $s@1:17=subrow( (cell VAL) (cell ATTR)) "
                 "(st (row $r@1:45)+ (row {sr $s@1:54}*))"},
        TreeCase{"EmptyCellFragment", "$e = [] [ [ $e ]{2} ]",
                 "$e@1:0=cell() (st (row (sr (cell $e@1:12){2})))"},
        TreeCase{"LaterFragmentKeptInOrder", "$c = [ ATTR ] $c = [ VAL ] [ [ $c ] ]",
                 "$c@1:0=cell(ATTR) $c@1:14=cell(VAL) (st (row (sr (cell $c@1:31))))"},
        TreeCase{"SubrowRuns", "[ [ VAL ] { BLANK? [ ATTR ] }+ [ AUX ] [ SKIP ] ]",
                 "(st (row (sr (cell VAL)) {sr BLANK? (cell ATTR)}+ (sr (cell AUX) (cell SKIP))))"},
        TreeCase{"BodyHeads",
                 "{ LT->FILL [ ~'x'? RT->PREFIX('-') { !BLANK? AV->SUFFIX [ VAL ] } ] }",
                 "{st [(LT)->FILL] (row ~\"x\"? [(RT)->PREFIX(\"-\")] {sr !BLANK? [(AV)->SUFFIX] "
                 "(cell VAL)})}"},
        TreeCase{"HeadConditionWithoutQuestionIsNotKept", "[ [ VAL ] ]",
                 "(st (row (sr (cell VAL))))"},
        TreeCase{"UnderscoreIsSkip", "[ [ _ ] ]", "(st (row (sr (cell SKIP))))"},
        TreeCase{"KeywordsInAnyCase", "[ [ val : lt->rec ] ]",
                 "(st (row (sr (cell VAL:[(LT)->REC]))))"}),
    CaseName());

// How cell bodies are read. A condition followed by `?` and then a second condition with `?` makes
// the first a head and the second a conditional. A string before or after a compound's segments
// becomes its leading or trailing delimiter.
INSTANTIATE_TEST_SUITE_P(
    Cells, ParseTree,
    testing::Values(
        TreeCase{"ConditionalContent", "[ [ BLANK? SKIP | VAL ] ]",
                 "(st (row (sr (cell (if BLANK SKIP | VAL)))))"},
        TreeCase{"ConditionThenAtom", "[ [ BLANK? VAL ] ]", "(st (row (sr (cell BLANK? VAL))))"},
        TreeCase{"ConditionAlone", "[ [ 'x' ] [ !~'y' ] [ EXT('p') ] ]",
                 "(st (row (sr (cell re\"x\") (cell !~\"y\") (cell EXT\"p\"@1:22))))"},
        TreeCase{"ConditionActionsContent", "[ [ !'a'? LT->REC VAL ] ]",
                 "(st (row (sr (cell !re\"a\"? [(LT)->REC] VAL))))"},
        TreeCase{"ConditionalWithConditionFirst", "[ [ BLANK? BLANK? SKIP | VAL ] ]",
                 "(st (row (sr (cell BLANK? (if BLANK SKIP | VAL)))))"},
        TreeCase{"CompoundTwoSegments", "[ [ VAL ':' VAL ] ]",
                 "(st (row (sr (cell (comp VAL \":\" VAL)))))"},
        TreeCase{"CompoundTrailing", "[ [ VAL '-' VAL '.' ] ]",
                 "(st (row (sr (cell (comp VAL \"-\" VAL trail\".\")))))"},
        TreeCase{"CompoundLeadingAndTrailing", "[ [ '(' VAL ')' ] ]",
                 "(st (row (sr (cell (comp lead\"(\" VAL trail\")\")))))"},
        TreeCase{"CompoundWithDelimitedSegment", "[ [ (VAL){','} ';' ATTR ] ]",
                 "(st (row (sr (cell (comp (delim VAL \",\") \";\" ATTR)))))"},
        TreeCase{"ConditionalCompoundBranches", "[ [ ~'-'? VAL '-' VAL | '(' AUX ')' ] ]",
                 "(st (row (sr (cell (if ~\"-\" (comp VAL \"-\" VAL) | (comp lead\"(\" AUX "
                 "trail\")\"))))))"},
        TreeCase{"ConditionalDelimitedBranch", "[ [ BLANK? (VAL){','} | SKIP ] ]",
                 "(st (row (sr (cell (if BLANK (delim VAL \",\") | SKIP)))))"},
        TreeCase{"InheritedJoinBeforeContent", "[ [ (RT)->JOIN(0, 'id') VAL ] ]",
                 "(st (row (sr (cell [((RT))->JOIN(0,\"id\"@1:18)] VAL))))"},
        TreeCase{"TagsExtractorActions",
                 "[ [ AUX #'a' #\"b\" = SUBSTR(2,3).REPL('x+', 'y').NORM.LC : LT->AVP, "
                 "'k'->REC ] ]",
                 "(st (row (sr (cell AUX#\"a\"#\"b\"=SUBSTR(2,3).REPL(\"x+\",\"y\").NORM.LC:"
                 "[(LT)->AVP, (lit\"k\")->REC]))))"}),
    CaseName());

// How actions are read. A parenthesised filter dumps with doubled parentheses, since `provider`
// wraps the whole list once more. `()` is an empty provider list. Key positions point at each
// quoted name.
INSTANTIATE_TEST_SUITE_P(
    Actions, ParseTree,
    testing::Values(
        TreeCase{"Operations",
                 "[ [ VAL : LT->FILL, LT->FILL(' '), LT->PREFIX, LT->SUFFIX(':'), LT->AVP, "
                 "LT->REC, LT->REC(2), LT->REC(';'), LT->CONCAT, LT->JOIN('a', 1, 'a') ] ]",
                 "(st (row (sr (cell VAL:[(LT)->FILL, (LT)->FILL(\" \"), (LT)->PREFIX, "
                 "(LT)->SUFFIX(\":\"), (LT)->AVP, (LT)->REC, (LT)->REC(2), (LT)->REC(\";\"), "
                 "(LT)->CONCAT, (LT)->JOIN(\"a\"@1:129,1,\"a\"@1:137)]))))"},
        TreeCase{"TraversalsAndCardinalities",
                 "[ [ VAL : LT*->REC, -RT{2}->REC, ^AV{0}->REC, -^BW->REC, ^(ROW)*->REC ] ]",
                 "(st (row (sr (cell VAL:[(LT*)->REC, (-RT{2})->REC, (^AV{0})->REC, "
                 "(-^BW)->REC, (^(ROW)*)->REC]))))"},
        TreeCase{"SpatialConstraints",
                 "[ [ VAL : (LT, RT, AV, BW, ROW, COL, SR, SC, ST, NCL, CL, R3, C+1, P-2, "
                 "C-0)->CONCAT ] ]",
                 "(st (row (sr (cell VAL:[(LT,RT,AV,BW,ROW,COL,SR,SC,ST,NCL,CL,R3,C+1,P-2,"
                 "C+0)->CONCAT]))))"},
        TreeCase{"ProviderLists", "[ [ VAL : ()->CONCAT, ('a', @'k'='v', LT & ~'x')->JOIN ] ]",
                 "(st (row (sr (cell VAL:[()->CONCAT, (lit\"a\",@\"k\"=\"v\",LT&~\"x\")->JOIN]"
                 "))))"},
        TreeCase{"ParenthesisedSingleProviderFirst", "[ [ VAL : ('Total')->REC ] ]",
                 "(st (row (sr (cell VAL:[((re\"Total\"))->REC]))))"},
        TreeCase{"SpatialAndTerms",
                 "[ [ VAL : LT & !BLANK & #'t' & !#'u' & 'r' & !'s' & STR & EXT('f') & BLANK & "
                 "(RT | AV) ->REC ] ]",
                 "(st (row (sr (cell VAL:[(LT&!BLANK&#\"t\"&!#\"u\"&re\"r\"&!re\"s\"&STR&"
                 "EXT\"f\"@1:58&BLANK&(RT|AV))->REC]))))"},
        TreeCase{"OrOfAnds", "[ [ VAL : ((LT | RT) & AV | BW & !~'z')->REC ] ]",
                 "(st (row (sr (cell VAL:[(((LT|RT)&AV|BW&!~\"z\"))->REC]))))"},
        TreeCase{"TableLevelActions", "LT->FILL, 'x'->AVP [ [ VAL ] ]",
                 "act:[(LT)->FILL, (lit\"x\")->AVP] (st (row (sr (cell VAL))))"},
        TreeCase{"HeadActionBeforeBraces", "[ RT->REC { [ VAL ] } ]",
                 "(st (row [(RT)->REC] {sr (cell VAL)}))"}),
    CaseName());

// Texts the serializer writes that the grammar of the first release did not
// read back: settings before the table predicate, one-term filters of any
// kind in parentheses, and ranges inside parentheses.
INSTANTIATE_TEST_SUITE_P(
    WrittenForms, ParseTree,
    testing::Values(
        TreeCase{"SettingsBeforePredicate", "<NORM, SPLIT(\"-\")> BLANK? [ [ VAL ] ]",
                 "pred:BLANK set:NORM,SPLIT(\"-\") (st (row (sr (cell VAL))))"},
        TreeCase{"SettingsAfterPredicate", "~'x'? <ANCH(2)> [ [ VAL ] ]",
                 "pred:~\"x\" set:ANCH(2) (st (row (sr (cell VAL))))"},
        TreeCase{"SettingsWithoutPredicate", "<NORM> [ [ VAL ] ]",
                 "set:NORM (st (row (sr (cell VAL))))"},
        TreeCase{"OneContentTermInParens",
                 "[ [ VAL : (BLANK)->REC, (!BLANK)->REC, (\"r\")->REC, (~\"c\")->REC, "
                 "(#'t')->REC, (STR)->REC, (EXT('f'))->REC ] ]",
                 "(st (row (sr (cell VAL:[((BLANK))->REC, ((!BLANK))->REC, ((re\"r\"))->REC, "
                 "((~\"c\"))->REC, ((#\"t\"))->REC, ((STR))->REC, ((EXT\"f\"@1:90))->REC]))))"},
        TreeCase{"Ranges",
                 "[ [ VAL : (C+2..5)->REC, (C-1..1)->REC, (C+0..)->REC, (C2..4)->REC, "
                 "(C2..)->REC, (R0..3)->REC, (R5..)->REC, (P0..2)->REC, (P1..)->REC ] ]",
                 "(st (row (sr (cell VAL:[((C+2..5))->REC, ((C-1..1))->REC, ((C+0..))->REC, "
                 "((C2..4))->REC, ((C2..))->REC, ((R0..3))->REC, ((R5..))->REC, ((P0..2))->REC, "
                 "((P1..))->REC]))))"},
        TreeCase{"NegativeUpperBound", "[ [ VAL : (C-3..-1 & C2..-4)->REC ] ]",
                 "(st (row (sr (cell VAL:[((C-3..-1&C2..-4))->REC]))))"},
        TreeCase{"RangeInNestedGroup", "[ [ VAL : ^(LT & (R1.. | C+1..2))*->REC ] ]",
                 "(st (row (sr (cell VAL:[(^(LT&(R1..|C+1..2))*)->REC]))))"},
        TreeCase{"RangeInParenthesisedAndTerm", "[ [ VAL : LT & (C0..1)->REC ] ]",
                 "(st (row (sr (cell VAL:[(LT&(C0..1))->REC]))))"},
        TreeCase{"AtomWithEverything", "[ [ VAL #'a' #'b' = TRIM.UC : RT->REC ] ]",
                 "(st (row (sr (cell VAL#\"a\"#\"b\"=TRIM.UC:[(RT)->REC]))))"},
        TreeCase{"DelimiterIsAQuote", "[ [ (VAL){\"\"\"\"} ] ]",
                 "(st (row (sr (cell (delim VAL \"\"\")))))"},
        TreeCase{"KeysWithQuotedName", "[ [ VAL : LT->JOIN(0, 1, 'b''c') ] ]",
                 "(st (row (sr (cell VAL:[(LT)->JOIN(0,1,\"b'c\"@1:25)]))))"},
        TreeCase{"OrOfParenthesisedGroups", "[ [ VAL : ((LT & AV) | (RT))->REC ] ]",
                 "(st (row (sr (cell VAL:[(((LT&AV)|(RT)))->REC]))))"},
        TreeCase{"ExactlyOneSubtable", "{ [ [ VAL ] ] }{1}", "{st (row (sr (cell VAL)))}{1}"},
        TreeCase{"BracedSubrowWithCondition", "[ { BLANK? [ VAL ] }? ]",
                 "(st (row {sr BLANK? (cell VAL)}?))"},
        TreeCase{"LiteralsAsWritten", "[ [ VAL : 'Total'->REC, @'k''s'='v'->AVP ] ]",
                 "(st (row (sr (cell VAL:[(lit\"Total\")->REC, (@\"k's\"=\"v\")->AVP]))))"}),
    CaseName());

// Every suite of rejected texts below runs through this fixture.
class ParseError : public testing::TestWithParam<ErrorCase> {};

// The failure message is only built when `parsed` unexpectedly holds a tree, so dereferencing it
// there is valid. It shows the tree that was accepted.
TEST_P(ParseError, StopsWithMessageAtToken) {
  const ErrorCase& c = GetParam();
  const OpnResult<TableAst> parsed = parse_text(c.text);
  ASSERT_FALSE(parsed) << Dump::of(*parsed);
  EXPECT_EQ(std::string_view(parsed.error().message), c.message);
  EXPECT_EQ(parsed.error().line, c.line);
  EXPECT_EQ(parsed.error().col, c.col);
}

// The error reported is at the token where parsing stopped. Where the parser tries alternatives,
// it reports the attempt the case comments name. An unknown keyword in a step position surfaces as
// the lexer's error, since the whole text is lexed first.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseError,
    testing::Values(
        ErrorCase{"EmptyText", "", "expected subtable pattern, found Eof", 1, 0},
        ErrorCase{"OnlyComment", "// x\n", "expected subtable pattern, found Eof", 2, 0},
        ErrorCase{"TrailingInput", "[ [ VAL ] ] ]", "unexpected trailing input: RSquare", 1, 12},
        ErrorCase{"TrailingInt", "[ [ VAL ] ] 12", "unexpected trailing input: Int(12)", 1, 12},
        ErrorCase{"EndsEarly", "[ [ VAL ]", "expected ']', found Eof", 1, 9},
        ErrorCase{"EndsEarlyOnNextLine", "[ [ VAL ]\n  ", "expected ']', found Eof", 2, 2},
        ErrorCase{"RangeWithoutParens", "[ [ VAL : C1..3->REC ] ]",
                  "expected cell match constraint, found KwVal", 1, 4},
        ErrorCase{"RangeWithoutParensInBranch", "[ [ BLANK? VAL : C1..3->REC | SKIP ] ]",
                  "expected '->', found DoublePeriod", 1, 19},
        ErrorCase{"RangeAfterBareAnd", "[ [ BLANK? VAL : LT & C1..3->REC | SKIP ] ]",
                  "expected '->', found DoublePeriod", 1, 24},
        ErrorCase{"OrThenAndNeedsOuterParens", "[ [ BLANK? VAL : (LT | RT) & AV->REC | SKIP ] ]",
                  "expected ')', found VBar", 1, 21},
        ErrorCase{"FragmentWithoutBracket", "$a = VAL [ [ VAL ] ]",
                  "expected '[' or '{' after fragment '='", 1, 5},
        // A fragment body reports the error of its second form (subtable,
        // row), not of the first (subrow, cell).
        ErrorCase{"BracedFragmentReportsSubtableForm", "$s = { [ VAL ]",
                  "expected subrow pattern, found KwVal", 1, 9},
        ErrorCase{"BracketFragmentReportsRowForm", "$c = [ VAL",
                  "expected subrow pattern, found KwVal", 1, 7},
        ErrorCase{"UnknownSetting", "<NORM, TRIM> [ [ VAL ] ]", "unknown setting: KwTrim", 1, 7},
        ErrorCase{"SettingsUnclosed", "<NORM [ [ VAL ] ]", "expected '>', found LSquare", 1, 6},
        ErrorCase{"AnchNeedsInt", "<ANCH('x')> [ [ VAL ] ]", "expected INT, found Str(\"x\")", 1,
                  6},
        ErrorCase{"SplitNeedsString", "<SPLIT(1)> [ [ VAL ] ]", "expected STRING, found Int(1)", 1,
                  7},
        ErrorCase{"TwoSettingsBlocks", "<NORM> BLANK? <NORM> [ [ VAL ] ]",
                  "expected subtable pattern, found LAngle", 1, 14},
        ErrorCase{"SubrowPatternExpected", "[ VAL ]", "expected subrow pattern, found KwVal", 1, 2},
        ErrorCase{"SubtableBraceUnclosed", "{ [ [ VAL ] ]", "expected '}', found Eof", 1, 13},
        ErrorCase{"SubrowBraceUnclosed", "[ { [ VAL ] ]", "expected '}', found RSquare", 1, 12},
        ErrorCase{"SubtableBodyNeedsRow", "{ BLANK? }", "expected '[', found RCurly", 1, 9},
        ErrorCase{"CellBodyUnclosed", "[ [ VAL VAL ] ]",
                  "expected cell match constraint, found KwVal", 1, 4},
        ErrorCase{"DirectiveExpected", "[ [ LT->REC ] ]",
                  "expected cell match constraint, found KwLt", 1, 4},
        ErrorCase{"NotAfterBang", "[ [ !VAL ] ]",
                  "expected cell match constraint after '!', found KwVal", 1, 5},
        ErrorCase{"ConditionalNeedsBar", "[ [ BLANK? VAL VAL ] ]", "expected '|', found KwVal", 1,
                  15},
        ErrorCase{"ConditionalSecondBranch", "[ [ BLANK? VAL | ] ]",
                  "expected item derivation directive, found RSquare", 1, 17},
        ErrorCase{"ConditionalsDoNotNest", "[ [ BLANK? BLANK? VAL | SKIP | VAL ] ]",
                  "expected item derivation directive, found KwBlank", 1, 11},
        ErrorCase{"ExtractorStepExpected", "[ [ VAL = UP ] ]", "token recognition error at: 'UP'",
                  1, 10},
        ErrorCase{"ExtractorStepUnknown", "[ [ VAL = BLANK ] ]",
                  "expected cell match constraint, found KwVal", 1, 4},
        // A cell's content reports the error of its conditional attempt.
        ErrorCase{"ContentReportsConditional", "[ [ BLANK? LT->VAL VAL ] ]",
                  "expected item derivation directive, found KwLt", 1, 11}),
    CaseName());

// A branch of a conditional reports the error of its compound attempt,
// which reads the atom's actions: the action messages show there.
INSTANTIATE_TEST_SUITE_P(
    Alternatives, ParseError,
    testing::Values(ErrorCase{"OperationExpected", "[ [ BLANK? VAL : LT->VAL | SKIP ] ]",
                              "expected operation, found KwVal", 1, 21},
                    ErrorCase{"RecNeedsIntOrString", "[ [ BLANK? VAL : LT->REC(LT) | SKIP ] ]",
                              "expected INT or STRING in REC(...), found KwLt", 1, 25},
                    ErrorCase{"KeyRefExpected", "[ [ BLANK? SKIP | VAL : LT->JOIN(LT) ] ]",
                              "expected INT or STRING key reference, found KwLt", 1, 33},
                    ErrorCase{"ArrowExpected", "[ [ BLANK? VAL : LT RT | SKIP ] ]",
                              "expected '->', found KwRt", 1, 20},
                    ErrorCase{"SpatialExpected", "[ [ BLANK? VAL : VAL->REC | SKIP ] ]",
                              "expected spatial constraint, found KwVal", 1, 17},
                    ErrorCase{"OffsetExpected", "[ [ BLANK? VAL : C'x'->REC | SKIP ] ]",
                              "expected offset or INT, found Str(\"x\")", 1, 18},
                    ErrorCase{"ContentTermExpected", "[ [ BLANK? VAL : LT & VAL->REC | SKIP ] ]",
                              "expected content constraint, found KwVal", 1, 22},
                    ErrorCase{"ContentTermAfterBang", "[ [ BLANK? VAL : LT & !LT->REC | SKIP ] ]",
                              "expected content constraint after '!', found KwLt", 1, 23},
                    ErrorCase{"ParenthesisedFilterUnclosed",
                              "[ [ BLANK? VAL : (LT RT)->REC | SKIP ] ]",
                              "expected ')', found KwRt", 1, 21},
                    ErrorCase{"RangeOffsetOnlyForColumns",
                              "[ [ BLANK? VAL : (R+1..2)->REC | SKIP ] ]",
                              "expected ')', found DoublePeriod", 1, 21},
                    ErrorCase{"ExtractorStepExpected", "[ [ BLANK? VAL = BLANK | SKIP ] ]",
                              "expected string extractor step, found KwBlank", 1, 17},
                    ErrorCase{"DelimiterExpected", "[ [ BLANK? (VAL){1} | SKIP ] ]",
                              "expected STRING, found Int(1)", 1, 17},
                    ErrorCase{"TrailingAfterTableActions", "LT->REC(LT) [ [ VAL ] ]",
                              "expected subtable pattern, found KwLt", 1, 0}),
    CaseName());

// Columns stay character counts through the parser. After the string of two non-BMP characters,
// the trailing `)` is at column 18. A lexer error is reported before any parsing.
INSTANTIATE_TEST_SUITE_P(
    Positions, ParseError,
    testing::Values(ErrorCase{"AfterNonBmpString", "[ [ '\U0001F600\U0001F600'? VAL ] ] )",
                              "unexpected trailing input: RParen", 1, 18},
                    ErrorCase{"AfterNulInString", "[ [ 'a\0b' ] ] ,"s,
                              "unexpected trailing input: Comma", 1, 14},
                    ErrorCase{"DebugTextOfString", "[ [ VAL ] ] 'a\"b\\'",
                              "unexpected trailing input: Str(\"a\\\"b\\\\\")", 1, 12},
                    ErrorCase{"DebugTextOfFragmentId", "[ [ VAL ] ] $x1",
                              "unexpected trailing input: FragmentId(\"x1\")", 1, 12},
                    ErrorCase{"LexerErrorFirst", "[ [ QUUX ] ]",
                              "token recognition error at: 'QUUX'", 1, 4}),
    CaseName());

// Filter parentheses nest up to the bound; one more level is an error at the
// "(" that opens it, whichever alternative was being tried.
String nested_filter(std::uint32_t levels) {
  // The prefix is ten characters long, so the k-th "(" (counting from 0) stands at column 10 + k.
  String text("[ [ VAL : ");
  for (std::uint32_t i = 0; i < levels; ++i) text += "(";
  text += "LT";
  for (std::uint32_t i = 0; i < levels; ++i) text += ")";
  text += "->REC ] ]";
  return text;
}

// Exactly kMaxFilterNesting levels must still parse.
TEST(ParseNesting, FiltersNestUpToTheBound) {
  const OpnResult<TableAst> parsed = parse_text(nested_filter(kMaxFilterNesting));
  ASSERT_TRUE(parsed) << parsed.error().message;
}

// One more level puts the offending "(" at index kMaxFilterNesting, which is column 10 +
// kMaxFilterNesting. The message names 200 as the bound.
TEST(ParseNesting, OneLevelMoreIsAnErrorAtThatParenthesis) {
  const OpnResult<TableAst> parsed = parse_text(nested_filter(kMaxFilterNesting + 1));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(std::string_view(parsed.error().message),
            "nesting too deep: provider filters may nest at most 200 parentheses deep");
  EXPECT_EQ(parsed.error().line, 1);
  EXPECT_EQ(parsed.error().col, 10 + kMaxFilterNesting);
}

// A text of `prefix` followed by many copies of `unit`, each of which opens one more filter level.
struct DeepCase {
  std::string_view name;
  std::string_view prefix;
  std::string_view unit;
  // Position of the first opening parenthesis. It may belong to the prefix, as in the group cases,
  // where each unit then ends in one more "(".
  std::int64_t col_of_first;  // column of the first "("; they repeat every unit.size()
};

void PrintTo(const DeepCase& c, std::ostream* os) {
  *os << "'" << c.prefix << "' + '" << c.unit << "' * n";
}

class ParseDeep : public testing::TestWithParam<DeepCase> {};

// Ten thousand levels, in every place a filter can open: the bound stops
// each of them with the same error instead of exhausting the stack.
TEST_P(ParseDeep, StopsAtTheBound) {
  // The error is at the parenthesis opening level kMaxFilterNesting + 1. For `"[ [ VAL : ("` plus
  // `"LT & ("`, that is column 10 + 6 × kMaxFilterNesting.
  const DeepCase& c = GetParam();
  String text(c.prefix);
  for (int i = 0; i < 10000; ++i) text += c.unit;
  const OpnResult<TableAst> parsed = parse_text(text);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(std::string_view(parsed.error().message),
            "nesting too deep: provider filters may nest at most 200 parentheses deep");
  EXPECT_EQ(parsed.error().col,
            c.col_of_first + std::int64_t(kMaxFilterNesting) * std::int64_t(c.unit.size()));
}

// Together these cover every way a filter level can open: table actions, cell actions, a cell
// head, after a spatial `&`, and inside and-groups and or-groups.
INSTANTIATE_TEST_SUITE_P(Places, ParseDeep,
                         testing::Values(DeepCase{"TableActions", "", "(", 0},
                                         DeepCase{"CellActions", "[ [ VAL : ", "(", 10},
                                         DeepCase{"CellHead", "[ [ ", "(", 4},
                                         DeepCase{"AfterSpatialAnd", "[ [ VAL : LT & ", "(", 15},
                                         DeepCase{"InsideAndGroups", "[ [ VAL : (", "LT & (", 10},
                                         DeepCase{"InsideOrGroups", "[ [ VAL : (", "LT | (", 10}),
                         CaseName());

TEST(ParseLong, TenMegabytesOfRowsInOnePass) {
  // Rows of several cell forms, repeated; the parse must finish in one pass
  // over the text (a quadratic one would not finish in any sensible time).
  const std::string_view row =
      "[ [ ATTR ] [ VAL : LT->REC ] [ BLANK? SKIP | VAL ':' VAL ] [ (VAL){';'} ]* ]\n";
  String text("$c = [ VAL ]\n");
  std::size_t rows = 0;
  // Appends whole rows until the text reaches 10 MiB, counting them.
  while (text.size() < 10u * 1024 * 1024) {
    text += row;
    ++rows;
  }
  // The final row, without a newline, refers to the fragment, so the reference sits on line rows +
  // 2 at column 4.
  text += "[ [ $c ] ]";
  const OpnResult<TableAst> parsed = parse_text(text);
  ASSERT_TRUE(parsed) << parsed.error().message;
  // All implicit rows, the last one included, join a single implicit subtable.
  ASSERT_EQ(parsed->subtables.size(), 1u);
  // std::get throws if the subtable, row, subrow or cell is not of the expected form. gtest then
  // reports it as a failure.
  const auto& implicit = std::get<ImplicitSubtableAst>(parsed->subtables[0].value);
  EXPECT_EQ(implicit.rows.size(), rows + 1);
  const auto& last = std::get<FragRef>(
      std::get<ImplicitSubrowAst>(std::get<RowBodyAst>(implicit.rows.back().value).subrows[0].value)
          .cells[0]
          .value);
  // The line count must hold across the whole text: rows + 2.
  EXPECT_EQ(last.pos.line, std::int64_t(rows) + 2);
  EXPECT_EQ(last.pos.col, 4);
}

TEST(ParseLong, LongCompoundAndProviderListsInOnePass) {
  // Inherited actions with a long provider list, then a long compound.
  String text("[ [ (");
  // Two hundred thousand comma-separated providers in one inherited action list.
  for (int i = 0; i < 200000; ++i) text += "LT, ";
  text += "RT)->CONCAT ";
  // Followed by a compound of two hundred thousand `VAL ':'` segments, ended by a final VAL.
  for (int i = 0; i < 200000; ++i) text += "VAL ':' ";
  text += "VAL ] ]";
  const OpnResult<TableAst> parsed = parse_text(text);
  ASSERT_TRUE(parsed) << parsed.error().message;
}

}  // namespace
}  // namespace pyvorlan::opn
