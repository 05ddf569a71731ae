// The file boundary of the CSV reader: checks that raw bytes are UTF-8 before
// they become core text. (Newlines need no pass of their own: the reader
// translates those inside quotes as it goes, see newlines.hpp.)
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace pyvorlan {

// Byte offset of the first ill-formed UTF-8 sequence in `bytes`, or none when
// all of it is valid. Invalid means what a strict UTF-8 decoder rejects:
// stray continuation bytes, overlong forms, surrogates (U+D800-U+DFFF), code
// points above U+10FFFF, bad continuation bytes and sequences cut off by the
// end. The offset is that of the byte starting the bad sequence, the same
// position Python's `bytes.decode("utf-8")` reports as the error's start.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) noexcept;

}  // namespace pyvorlan
