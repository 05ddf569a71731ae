// What Python cannot make: a compound segment that is neither atomic nor
// delimited (the segment constructor refuses one, the record itself does
// not), and the pieces the serializer offers one by one.
#include <gtest/gtest.h>

#include <utility>

#include "opn/serialize/serializer.hpp"

namespace pyvorlan {
namespace {

SharedContentSpec spec(ContentSpec::Case value) {
  Result<SharedContentSpec> made = ContentSpec::make(std::move(value));
  EXPECT_TRUE(made.has_value());
  return made ? *made : nullptr;
}

SharedContentSpec val() {
  return spec(AtomicSpec{nullptr, {}, std::nullopt, ItemDerivationDirective::val});
}

TEST(OpnSerializer, CompoundSegmentOfAnotherKindFails) {
  const SharedContentSpec conditional =
      spec(ConditionalSpec{CellPredicate(CellPredicate::Blank{}), val(), val()});
  CompoundSpec compound;
  compound.segments.push_back(CompoundSegment{SharedStr(";"), val()});
  compound.segments.push_back(CompoundSegment{SharedStr(","), conditional});
  const Result<String> text = serialize_compound(compound);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), "Unsupported compound segment type");
}

TEST(OpnSerializer, Pieces) {
  EXPECT_EQ(*serialize_quantifier(Quantifier()), "");
  EXPECT_EQ(*serialize_quantifier(*Quantifier::exactly(1)), "{1}");
  EXPECT_EQ(*serialize_quantifier(Quantifier(Quantifier::Kind::zero_or_more)), "*");
  EXPECT_EQ(serialize_quantifier(*Quantifier::exactly(2147483648)).error().text(),
            "Cannot serialize integer: 2147483648 is outside 0 to 2147483647");

  const Result<DelimitedSpec> delimited = DelimitedSpec::make(
      SharedStr(";"), make_shared_record<const AtomicSpec>(
                          AtomicSpec{nullptr, {}, std::nullopt, ItemDerivationDirective::aux}));
  ASSERT_TRUE(delimited.has_value());
  EXPECT_EQ(*serialize_delimited(*delimited), "(AUX){\";\"}");
}

}  // namespace
}  // namespace pyvorlan
