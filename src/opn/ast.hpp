// The syntax tree of an OPN text: what the parser read, before any meaning
// is given to it.
//
// The records are plain values that hold exactly what each grammar rule
// reads, in text order. Names are not resolved here (fragment references,
// EXT names), settings are not checked against each other and quantifiers
// and cardinalities are not yet model records: the pattern builder does all
// of that, and reports some of its errors at the tokens whose positions are
// kept below (EXT names, key names; fragment references carry theirs too).
//
// Only provider filters nest without a fixed bound (parenthesised filter
// conditions); the parser limits that depth, so walking and destroying a
// tree recursively is safe.
//
// A long text makes millions of nodes, so the records are kept small: what
// is rare and large (conditions, cell bodies' content, compound and
// conditional specs) sits behind an owning pointer, counts are 32-bit (the
// lexer keeps integers within 0..2147483647), and texts are shared strings
// that the parser makes once per distinct text, so a name or tag written a
// thousand times is one allocation, which the pattern then shares too.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan::opn {

// An owned node of the tree that most of its parents do without; null when
// absent.
template <class T>
using Box = UniqueRecord<T>;

template <class T, class... Args>
Box<T> box(Args&&... args) {
  return make_unique_record<T>(std::forward<Args>(args)...);
}

// Where a token starts: line 1-based, column 0-based, both in characters.
struct SrcPos {
  std::int64_t line = 1;
  std::int64_t col = 0;
  friend bool operator==(const SrcPos&, const SrcPos&) = default;
};

// A reference "$name" to a fragment definition; which kind of fragment it
// must be follows from where it stands.
struct FragRef {
  SharedStr name;  // without the "$"
  SrcPos pos;
};

// The quantifier written after a pattern; `one` when none is written.
struct PQuant {
  enum class Kind : std::uint8_t { one, zero_or_one, zero_or_more, one_or_more, exactly };
  Kind kind = Kind::one;
  std::int32_t n = 0;  // exactly: the count written in "{n}"
};

// One cell predicate: a table predicate, a body-head or cell condition, or
// the condition of a conditional content spec.
struct PCellCond {
  enum class Kind : std::uint8_t { blank, regex, contains, external };
  Kind kind = Kind::blank;
  bool negated = false;  // "!" written before it (never for external)
  SharedStr text;        // regex: the pattern; contains: the substring; external: the name
  SrcPos ext_pos;        // external: the position of the EXT token
};

// A setting between "<" and ">".
struct PSetting {
  enum class Kind : std::uint8_t { norm, anch, split };
  Kind kind = Kind::norm;
  std::int64_t position = 0;  // anch
  SharedStr delimiter;        // split
};

// One step of an extractor written after "=".
struct PStep {
  enum class Kind : std::uint8_t { norm, trim, uc, lc, substr, repl };
  Kind kind = Kind::norm;
  std::int64_t begin = 0;   // substr: the first argument
  std::int64_t length = 0;  // substr: the second argument, a length
  SharedStr regex;          // repl
  SharedStr replacement;    // repl
};

// A spatial constraint: a relation to the anchor item, or a row, column or
// position bound.
struct PSpatial {
  enum class Kind : std::uint8_t {
    left_of,        // LT
    right_of,       // RT
    above,          // AV
    below,          // BW
    same_row,       // ROW
    same_col,       // COL
    same_subrow,    // SR
    same_subcol,    // SC
    same_subtable,  // ST
    not_same_cell,  // NCL
    same_cell,      // CL
    row,            // R bound
    col,            // C bound
    pos,            // P bound
  };
  Kind kind = Kind::left_of;
  // row, col, pos: "n" is absolute; "+n" and "-n" are offsets, and `value`
  // then carries the sign.
  bool offset = false;
  // A range "bound..upper" (read only inside a parenthesised filter
  // condition): C with an offset is relative (col_range), C, R and P with an
  // absolute bound are absolute ranges. `upper` is none for an open range
  // ("C2..").
  bool range = false;
  std::int32_t value = 0;
  std::optional<std::int32_t> upper;
};

struct POrGroup;

// One filter term of a provider filter.
struct PBaseConstr {
  struct Spatial {
    PSpatial constr;
  };
  // "(" filter condition ")": its or-groups.
  struct Nested {
    Vec<POrGroup> groups;
  };
  struct Regex {
    SharedStr pattern;
    bool negated = false;
  };
  struct Contains {
    SharedStr substring;
    bool negated = false;
  };
  // "#" STRING; `tag` is the string as written (without a "#").
  struct Tagged {
    SharedStr tag;
    bool negated = false;
  };
  struct Blank {
    bool negated = false;
  };
  struct SameStr {};
  struct External {
    SharedStr name;
    SrcPos ext_pos;  // the EXT token
  };
  using Value = std::variant<Spatial, Nested, Regex, Contains, Tagged, Blank, SameStr, External>;
  Value value;
};

// Filter terms joined by "&".
struct POrGroup {
  Vec<PBaseConstr> terms;
};

// The filter of a cell-derived provider, in the form it was written.
struct PTblBody {
  // A spatial constraint alone ("LT").
  struct Single {
    PSpatial constr;
  };
  // "(" filter condition ")": its or-groups.
  struct Parenthesised {
    Vec<POrGroup> groups;
  };
  // A spatial constraint followed by "&" terms ("LT & !BLANK").
  struct SpatialAnd {
    PSpatial first;
    Vec<PBaseConstr> rest;
  };
  using Value = std::variant<Single, Parenthesised, SpatialAnd>;
  Value value;
};

enum class PTraversal : std::uint8_t {
  row_major,             // no prefix
  reverse_row_major,     // "-"
  column_major,          // "^"
  reverse_column_major,  // "-^"
};

// The cardinality after a cell-derived provider; `one` when none is written.
struct PCard {
  enum class Kind : std::uint8_t { one, unbounded, exactly };
  Kind kind = Kind::one;
  std::int32_t n = 1;  // exactly: the count written in "{n}"
};

struct PProvSpec {
  struct CellDerived {
    PTraversal traversal = PTraversal::row_major;
    PTblBody filter;
    PCard cardinality;
  };
  // A STRING provider.
  struct ContextLiteral {
    SharedStr text;
  };
  // "@" STRING "=" STRING.
  struct AttrValueLiteral {
    SharedStr attribute;
    SharedStr value;
  };
  using Value = std::variant<CellDerived, ContextLiteral, AttrValueLiteral>;
  Value value;
};

// A key reference of CONCAT or JOIN: a 0-based position or an attribute name.
struct PKeyRef {
  bool is_name = false;
  std::int64_t position = 0;
  SharedStr name;
  SrcPos pos;  // the INT or STRING token
};

struct POp {
  enum class Kind : std::uint8_t { fill, prefix, suffix, avp, rec, concat, join };
  Kind kind = Kind::fill;
  // fill, prefix, suffix: the delimiter of "(" STRING ")".
  std::optional<SharedStr> delimiter;
  // rec: "(" INT ")" sets the anchor position, "(" STRING ")" the split
  // delimiter; neither for a bare REC.
  std::optional<std::int64_t> rec_position;
  std::optional<SharedStr> rec_delimiter;
  // concat, join: the key references in text order (empty when none).
  Vec<PKeyRef> keys;
};

struct PActSpec {
  Vec<PProvSpec> providers;
  POp op;
  SrcPos pos;  // the first token of the action
};

enum class PDirective : std::uint8_t { val, attr, aux, skip };

struct AtomAst {
  PDirective directive = PDirective::val;
  Vec<SharedStr> tags;    // the strings after "#", in order, as written
  Vec<PStep> steps;       // the extractor steps; empty when no "=" is written
  Vec<PActSpec> actions;  // after ":"
};

// "(" atomic ")" "{" STRING "}".
struct DelimAst {
  AtomAst atom;
  SharedStr delimiter;
};

struct CompSegAst {
  std::variant<AtomAst, DelimAst> value;
};

// A segment of a compound spec after the first, with the delimiter written
// before it.
struct CompPartAst {
  SharedStr delimiter;
  CompSegAst segment;
};

struct CompAst {
  std::optional<SharedStr> leading;
  CompSegAst first;
  Vec<CompPartAst> rest;
  std::optional<SharedStr> trailing;
};

// One branch of a conditional content spec.
struct XSpecAst {
  std::variant<AtomAst, DelimAst, CompAst> value;
};

struct CondAst {
  PCellCond cond;
  XSpecAst positive;
  XSpecAst negative;
};

struct ContAst {
  std::variant<AtomAst, DelimAst, Box<CompAst>, Box<CondAst>> value;
};

// What stands between a cell pattern's "[" and "]". Actions here are
// inherited by the atomic specs of the content.
struct CellBodyAst {
  Box<PCellCond> cond;
  Vec<PActSpec> actions;
  Box<ContAst> content;
};

// "[]".
struct EmptyCellAst {};

struct CellAst {
  std::variant<FragRef, EmptyCellAst, CellBodyAst> value;
  PQuant quant;
};

struct SubrowBodyAst {
  Box<PCellCond> cond;
  Vec<PActSpec> actions;
  Vec<CellAst> cells;
};

// A maximal run of cell patterns written without braces in a row.
struct ImplicitSubrowAst {
  Vec<CellAst> cells;
};

struct SubrowAst {
  std::variant<FragRef, SubrowBodyAst, ImplicitSubrowAst> value;
  PQuant quant;  // always one for an implicit subrow
};

struct RowBodyAst {
  Box<PCellCond> cond;
  Vec<PActSpec> actions;
  Vec<SubrowAst> subrows;
};

struct RowAst {
  std::variant<FragRef, RowBodyAst> value;
  PQuant quant;
};

struct SubtableBodyAst {
  Box<PCellCond> cond;
  Vec<PActSpec> actions;
  Vec<RowAst> rows;
};

// Row patterns written at table level without braces.
struct ImplicitSubtableAst {
  Vec<RowAst> rows;
};

struct SubtableAst {
  std::variant<FragRef, SubtableBodyAst, ImplicitSubtableAst> value;
  PQuant quant;  // always one for an implicit subtable
};

// The body of a cell fragment "[ ... ]"; none for "[]".
struct CellFragAst {
  std::optional<CellBodyAst> body;
};

struct FragBodyAst {
  std::variant<CellFragAst, RowBodyAst, SubrowBodyAst, SubtableBodyAst> value;
};

struct FragDefAst {
  SharedStr name;  // without the "$"
  SrcPos pos;      // the fragment id
  FragBodyAst body;
};

struct TableAst {
  Vec<FragDefAst> fragments;  // in text order
  Box<PCellCond> predicate;
  Vec<PSetting> settings;  // in text order
  Vec<PActSpec> actions;   // table-level, inherited by every atomic spec
  Vec<SubtableAst> subtables;
};

}  // namespace pyvorlan::opn
