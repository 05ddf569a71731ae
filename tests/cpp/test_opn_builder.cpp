// The pattern builder where Python cannot look: which records fragment
// references share, and the builder's own bounds on trees that the parser
// would never hand it.
#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "opn/ast.hpp"
#include "opn/bindings.hpp"
#include "opn/build/builder.hpp"
#include "opn/compile.hpp"
#include "opn/parser/parser.hpp"

namespace pyvorlan::opn {
namespace {

// Compiles the text with empty bindings and returns the built pattern, or nullptr after recording
// the compile error's message as a failed expectation. The `pattern ? "" : ...` guard keeps the
// error from being read when compilation succeeded, so callers only need `ASSERT_TRUE(pattern)` to
// stop.
std::shared_ptr<const TablePattern> compiled(std::string_view text) {
  auto pattern = compile(text, Bindings());
  EXPECT_TRUE(pattern.has_value()) << (pattern ? "" : pattern.error().message.c_str());
  return pattern ? *pattern : nullptr;
}

// The accessors below walk the built pattern by index: subtables, then a subtable's rows
// (`children`), then a row's subrows, then a subrow's cells. No index is checked, so each test
// must only ask for positions its text creates.
const SubtablePattern& subtable(const TablePattern& pattern, std::size_t i) {
  return *(*pattern.subtables)[i];
}
// Row `r` of subtable `st`, one level down from `subtable`.
const RowPattern& row(const TablePattern& pattern, std::size_t st, std::size_t r) {
  return *(*subtable(pattern, st).children)[r];
}
// Cell `c` of subrow `sr` of row `r` of subtable `st`. For an implicit one-row text such as "[ [ a
// ] [ b ] ]", cell (0, 0, 0, 1) is `b`.
const CellPattern& cell(const TablePattern& pattern, std::size_t st, std::size_t r, std::size_t sr,
                        std::size_t c) {
  return *(*(*row(pattern, st, r).children)[sr]->children)[c];
}

// In this text `$c` is used three times in one row and one scope. The first and third uses have no
// quantifier and resolve to the very same CellPattern object. The second use has `+`, so it gets
// its own CellPattern, but that pattern still points at the same content record as the other two.
TEST(OpnBuilderFragments, ReferencesInOneScopeShareOneRecord) {
  auto pattern = compiled("$c = [ VAL : LT->REC ] [ [ $c ] [ $c ]+ [ $c ] ]");
  ASSERT_TRUE(pattern);
  const CellPattern& first = cell(*pattern, 0, 0, 0, 0);
  const CellPattern& second = cell(*pattern, 0, 0, 0, 1);
  const CellPattern& third = cell(*pattern, 0, 0, 0, 2);
  // Compares addresses, not values: the two uses share one object.
  EXPECT_EQ(&first, &third);
  EXPECT_EQ(second.quantifier, Quantifier(Quantifier::Kind::one_or_more));
  // Compares the content pointers, so the quantified copy reuses the fragment's content instead of
  // rebuilding it.
  EXPECT_EQ(first.content_spec, second.content_spec);
}

// Subtables here are 0 = `{ $t }`, 1 = `{ $t }*` and 2 = the implicit `[ $r ]`. Row 0 of subtable
// 0 is `$t`'s `[ $r ]`, so it must be the same RowPattern object as the row in subtable 2. The two
// `$t` subtables differ in quantifier but share one row list.
TEST(OpnBuilderFragments, RowAndSubtableReferencesShareTheirRecords) {
  auto pattern = compiled("$r = [ [ VAL ] ] $t = { [ $r ] [ [ ATTR ] ] } { $t } { $t }* [ $r ]");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(&row(*pattern, 0, 0), &row(*pattern, 2, 0));
  EXPECT_EQ(subtable(*pattern, 0).children, subtable(*pattern, 1).children);
}

// Subtable 0 is implicit and has no actions. Subtable 1 carries the actions `LT->REC`, which its
// cells inherit, and subtable 2 has a braced body with no actions. So `$c` is built in two
// different scopes.
TEST(OpnBuilderFragments, AnotherScopeOfInheritedActionsBuildsAnotherRecord) {
  auto pattern = compiled("$c = [ VAL ] [ [ $c ] ] { LT->REC [ [ $c ] ] } { [ [ $c ] ] }");
  ASSERT_TRUE(pattern);
  const CellPattern& plain = cell(*pattern, 0, 0, 0, 0);
  const CellPattern& inheriting = cell(*pattern, 1, 0, 0, 0);
  // The records differ both in address and in value: the inherited action becomes part of the
  // content built in the second scope.
  EXPECT_NE(plain.content_spec, inheriting.content_spec);
  EXPECT_FALSE(*plain.content_spec == *inheriting.content_spec);
  // A body without actions keeps the scope it is in.
  EXPECT_EQ(&plain, &cell(*pattern, 2, 0, 0, 0));
}

// Row 0 of the implicit subtable uses `$c` four times, as `*`, `*`, `+` and with no quantifier.
// Rows 1 and 2 are both `[ $r ]+`. Uses with equal quantifiers share one copy. Uses with different
// quantifiers get separate copies, and every copy keeps the one content record.
TEST(OpnBuilderFragments, ReferencesWithTheSameQuantifierShareOneCopy) {
  auto pattern =
      compiled("$c = [ VAL ] $r = [ [ $c ] ] [ [ $c ]* [ $c ]* [ $c ]+ [ $c ] ] [ $r ]+ [ $r ]+");
  ASSERT_TRUE(pattern);
  const CellPattern& star = cell(*pattern, 0, 0, 0, 0);
  EXPECT_EQ(&star, &cell(*pattern, 0, 0, 0, 1));
  EXPECT_EQ(star.quantifier, Quantifier(Quantifier::Kind::zero_or_more));
  const CellPattern& plus = cell(*pattern, 0, 0, 0, 2);
  EXPECT_NE(&star, &plus);
  EXPECT_EQ(plus.quantifier, Quantifier(Quantifier::Kind::one_or_more));
  // The bare use carries the default-constructed quantifier.
  EXPECT_EQ(cell(*pattern, 0, 0, 0, 3).quantifier, Quantifier());
  EXPECT_EQ(star.content_spec, cell(*pattern, 0, 0, 0, 3).content_spec);
  // Two row references with the same `+` quantifier collapse into one RowPattern as well.
  EXPECT_EQ(&row(*pattern, 0, 1), &row(*pattern, 0, 2));
  EXPECT_EQ(row(*pattern, 0, 1).quantifier, Quantifier(Quantifier::Kind::one_or_more));
}

// Throws std::bad_variant_access if the cell's content is not an atom, so it is only called on
// cells whose text is a plain atom.
const AtomicSpec& atom_of(const CellPattern& cell) {
  return std::get<AtomicSpec>(cell.content_spec->get());
}

// Tag lists are shared by their sequence of tags, whatever the directive: VAL and ATTR with `#'a'
// #'b'` point at one list. Each stored tag carries its `#`. `'ab'` is a single tag, and the
// swapped sequence keeps its own order `#b`, `#a`.
TEST(OpnBuilderSharing, AtomsWritingTheSameTagsShareOneList) {
  auto pattern =
      compiled("[ [ VAL #'a' #'b' ] [ ATTR #'a' #'b' ] [ VAL #'ab' ] [ VAL #'b' #'a' ] ]");
  ASSERT_TRUE(pattern);
  const SharedTags& first = atom_of(cell(*pattern, 0, 0, 0, 0)).tags;
  ASSERT_TRUE(first);
  EXPECT_EQ(first, atom_of(cell(*pattern, 0, 0, 0, 1)).tags);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0], "#a");
  EXPECT_EQ((*first)[1], "#b");
  const SharedTags& joined = atom_of(cell(*pattern, 0, 0, 0, 2)).tags;
  ASSERT_EQ(joined->size(), 1u);
  EXPECT_EQ(joined->front(), "#ab");
  const SharedTags& swapped = atom_of(cell(*pattern, 0, 0, 0, 3)).tags;
  ASSERT_EQ(swapped->size(), 2u);
  EXPECT_EQ((*swapped)[0], "#b");
  EXPECT_EQ((*swapped)[1], "#a");
}

// A tree handed over to the builder is freed row by row as it is built;
// fragment bodies must survive that, wherever they are referenced.
class OpnBuilderHandover : public ::testing::TestWithParam<std::string_view> {};

// The text is parsed twice. One tree is kept (passed as an lvalue) and the other is moved into the
// builder, which frees it as it goes. The two built patterns must compare equal by value.
TEST_P(OpnBuilderHandover, BuildsTheSamePatternAsAKeptTree) {
  auto kept = parse_text(GetParam());
  auto handed = parse_text(GetParam());
  ASSERT_TRUE(kept.has_value() && handed.has_value());
  auto from_kept = build_table_pattern(*kept, Bindings(), {});
  // Moving the tree in selects the handover overload, the one that frees rows while building.
  auto from_handed = build_table_pattern(std::move(*handed), Bindings(), {});
  ASSERT_TRUE(from_kept.has_value()) << from_kept.error().message.c_str();
  ASSERT_TRUE(from_handed.has_value());
  // Double dereference: the result holds a pointer to the pattern, and the patterns themselves are
  // compared.
  EXPECT_TRUE(**from_kept == **from_handed);
}

// Each text uses fragments several times, in different quantifiers and scopes (implicit, braced,
// with inherited or table-level actions), so a body freed too early would change the built
// pattern.
INSTANTIATE_TEST_SUITE_P(
    Texts, OpnBuilderHandover,
    ::testing::Values(
        "$t = { [ [ VAL ] ] [ [ ATTR ] ]+ } { $t } [ [ AUX ] ] { $t }* { $t }",
        "$r = [ [ VAL #'x' : LT->REC ] ] $c = [ ATTR ] { LT->AVP [ $r ] [ [ $c ] ] } "
        "{ [ $r ]+ [ [ $c ]* ] } [ $r ] [ [ $c ] [ VAL ] ]",
        "$s = { [ VAL ] [ SKIP ] } AV->FILL [ { $s } ] { ^AV->PREFIX [ { $s }+ ] [ [ VAL ] ] }"));

// A provider filter of `depth` nested parentheses around LT, made directly:
// the parser refuses such depths before the builder sees them.
TableAst nested_filter_tree(std::size_t depth) {
  // Starts from a default spatial term. Each pass wraps the current term, as the single term of a
  // single group, in one more Nested level.
  PBaseConstr term{PBaseConstr::Spatial{PSpatial{}}};
  for (std::size_t i = 0; i < depth; ++i) {
    POrGroup group;
    group.terms.push_back(std::move(term));
    PBaseConstr::Nested nested;
    nested.groups.push_back(std::move(group));
    term = PBaseConstr{std::move(nested)};
  }
  // The innermost-to-outermost chain then becomes the only group of the provider's parenthesised
  // filter.
  POrGroup outer;
  outer.terms.push_back(std::move(term));
  PTblBody::Parenthesised filter;
  filter.groups.push_back(std::move(outer));

  // The rest wraps the filter into the smallest tree the builder accepts: one REC action, an atom,
  // one cell, one implicit subrow, one row, one implicit subtable. All quantifiers are default.
  PProvSpec::CellDerived provider;
  provider.filter = PTblBody{std::move(filter)};
  PActSpec action;
  action.providers.push_back(PProvSpec{std::move(provider)});
  action.op.kind = POp::Kind::rec;
  AtomAst atom;
  atom.actions.push_back(std::move(action));
  CellBodyAst body;
  body.content = box<ContAst>(ContAst{std::move(atom)});

  ImplicitSubrowAst subrow;
  subrow.cells.push_back(CellAst{std::move(body), PQuant{}});
  RowBodyAst row;
  row.subrows.push_back(SubrowAst{std::move(subrow), PQuant{}});
  ImplicitSubtableAst subtable;
  subtable.rows.push_back(RowAst{std::move(row), PQuant{}});
  TableAst tree;
  tree.subtables.push_back(SubtableAst{std::move(subtable), PQuant{}});
  return tree;
}

// 250 levels fit the builder's bound of 256 and 300 exceed it. Only a tree built by hand reaches
// the builder with such depths.
TEST(OpnBuilderBounds, FilterNestingBeyondTheBuildersBoundIsAnError) {
  const TableAst within = nested_filter_tree(250);
  EXPECT_TRUE(build_table_pattern(within, Bindings(), {}).has_value());
  const TableAst beyond = nested_filter_tree(300);
  auto built = build_table_pattern(beyond, Bindings(), {});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message,
            "nesting too deep: provider filters may nest at most 256 levels");
  // The builder's bound error carries no line.
  EXPECT_FALSE(built.error().line.has_value());
}

}  // namespace
}  // namespace pyvorlan::opn
