// Texts for the cell items that tests make by hand. An item refers to a
// text that something else keeps alive (in the product, its semantics);
// these are kept for the rest of the test program.
#pragma once

#include <deque>
#include <mutex>
#include <string_view>

#include "util/shared_str.hpp"

namespace pyvorlan {

inline TextRef kept_text(std::string_view text) {
  static std::mutex guard;
  static std::deque<SharedStr> texts;  // elements stay put as it grows
  std::lock_guard lock(guard);
  return TextRef(texts.emplace_back(text));
}

}  // namespace pyvorlan
