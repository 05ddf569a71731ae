// Schema: the ordered attribute names of a recordset.
//
// A schema promises that its names are unique (exact text comparison), so an
// attribute is named by its text and found by a scan from the start. Names
// are SharedStr so that transformations that keep, permute or copy
// attributes share the texts instead of copying them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "util/core_err.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

class Schema {
 public:
  // The schema of no attributes.
  Schema() = default;

  // Fails with "Duplicate attribute: <name>" for the first name that repeats
  // an earlier one. Linear in the number of names (a hash set checks wide
  // schemas).
  static Result<Schema> create(Vec<SharedStr> names);

  // For names the caller already knows to be unique, such as a permutation
  // of another schema's names; skips the check.
  static Schema assume_unique(Vec<SharedStr> names) noexcept {
    Schema schema;
    schema.names_ = std::move(names);
    return schema;
  }

  // Position of the attribute called `name`.
  std::optional<std::size_t> index_of(std::string_view name) const noexcept;

  std::size_t size() const noexcept { return names_.size(); }
  bool empty() const noexcept { return names_.empty(); }
  const SharedStr& operator[](std::size_t i) const noexcept { return names_[i]; }
  const Vec<SharedStr>& names() const noexcept { return names_; }

  friend bool operator==(const Schema&, const Schema&) = default;

 private:
  Vec<SharedStr> names_;
};

}  // namespace pyvorlan
