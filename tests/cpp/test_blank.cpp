// Which characters and texts count as blank.
#include <gtest/gtest.h>

#include <string_view>

#include "util/blank.hpp"

namespace pyvorlan {
namespace {

// One code point and whether is_blank_char must call it blank; the table pairs points just inside
// and just outside the blank ranges, so an off-by-one at any range end fails on a single entry.
struct CharCase {
  char32_t c;
  bool blank;
};

TEST(IsBlankChar, ClassifiesEveryRangeEdge) {
  const CharCase cases[] = {
      {0x08, false},   {0x09, true},    {0x0D, true},    {0x0E, false},     {0x1B, false},
      {0x1C, true},    {0x1F, true},    {0x20, true},    {0x21, false},     {'a', false},
      {0x84, false},   {0x85, true},    {0x86, false},   {0xA0, false},     {0x167F, false},
      {0x1680, true},  {0x1681, false}, {0x1FFF, false}, {0x2000, true},    {0x2006, true},
      {0x2007, false}, {0x2008, true},  {0x200A, true},  {0x200B, false},   {0x200C, false},
      {0x200D, false}, {0x2027, false}, {0x2028, true},  {0x2029, true},    {0x202A, false},
      {0x202F, false}, {0x205E, false}, {0x205F, true},  {0x2060, false},   {0x2FFF, false},
      {0x3000, true},  {0x3001, false}, {0xFEFF, false}, {0x10FFFF, false},
  };
  // Each point is checked on its own, so one wrong entry does not hide the rest.
  for (const CharCase& c : cases) {
    // The trace is cast to unsigned so a failure prints the code point as a number.
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(is_blank_char(c.c), c.blank);
  }
}

struct TextCase {
  std::string_view text;
  bool blank;
};

// A text counts as blank only if every character in it is blank. The empty text has no character
// that is not blank, so it counts as blank. The mixed cases show that one non-blank character
// anywhere makes the whole text non-blank.
TEST(IsBlank, NeedsEveryCharacterBlank) {
  const TextCase cases[] = {
      {"", true},
      {"  ", true},
      {"\u0085\u2028 ", true},
      {"\x1C", true},
      {"\t\r\n\v\f", true},
      {"\u3000\u1680\u205F", true},
      {"\u00A0", false},
      {"\u2007", false},
      {"\u202F", false},
      {"\u200B", false},
      {" x", false},
      {"x ", false},
      {"  \u00A0  ", false},
      {"\u3000\u3000a", false},
  };
  for (const TextCase& c : cases) {
    // The trace names the failing text, which would otherwise be lost among the loop's cases.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_blank(c.text), c.blank);
  }
}

}  // namespace
}  // namespace pyvorlan
