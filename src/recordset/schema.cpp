/*
 * Checks attribute names for uniqueness before building a Schema, and finds a name's position by a
 * scan from the first.
 */
#include "recordset/schema.hpp"

#include "util/memory.hpp"
#include "util/message.hpp"

namespace pyvorlan {
namespace {

// Below this width comparing every pair is faster than hashing.
constexpr std::size_t kHashFrom = 16;

}  // namespace

Result<Schema> Schema::create(Vec<SharedStr> names) {
  // Narrow lists compare each name with every earlier one: a, b, a fails at i = 2, j = 0.
  if (names.size() < kHashFrom) {
    for (std::size_t i = 1; i < names.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (names[i] == names[j]) return fail(message("Duplicate attribute: ", names[i].view()));
      }
    }
  } else {
    HashSet<std::string_view> seen;
    seen.reserve(names.size());
    for (const SharedStr& name : names) {
      // The set holds views into names, which outlive the check.
      if (!seen.insert(name.view()).second) {
        return fail(message("Duplicate attribute: ", name.view()));
      }
    }
  }
  return assume_unique(std::move(names));
}

std::optional<std::size_t> Schema::index_of(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace pyvorlan
