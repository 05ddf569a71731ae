// Providers, record keys and actions where the Python classes cannot reach:
// the provider checks that their factories never trigger, structural
// equality, hashing, the default action and calls_host.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "case_name.hpp"
#include "pattern/action.hpp"
#include "pattern/item_filter.hpp"
#include "util/memory.hpp"

namespace pyvorlan {
namespace {

// A condition of one bare same_row term with no host callable in it, so a provider built on it
// leaves calls_host false (see CallsHostWhenAProviderConditionDoes).
FilterCond plain_condition() {
  return FilterCond(FilterCond::Bare{FilterTerm(FilterTerm::Kind::same_row)});
}

// An or of two term lists whose second holds an external term carrying a HostCallable; one such
// term anywhere in a provider's condition is what makes an action's calls_host true.
FilterCond host_condition() {
  return FilterCond::or_of({FilterTerms{FilterTerm(FilterTerm::Kind::blank)},
                            FilterTerms{FilterTerm(FilterTerm::Kind::external, SharedStr("f"),
                                                   HostCallable(ForeignRef()))}});
}

// A context literal with no constant value; ContextLiteralHasFixedFields shows the third field
// filled, there with "kg".
CtxLiteral literal(std::string_view text, ItemType ty) {
  return CtxLiteral{SharedStr(text), ty, std::nullopt};
}

// Dereferences make's result without checking it, so callers must pass only a cardinality that
// make accepts for a VAL provider with a condition (any non-negative value, kUnbounded included).
ProviderSpec val_provider(std::int64_t cardinality = 1) {
  return *ProviderSpec::make(cardinality, TraversalOrder::row_major, plain_condition(),
                             ProviderKind::val, std::nullopt);
}

// One row of the ProviderMake table; `condition` and `literal` only say whether to pass
// plain_condition() or a literal "x", and `error` is the exact message expected.
struct ProviderCase {
  const char* name;
  std::int64_t cardinality;
  bool condition;
  ProviderKind kind;
  bool literal;
  const char* error;  // null: accepted
};

class ProviderMake : public testing::TestWithParam<ProviderCase> {};

// Cases come in pairs that break two rules at once, so the check met first decides the message:
// negative_before_literal passes -1 and a literal and gets the cardinality error;
// condition_before_attr passes ATTR with cardinality 2 and no condition and gets
// "filterCondition".
TEST_P(ProviderMake, ChecksInOrder) {
  const ProviderCase& c = GetParam();
  Result<ProviderSpec> made =
      ProviderSpec::make(c.cardinality, TraversalOrder::column_major,
                         c.condition ? std::optional(plain_condition()) : std::nullopt, c.kind,
                         c.literal ? std::optional(literal("x", ItemType::value)) : std::nullopt);
  // For a rejected case only the error's kind and text are compared.
  if (c.error != nullptr) {
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), CoreErr::Kind::message);
    EXPECT_EQ(made.error().text(), c.error);
    return;
  }
  // An accepted spec keeps the caller's cardinality and traversal order, here column_major.
  ASSERT_TRUE(made);
  EXPECT_EQ(made->cardinality(), c.cardinality);
  EXPECT_EQ(made->traversal_order(), TraversalOrder::column_major);
  EXPECT_EQ(made->is_context_literal(), c.literal);
  // A literal provider has no kind, whatever kind the caller passed.
  EXPECT_EQ(made->kind(), c.literal ? ProviderKind::none : c.kind);
}

// Each case's test name comes from its `name` field through CaseName, so names must stay distinct
// identifiers; literal_skips_the_rest shows a literal bypassing the ATTR and condition checks, and
// attr_unbounded shows the message printing kUnbounded as its number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderMake,
    testing::Values(
        ProviderCase{"negative_before_literal", -1, false, ProviderKind::attr, true,
                     "cardinality must be non-negative: -1"},
        ProviderCase{"literal_skips_the_rest", 5, false, ProviderKind::attr, true, nullptr},
        ProviderCase{"no_condition", 1, false, ProviderKind::val, false, "filterCondition"},
        ProviderCase{"condition_before_attr", 2, false, ProviderKind::attr, false,
                     "filterCondition"},
        ProviderCase{"attr_two", 2, true, ProviderKind::attr, false,
                     "ATTR provider requires cardinality = 1, got: 2"},
        ProviderCase{"attr_zero", 0, true, ProviderKind::attr, false,
                     "ATTR provider requires cardinality = 1, got: 0"},
        ProviderCase{"attr_unbounded", kUnbounded, true, ProviderKind::attr, false,
                     "ATTR provider requires cardinality = 1, got: 9223372036854775807"},
        ProviderCase{"attr_one", 1, true, ProviderKind::attr, false, nullptr},
        ProviderCase{"val_unbounded", kUnbounded, true, ProviderKind::val, false, nullptr},
        ProviderCase{"aux_zero", 0, true, ProviderKind::aux, false, nullptr},
        ProviderCase{"unrestricted", 3, true, ProviderKind::unrestricted, false, nullptr}),
    test_support::CaseName());

// context() fixes every field but the literal, whatever the literal's item type.
TEST(ProviderSpec, ContextLiteralHasFixedFields) {
  const ProviderSpec p =
      ProviderSpec::context(CtxLiteral{SharedStr("unit"), ItemType::attribute, SharedStr("kg")});
  EXPECT_TRUE(p.is_context_literal());
  EXPECT_FALSE(p.condition());
  EXPECT_EQ(p.cardinality(), 1);
  EXPECT_EQ(p.traversal_order(), TraversalOrder::row_major);
  EXPECT_EQ(p.kind(), ProviderKind::none);
  EXPECT_EQ(p.literal()->text, "unit");
  EXPECT_EQ(*p.literal()->const_value, "kg");
}

// Both arrays follow enumerator order, cast from 0 to 6 and 0 to 4; a new enumerator needs a new
// entry and a new count here.
TEST(Words, NameEveryOperationAndKind) {
  const std::string_view operations[] = {"FILL", "PREFIX", "SUFFIX", "AVP",
                                         "REC",  "CONCAT", "JOIN"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(operation_name(OperationType(i)), operations[i]);
  const std::string_view kinds[] = {"Unrestricted", "Val", "Attr", "Aux", "None"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(provider_kind_word(ProviderKind(i)), kinds[i]);
}

Vec<SharedStr> names(std::initializer_list<std::string_view> texts) {
  Vec<SharedStr> out;
  for (std::string_view t : texts) out.emplace_back(t);
  return out;
}

// Positions {5, 0, 5, 2} become {0, 2, 5}; names sort by byte, so "B" (0x42) precedes "a" (0x61),
// and "\xC3\xA9" comes last since its first byte is above ASCII, with the second "b" dropped.
TEST(RecordKey, SortsAndDeduplicatesBothSets) {
  const RecordKey key = *RecordKey::make({5, 0, 5, 2}, names({"b", "B", "a", "b", "\xC3\xA9"}));
  EXPECT_EQ(key.positions(), (Vec<std::int64_t>{0, 2, 5}));
  EXPECT_EQ(key.names(), names({"B", "a", "b", "\xC3\xA9"}));
  EXPECT_FALSE(key.empty());
  EXPECT_TRUE(RecordKey().empty());
}

// Order and repeats in the input do not change equality or hash, because both are normalised by
// make; dropping a name does change equality.
TEST(RecordKey, EqualKeysHashEqual) {
  const RecordKey a = *RecordKey::make({3, 1}, names({"y", "x"}));
  const RecordKey b = *RecordKey::make({1, 3, 1}, names({"x", "y", "x"}));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(RecordKey().hash(), (*RecordKey::make({}, {})).hash());
  EXPECT_NE(a, *RecordKey::make({1, 3}, names({"x"})));
}

TEST(ActionSpec, DefaultIsAnEmptyFill) {
  const ActionSpec action;
  EXPECT_EQ(action.operation_type(), OperationType::fill);
  EXPECT_TRUE(action.providers().empty());
  EXPECT_FALSE(action.delimiter());
  EXPECT_TRUE(action.key().empty());
  EXPECT_FALSE(action.inherited());
  EXPECT_FALSE(action.calls_host());
}

// Each parameter changes one field from the defaults (cardinality 1, anchor 2, not inherited, key
// {1}), so EqualityIsStructural can alter them one at a time.
ActionSpec rec_action(std::int64_t cardinality = 1, std::optional<std::int64_t> anchor = 2,
                      bool inherited = false) {
  Vec<ProviderSpec> providers{val_provider(cardinality),
                              ProviderSpec::context(literal("v", ItemType::value))};
  return *ActionSpec::make(OperationType::rec, SharedStr(";"), std::move(providers), anchor,
                           SharedStr("|"), *RecordKey::make({1}, {}), inherited);
}

TEST(ActionSpec, EqualityIsStructural) {
  // Built twice, the provider lists are separate objects with equal content.
  EXPECT_EQ(rec_action(), rec_action());
  EXPECT_NE(rec_action(), rec_action(2));
  EXPECT_NE(rec_action(), rec_action(1, std::nullopt));
  EXPECT_NE(rec_action(), rec_action(1, 2, true));
  // Same providers, anchor and delimiters as rec_action(), differing only in the empty key.
  const ActionSpec other_key =
      *ActionSpec::make(OperationType::rec, SharedStr(";"), rec_action().providers(), 2,
                        SharedStr("|"), RecordKey(), false);
  EXPECT_NE(rec_action(), other_key);
}

TEST(ActionSpec, AsInheritedChangesOnlyTheFlag) {
  const ActionSpec original = rec_action();
  const ActionSpec inherited = original.as_inherited();
  EXPECT_TRUE(inherited.inherited());
  EXPECT_FALSE(original.inherited());
  EXPECT_EQ(inherited, rec_action(1, 2, true));
  // Marking an already inherited action again gives an equal action.
  EXPECT_EQ(inherited.as_inherited(), inherited);
  // The copy shares the provider list instead of copying it.
  EXPECT_EQ(&inherited.providers(), &original.providers());
}

// An empty list and a list whose only condition is plain both give false; a context literal has no
// condition to count, while adding one host_condition provider gives true.
TEST(ActionSpec, CallsHostWhenAProviderConditionDoes) {
  const auto fill_with = [](Vec<ProviderSpec> providers) {
    return *ActionSpec::make(OperationType::fill, SharedStr(" "), std::move(providers),
                             std::nullopt, std::nullopt, RecordKey(), false);
  };
  const auto provider = [](FilterCond condition) {
    return *ProviderSpec::make(1, TraversalOrder::row_major, std::move(condition),
                               ProviderKind::unrestricted, std::nullopt);
  };
  EXPECT_FALSE(fill_with({}).calls_host());
  EXPECT_FALSE(
      fill_with({provider(plain_condition()), ProviderSpec::context(literal("x", ItemType::value))})
          .calls_host());
  EXPECT_TRUE(fill_with({provider(plain_condition()), provider(host_condition())}).calls_host());
}

}  // namespace
}  // namespace pyvorlan
