// How deep pattern records may nest (conditional content specs inside
// conditional specs, extractor chains inside chains). Every walk over a
// record recurses, so a depth taken from user input is bounded when the
// record is built instead of overflowing the stack when it is used.
#pragma once

#include <cstdint>

namespace pyvorlan {

inline constexpr std::uint32_t kMaxNesting = 256;

}  // namespace pyvorlan
