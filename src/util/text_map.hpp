// TextMap and TextSet: hash containers keyed by SharedStr and looked up by
// any text.
//
// A map keyed by string_views must keep each view's bytes in place, and a
// short SharedStr holds its bytes inside itself: a view of it moves when
// the string does. Keying by the SharedStr itself keeps the bytes with the
// key, and the transparent hash and equality look a std::string_view up
// without making a SharedStr for it.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
  std::size_t operator()(const SharedStr& text) const noexcept { return (*this)(text.view()); }
};

struct TextEqual {
  using is_transparent = void;
  static std::string_view view_of(std::string_view text) noexcept { return text; }
  static std::string_view view_of(const SharedStr& text) noexcept { return text.view(); }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return view_of(a) == view_of(b);
  }
};

template <class Value>
using TextMap = HashMap<SharedStr, Value, TextHash, TextEqual>;

using TextSet = HashSet<SharedStr, TextHash, TextEqual>;

}  // namespace pyvorlan
