// Transformations: each case on a small recordset, the cases that leave
// their input alone, and the errors that reach the caller.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "recordset/transformation.hpp"

namespace pyvorlan {
namespace {

using Value = std::optional<std::string_view>;
using Names = Vec<std::string_view>;
using Records = Vec<Vec<Value>>;
// Written in expected records for an absent value.
constexpr std::nullopt_t missing = std::nullopt;

// Turns views into the SharedStr list that Schema and the factories take.
Vec<SharedStr> texts(const Names& items) {
  Vec<SharedStr> out;
  for (std::string_view item : items) out.emplace_back(item);
  return out;
}

// Pushes values record by record, each record closed by end_record, which must succeed; share
// consumes the builder and gives the shared form transformations take.
SharedRecordset make(const Names& names, const Records& records) {
  RecordsetCore recordset = RecordsetCore::with_capacity(*Schema::create(texts(names)), 0);
  for (const auto& record : records) {
    for (const Value& value : record) {
      recordset.push_value(value ? RecordsetCore::Value(SharedStr(*value)) : std::nullopt);
    }
    EXPECT_TRUE(recordset.end_record().has_value());
  }
  return std::move(recordset).share();
}

// The names come back as views into the recordset's own strings, valid only while it lives.
Names names_of(const RecordsetCore& recordset) {
  Names out;
  for (const SharedStr& name : recordset.names()) out.push_back(name.view());
  return out;
}

// Turns records back into optional views so results compare with literals; a missing value stays
// missing, not empty.
Records records_of(const RecordsetCore& recordset) {
  Records out;
  for (std::size_t r = 0; r < recordset.count(); ++r) {
    out.emplace_back();
    for (const auto& value : recordset.record(r)) {
      out.back().push_back(value ? Value(value->view()) : missing);
    }
  }
  return out;
}

// Applies a transformation that must succeed; on failure the error text is printed and nullptr
// comes back.
SharedRecordset run(const Transformation& transformation, const SharedRecordset& input) {
  auto result = apply_transformation(transformation, input);
  EXPECT_TRUE(result.has_value()) << result.error().text();
  return result ? *result : nullptr;
}

// Factories refuse bad arguments at creation, each with its own message.
TEST(Transformation, FactoriesValidateAndCompare) {
  EXPECT_EQ(Transformation::anchor(-1).error().text(), "position must be non-negative: -1");
  EXPECT_EQ(Transformation::delimited_split(std::nullopt, SharedStr()).error().text(),
            "delimiter must be non-empty");
  EXPECT_EQ(
      Transformation::delimited_split(std::nullopt, SharedStr(";"), SharedStr("x")).error().text(),
      "Anonymous attribute template must contain the placeholder %i");

  // A names list of b, a, b compares equal to a, b, so neither the duplicate nor the order
  // matters.
  const auto split = *Transformation::delimited_split(texts({"b", "a", "b"}), SharedStr(";"));
  EXPECT_EQ(split, *Transformation::delimited_split(texts({"a", "b"}), SharedStr(";")));
  EXPECT_NE(split, with_template(split, SharedStr("c%i")));
  EXPECT_EQ(std::get<Transformation::DelimitedSplit>(with_template(split, SharedStr("c%i")).get())
                .name_template,
            "c%i");
  // with_template changes a delimited split's template; on whitespace it gives back an equal
  // transformation.
  EXPECT_EQ(with_template(Transformation::whitespace(), SharedStr("c%i")),
            Transformation::whitespace());
  EXPECT_NE(*Transformation::anchor(1), *Transformation::anchor(2));
}

// anchor(2) moves the first attribute to position 2: a, b, c, d becomes b, c, a, d, and each
// record's values move with their names; same_as shows the moved value is the input's own string.
TEST(Transformation, AnchorMovesTheFirstAttribute) {
  const auto input = make({"a", "b", "c", "d"}, {{"1", "2", missing, "4"}});
  const auto out = run(*Transformation::anchor(2), input);
  EXPECT_EQ(names_of(*out), (Names{"b", "c", "a", "d"}));
  EXPECT_EQ(records_of(*out), (Records{{"2", missing, "1", "4"}}));
  EXPECT_TRUE(out->value(0, 2)->same_as(*input->value(0, 0)));

  // Anchoring at 0, or at 4 with four attributes, gives back the input pointer itself.
  EXPECT_EQ(run(*Transformation::anchor(0), input), input);
  EXPECT_EQ(run(*Transformation::anchor(4), input), input);
  // Building the case directly skips the factory's check, so apply_transformation makes it again.
  EXPECT_EQ(apply_transformation(Transformation(Transformation::Anchor{-3}), input).error().text(),
            "position must be non-negative: -3");
}

// Missing values stay missing, and a value already normal is kept as the same string.
TEST(Transformation, WhitespaceNormalisesPresentValues) {
  const auto input = make({"a"}, {{"  x\t\ty "}, {"already normal"}, {missing}});
  const auto out = run(Transformation::whitespace(), input);
  EXPECT_EQ(records_of(*out), (Records{{"x y"}, {"already normal"}, {missing}}));
  EXPECT_TRUE(out->value(1, 0)->same_as(*input->value(1, 0)));
}

// With no names given every attribute is split: a has at most 2 pieces and b 1, so three columns
// numbered 1 to 3; short pieces and the missing b become empty strings.
TEST(Transformation, DelimitedSplitWidensEveryAttribute) {
  const auto input = make({"a", "b"}, {{"x;y", "p"}, {"z", missing}});
  const auto out = run(*Transformation::delimited_split(std::nullopt, SharedStr(";")), input);
  EXPECT_EQ(names_of(*out), (Names{"$a_1", "$a_2", "$a_3"}));
  EXPECT_EQ(records_of(*out), (Records{{"x", "y", "p"}, {"z", "", ""}}));

  // Splitting only b, whose values hold no delimiter, changes nothing, and the input itself comes
  // back.
  const auto only_b = *Transformation::delimited_split(texts({"b"}), SharedStr(";"));
  const auto unchanged = run(only_b, input);
  EXPECT_EQ(unchanged, input);
  EXPECT_EQ(names_of(*unchanged), (Names{"a", "b"}));

  // Each %i takes the column's number; a is not split yet still counts as column 1, so it keeps
  // x;y under c1_1 and b's three pieces take c2_2 to c4_4.
  const auto named =
      run(with_template(only_b, SharedStr("c%i_%i")), make({"a", "b"}, {{"x;y", "1;2;3"}}));
  EXPECT_EQ(names_of(*named), (Names{"c1_1", "c2_2", "c3_3", "c4_4"}));
  EXPECT_EQ(records_of(*named), (Records{{"x;y", "1", "2", "3"}}));

  // A template without %i set through with_template is refused only when applied, and the message
  // then ends with the template.
  EXPECT_EQ(apply_transformation(with_template(only_b, SharedStr("c")), input).error().text(),
            "Anonymous attribute template must contain the placeholder %i: c");
}

// The regex splits addr into addr_1 and addr_2 in its place; the width is the most pieces found,
// and records with fewer get missing values, not empty ones as in delimited_split.
TEST(Transformation, FieldSplitReplacesOneAttribute) {
  const auto input =
      make({"id", "addr", "zip"}, {{"1", "a, b", "z1"}, {"2", "c", "z2"}, {"3", missing, "z3"}});
  const auto out =
      run(Transformation::field_split(SharedStr("addr"), SharedStr(",\\s*"), {}), input);
  EXPECT_EQ(names_of(*out), (Names{"id", "addr_1", "addr_2", "zip"}));
  EXPECT_EQ(
      records_of(*out),
      (Records{{"1", "a", "b", "z1"}, {"2", "c", missing, "z2"}, {"3", missing, missing, "z3"}}));

  // Given part names must match the piece count: one name for two pieces is refused.
  EXPECT_EQ(apply_transformation(
                Transformation::field_split(SharedStr("addr"), SharedStr(","), texts({"x"})),
                make({"addr"}, {{"a,b"}}))
                .error()
                .text(),
            "partAttributeNames size (1) must equal split part count (2)");
  // Part names may not clash with an attribute that stays, here zip.
  EXPECT_EQ(apply_transformation(
                Transformation::field_split(SharedStr("addr"), SharedStr(","), texts({"zip", "y"})),
                input)
                .error()
                .text(),
            "Duplicate attribute: zip");
  // An unknown attribute, or one whose values never split (zip holds no comma), gives back the
  // input unchanged.
  EXPECT_EQ(run(Transformation::field_split(SharedStr("nope"), SharedStr(","), {}), input), input);
  EXPECT_EQ(run(Transformation::field_split(SharedStr("zip"), SharedStr(","), {}), input), input);
  // A regex that does not compile makes the apply fail.
  EXPECT_FALSE(apply_transformation(
                   Transformation::field_split(SharedStr("addr"), SharedStr("("), {}), input)
                   .has_value());
}

// Held elsewhere, the recordset is left as it is and a new one comes back; moved in as the only
// holder, the same object comes back with its values rearranged.
TEST(Transformation, PermutingRecordsNoOneElseHoldsRearrangesThemInPlace) {
  const Records records{{"1", "2", missing, "a longer text"}, {"5", missing, "7", "8"}};
  const Records moved{{"2", missing, "1", "a longer text"}, {missing, "7", "5", "8"}};
  // Held elsewhere too: the input stays as it was.
  const auto shared = make({"a", "b", "c", "d"}, records);
  const auto copy = run(*Transformation::anchor(2), shared);
  EXPECT_NE(copy, shared);
  EXPECT_EQ(records_of(*shared), records);
  EXPECT_EQ(records_of(*copy), moved);
  // Handed over: the same records, rearranged.
  SharedRecordset sole = make({"a", "b", "c", "d"}, records);
  // The address is saved before the move so the result's identity can be checked after it.
  const RecordsetCore* where = sole.get();
  auto out = apply_transformation(*Transformation::anchor(2), std::move(sole));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->get(), where);
  EXPECT_EQ(names_of(**out), (Names{"b", "c", "a", "d"}));
  EXPECT_EQ(records_of(**out), moved);
}

TEST(Transformation, ReorderPutsNamedAttributesFirst) {
  const auto input = make({"a", "b", "c"}, {{"1", "2", "3"}});
  const auto out = run(Transformation::reorder(texts({"c", "zz", "a", "c"})), input);
  EXPECT_EQ(names_of(*out), (Names{"c", "a", "b"}));
  EXPECT_EQ(records_of(*out), (Records{{"3", "1", "2"}}));
}

// Every case must take a recordset with attributes but no records and give a non-null result that
// is empty too.
TEST(Transformation, EmptyRecordsetPassesEveryCase) {
  const auto input = make({"a", "b"}, {});
  const Transformation all[] = {*Transformation::anchor(1), Transformation::whitespace(),
                                *Transformation::delimited_split(std::nullopt, SharedStr(";")),
                                Transformation::field_split(SharedStr("a"), SharedStr(","), {}),
                                Transformation::reorder(texts({"b"}))};
  for (const Transformation& transformation : all) {
    const auto out = run(transformation, input);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->count(), 0u);
  }
}

}  // namespace
}  // namespace pyvorlan
