// The pattern builder where Python cannot look: which records fragment
// references share, and the builder's own bounds on trees that the parser
// would never hand it.
#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <utility>

#include "opn/ast.hpp"
#include "opn/bindings.hpp"
#include "opn/build/builder.hpp"
#include "opn/compile.hpp"

namespace pyvorlan::opn {
namespace {

std::shared_ptr<const TablePattern> compiled(std::string_view text) {
  auto pattern = compile(text, Bindings());
  EXPECT_TRUE(pattern.has_value()) << (pattern ? "" : pattern.error().message.c_str());
  return pattern ? *pattern : nullptr;
}

const SubtablePattern& subtable(const TablePattern& pattern, std::size_t i) {
  return *(*pattern.subtables)[i];
}
const RowPattern& row(const TablePattern& pattern, std::size_t st, std::size_t r) {
  return *(*subtable(pattern, st).children)[r];
}
const CellPattern& cell(const TablePattern& pattern, std::size_t st, std::size_t r, std::size_t sr,
                        std::size_t c) {
  return *(*(*row(pattern, st, r).children)[sr]->children)[c];
}

TEST(OpnBuilderFragments, ReferencesInOneScopeShareOneRecord) {
  auto pattern = compiled("$c = [ VAL : LT->REC ] [ [ $c ] [ $c ]+ [ $c ] ]");
  ASSERT_TRUE(pattern);
  const CellPattern& first = cell(*pattern, 0, 0, 0, 0);
  const CellPattern& second = cell(*pattern, 0, 0, 0, 1);
  const CellPattern& third = cell(*pattern, 0, 0, 0, 2);
  EXPECT_EQ(&first, &third);
  EXPECT_EQ(second.quantifier, Quantifier(Quantifier::Kind::one_or_more));
  EXPECT_EQ(first.content_spec, second.content_spec);
}

TEST(OpnBuilderFragments, RowAndSubtableReferencesShareTheirRecords) {
  auto pattern = compiled("$r = [ [ VAL ] ] $t = { [ $r ] [ [ ATTR ] ] } { $t } { $t }* [ $r ]");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(&row(*pattern, 0, 0), &row(*pattern, 2, 0));
  EXPECT_EQ(subtable(*pattern, 0).children, subtable(*pattern, 1).children);
}

TEST(OpnBuilderFragments, AnotherScopeOfInheritedActionsBuildsAnotherRecord) {
  auto pattern = compiled("$c = [ VAL ] [ [ $c ] ] { LT->REC [ [ $c ] ] } { [ [ $c ] ] }");
  ASSERT_TRUE(pattern);
  const CellPattern& plain = cell(*pattern, 0, 0, 0, 0);
  const CellPattern& inheriting = cell(*pattern, 1, 0, 0, 0);
  EXPECT_NE(plain.content_spec, inheriting.content_spec);
  EXPECT_FALSE(*plain.content_spec == *inheriting.content_spec);
  // A body without actions keeps the scope it is in.
  EXPECT_EQ(&plain, &cell(*pattern, 2, 0, 0, 0));
}

// A provider filter of `depth` nested parentheses around LT, made directly:
// the parser refuses such depths before the builder sees them.
TableAst nested_filter_tree(std::size_t depth) {
  PBaseConstr term{PBaseConstr::Spatial{PSpatial{}}};
  for (std::size_t i = 0; i < depth; ++i) {
    POrGroup group;
    group.terms.push_back(std::move(term));
    PBaseConstr::Nested nested;
    nested.groups.push_back(std::move(group));
    term = PBaseConstr{std::move(nested)};
  }
  POrGroup outer;
  outer.terms.push_back(std::move(term));
  PTblBody::Parenthesised filter;
  filter.groups.push_back(std::move(outer));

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

TEST(OpnBuilderBounds, FilterNestingBeyondTheBuildersBoundIsAnError) {
  const TableAst within = nested_filter_tree(250);
  EXPECT_TRUE(build_table_pattern(within, Bindings(), {}).has_value());
  const TableAst beyond = nested_filter_tree(300);
  auto built = build_table_pattern(beyond, Bindings(), {});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message,
            "nesting too deep: provider filters may nest at most 256 levels");
  EXPECT_FALSE(built.error().line.has_value());
}

}  // namespace
}  // namespace pyvorlan::opn
