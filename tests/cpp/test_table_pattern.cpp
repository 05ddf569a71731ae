// Structural patterns and content specs at the core: what a quantifier copy
// costs, which patterns call back into the host, and the nesting bound of
// conditional specs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "pattern/nesting.hpp"
#include "pattern/table_pattern.hpp"

#ifndef PYVORLAN_PLAIN_HEAP
#include <mimalloc.h>
#endif

namespace pyvorlan {
namespace {

// A stand-in for a host object: the core only keeps and compares it, and
// with no release hook installed nothing is called when it goes.
HostCallable callable() {
  // A function-local static gives every call the same address, so each HostCallable built here
  // wraps one and the same pointer.
  static int object = 0;
  return HostCallable(make_shared_record<const ForeignObject>(static_cast<void*>(&object)));
}

// Builds a shared content spec and records a test failure if make refuses it; the caller then gets
// nullptr in place of a spec.
SharedContentSpec spec(ContentSpec::Case value) {
  Result<SharedContentSpec> made = ContentSpec::make(std::move(value));
  EXPECT_TRUE(made.has_value());
  return made ? *made : nullptr;
}

// An atomic spec with a null first member, the given actions and optional extractor, and val
// derivation; called with no arguments it holds no callable of its own, which the builtin cases
// rely on.
AtomicSpec atomic(std::optional<Extractor> extractor = std::nullopt, Vec<ActionSpec> actions = {}) {
  return AtomicSpec{nullptr, std::move(actions), std::move(extractor),
                    ItemDerivationDirective::val};
}

// A predicate that carries a host callable, the kind has_py_callbacks must report wherever it
// sits.
CellPredicate custom_predicate() {
  return CellPredicate(CellPredicate::Custom{SharedStr("d"), callable()});
}
// A regex predicate with no callable, used wherever a condition must not count as a callback.
CellPredicate plain_predicate() {
  return CellPredicate(CellPredicate::RegexMatched{SharedStr("x+")});
}
// An extractor that carries a host callable.
Extractor custom_extractor() {
  return Extractor(Extractor::Custom{SharedStr("d"), callable()});
}

// Wraps a condition and two branches in a conditional spec; a refusal from make shows up as a
// failure through spec.
SharedContentSpec conditional(CellPredicate condition, SharedContentSpec positive,
                              SharedContentSpec negative) {
  return spec(ConditionalSpec{std::move(condition), std::move(positive), std::move(negative)});
}

// Where a pattern tree may hold a callback; each level given separately.
struct Tree {
  // An empty optional leaves that level without a condition, and Tree{} leaves content null, so
  // the plain case builds a cell with no content spec.
  std::optional<CellPredicate> table, subtable, row, subrow, cell;
  SharedContentSpec content;
};

// Builds a single path table, subtable, row, subrow, cell, each level with one child and its own
// condition taken from tree; every make result is dereferenced, so each level must be accepted.
std::shared_ptr<const TablePattern> build(const Tree& tree) {
  auto cell = make_shared_record<const CellPattern>(CellPattern{tree.cell, tree.content, {}});
  auto subrow = *SubrowPattern::make(tree.subrow, {}, {cell});
  auto row = *RowPattern::make(tree.row, {}, {subrow});
  auto subtable = *SubtablePattern::make(tree.subtable, {}, {row});
  return *TablePattern::make(tree.table, {subtable}, {});
}

// calls_host is the answer has_py_callbacks must give for the tree the case builds.
struct CallbackCase {
  const char* name;
  std::function<Tree()> tree;
  bool calls_host;
};

class HasPyCallbacks : public testing::TestWithParam<CallbackCase> {};

// has_py_callbacks is given only the root, so it must descend through every level and into the
// cell's content spec.
TEST_P(HasPyCallbacks, FindsCallbacksAnywhereInTheTree) {
  EXPECT_EQ(has_py_callbacks(*build(GetParam().tree())), GetParam().calls_host);
}

// Each case puts one callable at one spot, or none at all, so a search that misses that spot fails
// just that case; the last argument makes each case's name its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, HasPyCallbacks,
    testing::Values(
        CallbackCase{"plain", [] { return Tree{}; }, false},
        CallbackCase{"builtin_conditions_everywhere",
                     [] {
                       // One builtin predicate is copied into all five levels, with a builtin
                       // atomic spec as content, so conditions without a callable must not count.
                       const CellPredicate p = plain_predicate();
                       return Tree{p, p, p, p, p, spec(atomic())};
                     },
                     false},
        CallbackCase{"table_condition", [] { return Tree{.table = custom_predicate()}; }, true},
        CallbackCase{"subtable_condition", [] { return Tree{.subtable = custom_predicate()}; },
                     true},
        CallbackCase{"row_condition", [] { return Tree{.row = custom_predicate()}; }, true},
        CallbackCase{"subrow_condition",
                     [] {
                       // An External predicate carries a callable too and must count like a Custom
                       // one.
                       return Tree{.subrow = CellPredicate(
                                       CellPredicate::External{SharedStr("n"), callable()})};
                     },
                     true},
        CallbackCase{"cell_condition", [] { return Tree{.cell = custom_predicate()}; }, true},
        CallbackCase{"atomic_extractor",
                     [] { return Tree{.content = spec(atomic(custom_extractor()))}; }, true},
        CallbackCase{"builtin_extractor",
                     [] { return Tree{.content = spec(atomic(Extractor(Extractor::Trimmed{})))}; },
                     false},
        CallbackCase{"custom_step_in_nested_chain",
                     [] {
                       // The custom step sits one chain deeper, behind a builtin Trimmed step, so
                       // the search must enter nested chains and look past the first step.
                       Extractor inner = *Extractor::chain({custom_extractor()});
                       Extractor outer =
                           *Extractor::chain({Extractor(Extractor::Trimmed{}), inner});
                       return Tree{.content = spec(atomic(outer))};
                     },
                     true},
        CallbackCase{"delimited_atomic_extractor",
                     [] {
                       // The delimited spec holds its atomic part by shared pointer; the callable
                       // is only inside that part.
                       auto part = make_shared_record<const AtomicSpec>(atomic(custom_extractor()));
                       return Tree{.content = spec(*DelimitedSpec::make(SharedStr(";"), part))};
                     },
                     true},
        CallbackCase{"compound_second_segment",
                     [] {
                       // Only the second segment carries the custom extractor, so a search that
                       // stops after the first segment gives the wrong answer.
                       Vec<CompoundSegment> segments{
                           *CompoundSegment::make(SharedStr(), spec(atomic())),
                           *CompoundSegment::make(SharedStr(":"),
                                                  spec(atomic(custom_extractor())))};
                       return Tree{.content = spec(*CompoundSpec::make(segments, SharedStr()))};
                     },
                     true},
        CallbackCase{"conditional_condition",
                     [] {
                       // Here the callable is the condition itself, and both branches are builtin.
                       return Tree{.content = conditional(custom_predicate(), spec(atomic()),
                                                          spec(atomic()))};
                     },
                     true},
        CallbackCase{"conditional_negative_branch",
                     [] {
                       // Builtin condition and positive branch; only the negative branch holds the
                       // callable.
                       return Tree{.content = conditional(plain_predicate(), spec(atomic()),
                                                          spec(atomic(custom_extractor())))};
                     },
                     true},
        CallbackCase{"conditional_without_callbacks",
                     [] {
                       // The same shape with nothing custom anywhere must give false.
                       return Tree{.content = conditional(plain_predicate(), spec(atomic()),
                                                          spec(atomic()))};
                     },
                     false},
        CallbackCase{"custom_filter_of_a_provider",
                     [] {
                       // The callable sits in the filter of an action's provider, not in any
                       // predicate or extractor, so the search must reach into the atomic spec's
                       // actions.
                       FilterCond filter(FilterCond::Custom{SharedStr("d"), callable()});
                       ProviderSpec provider = *ProviderSpec::make(
                           1, TraversalOrder::row_major, filter, ProviderKind::val, std::nullopt);
                       ActionSpec action =
                           *ActionSpec::make(OperationType::rec, std::nullopt, {provider},
                                             std::nullopt, std::nullopt, RecordKey(), false);
                       return Tree{.content = spec(atomic(std::nullopt, {action}))};
                     },
                     true},
        CallbackCase{"external_term_in_an_or_group",
                     [] {
                       // The external term is in the second alternative of the or group, after a
                       // builtin same_row term, so every alternative must be searched.
                       FilterTerm term(FilterTerm::Kind::external, SharedStr("n"), callable());
                       FilterCond filter =
                           FilterCond::or_of({{FilterTerm(FilterTerm::Kind::same_row)}, {term}});
                       ProviderSpec provider = *ProviderSpec::make(
                           1, TraversalOrder::row_major, filter, ProviderKind::val, std::nullopt);
                       ActionSpec action =
                           *ActionSpec::make(OperationType::rec, std::nullopt, {provider},
                                             std::nullopt, std::nullopt, RecordKey(), false);
                       return Tree{.content = spec(atomic(std::nullopt, {action}))};
                     },
                     true}),
    [](const testing::TestParamInfo<CallbackCase>& info) { return std::string(info.param.name); });

// Conditional specs nested `levels` deep, innermost first.
Result<SharedContentSpec> nested(std::uint32_t levels) {
  // One leaf is both the innermost spec and every negative branch; each pass wraps the previous
  // result as the positive branch, so depth rises by one per pass (levels 2 gives a conditional
  // around a conditional, depth 2). The loop stops at the first refusal and returns that error.
  SharedContentSpec leaf = spec(atomic());
  Result<SharedContentSpec> current = leaf;
  for (std::uint32_t i = 0; i < levels && current; ++i) {
    current = ContentSpec::make(ConditionalSpec{plain_predicate(), *current, leaf});
  }
  return current;
}

// kMaxNesting levels must be accepted at exactly that depth; one more wrap, here with the deep
// spec on the negative side, must be refused with a message error.
TEST(ContentSpecNesting, AcceptsTheBoundAndRefusesOneMore) {
  Result<SharedContentSpec> deepest = nested(kMaxNesting);
  ASSERT_TRUE(deepest.has_value());
  EXPECT_EQ((*deepest)->depth(), kMaxNesting);

  Result<SharedContentSpec> too_deep =
      ContentSpec::make(ConditionalSpec{plain_predicate(), spec(atomic()), *deepest});
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().kind(), CoreErr::Kind::message);
  EXPECT_EQ(too_deep.error().text(),
            "Conditional content specs nest too deeply: more than 256 levels");
}

// Atomic, delimited and compound specs stay at depth 0 even when nested in one another; a
// conditional adds one to the deeper of its branches.
TEST(ContentSpecNesting, OnlyConditionalSpecsAddDepth) {
  auto part = make_shared_record<const AtomicSpec>(atomic());
  SharedContentSpec delimited = spec(*DelimitedSpec::make(SharedStr(";"), part));
  SharedContentSpec compound =
      spec(*CompoundSpec::make({*CompoundSegment::make(SharedStr(), delimited)}, SharedStr()));
  EXPECT_EQ(spec(atomic())->depth(), 0u);
  EXPECT_EQ(delimited->depth(), 0u);
  EXPECT_EQ(compound->depth(), 0u);
  // The deeper branch counts, whichever side it is on.
  SharedContentSpec one = conditional(plain_predicate(), compound, delimited);
  // one has depth 1, so pairing it with a depth-0 atomic gives 1 + 1 = 2 on either side.
  EXPECT_EQ(conditional(plain_predicate(), spec(atomic()), one)->depth(), 2u);
  EXPECT_EQ(conditional(plain_predicate(), one, spec(atomic()))->depth(), 2u);
}

// Two trees of the greatest depth, built separately so no node is shared, must compare equal, and
// one a level shallower must compare unequal.
TEST(ContentSpecNesting, DeepSpecsCompareWithoutTrouble) {
  // Equality walks both trees; at the bound it must still finish.
  Result<SharedContentSpec> a = nested(kMaxNesting);
  Result<SharedContentSpec> b = nested(kMaxNesting);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(same_spec(*a, *b));
  EXPECT_FALSE(same_spec(*a, *nested(kMaxNesting - 1)));
}

#ifndef PYVORLAN_PLAIN_HEAP

// Blocks of the calling thread's mimalloc heap now in use.
std::size_t blocks_in_use() {
  // mimalloc calls the visitor once per heap area with a null block as well as once per block;
  // skipping the null calls counts blocks only, and returning true keeps the walk going.
  std::size_t count = 0;
  mi_heap_visit_blocks(
      mi_heap_get_default(), true,
      [](const mi_heap_t*, const mi_heap_area_t*, void* block, std::size_t, void* arg) {
        if (block != nullptr) ++*static_cast<std::size_t*>(arg);
        return true;
      },
      &count);
  return count;
}

// Copying a row with a new quantifier must add exactly one block while the copy's children compare
// equal to the original's, so the 1,000 cell patterns below are not duplicated.
TEST(QuantifierCopy, OfAWideRowIsOneAllocation) {
  Vec<std::shared_ptr<const CellPattern>> cells;
  for (int i = 0; i < 1000; ++i) {
    cells.push_back(make_shared_record<const CellPattern>(CellPattern{{}, spec(atomic()), {}}));
  }
  auto subrow = *SubrowPattern::make(std::nullopt, {}, std::move(cells));
  auto row = *RowPattern::make(plain_predicate(), {}, {subrow});

  // Nothing else may allocate between the two counts, or the difference would include it.
  const std::size_t before = blocks_in_use();
  auto copy = with_quantifier(*row, Quantifier(Quantifier::Kind::one_or_more));
  const std::size_t after = blocks_in_use();

  EXPECT_EQ(after - before, 1u);
  EXPECT_EQ(copy->children, row->children);
  EXPECT_EQ(copy->quantifier, Quantifier(Quantifier::Kind::one_or_more));
  // The original keeps the default quantifier; only the copy has the new one.
  EXPECT_EQ(row->quantifier, Quantifier());

  // The same for a subrow of the 1,000 cells themselves.
  const std::size_t before_subrow = blocks_in_use();
  // exactly returns a Result, dereferenced here because 3 is accepted.
  auto subrow_copy = with_quantifier(*subrow, *Quantifier::exactly(3));
  EXPECT_EQ(blocks_in_use() - before_subrow, 1u);
  EXPECT_EQ(subrow_copy->children, subrow->children);
}

// Two allocations of different kinds must each show as one block; a counter that never counts
// would give 0 here and fail.
TEST(QuantifierCopy, CounterSeesAllocations) {
  // Without this the test above would pass with a counter that counts nothing.
  const std::size_t before = blocks_in_use();
  Vec<int> one(4);
  auto two = make_shared_record<int>(5);
  EXPECT_EQ(blocks_in_use() - before, 2u);
}

#endif

}  // namespace
}  // namespace pyvorlan
