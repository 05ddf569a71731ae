// The word-at-a-time ASCII check: one byte with its high bit set is found
// wherever it stands, at every length the loads split differently.
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace pyvorlan {
namespace {

TEST(IsAscii, FindsOneHighByteAtEveryPositionAndLength) {
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string text(length, 'a');
    // Bytes past the text must not be read as part of it.
    const std::string padded = text + "\xC3\xA9";
    EXPECT_TRUE(utf8::is_ascii(std::string_view(padded).substr(0, length))) << length;
    for (std::size_t at = 0; at < length; ++at) {
      text[at] = '\x80';
      EXPECT_FALSE(utf8::is_ascii(text)) << length << " at " << at;
      text[at] = '\x7F';
      EXPECT_TRUE(utf8::is_ascii(text)) << length << " at " << at;
      text[at] = 'a';
    }
  }
}

}  // namespace
}  // namespace pyvorlan
