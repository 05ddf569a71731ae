// Transformations: the reshaping steps applied to a recordset after
// extraction (move an attribute, normalise whitespace, split values into
// more attributes, reorder attributes).
//
// A Transformation is an immutable value, one of five cases, compared case
// and fields alike. Applying one never changes its input: it returns a new
// shared recordset, or the input itself when nothing would change, or an
// error and no partial result. Every case keeps the number and order of
// records, and values that pass through unchanged are shared, not copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "recordset/recordset_core.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

// The names given to the attributes a delimited split makes: "%i" stands
// for the attribute's position, counted from 1.
inline constexpr std::string_view kDefaultAnonymousTemplate = "$a_%i";

// The name of anonymous attribute `n`: `name_template` with every "%i"
// replaced by n in decimal ("$a_%i" and 3 give "$a_3").
SharedStr anonymous_attribute(std::string_view name_template, std::uint64_t n);

class Transformation {
 public:
  // Moves the first attribute to `position`, shifting those before it left.
  struct Anchor {
    std::int64_t position;
    friend bool operator==(const Anchor&, const Anchor&) = default;
  };

  // Trims every value and collapses its inner runs of ASCII whitespace.
  struct Whitespace {
    friend bool operator==(const Whitespace&, const Whitespace&) = default;
  };

  // Splits the values of every attribute (or of only_attributes, kept
  // sorted and unique) at a literal delimiter, replacing the whole schema
  // by anonymous attributes named from name_template.
  struct DelimitedSplit {
    std::optional<Vec<SharedStr>> only_attributes;
    SharedStr delimiter;
    SharedStr name_template;
    friend bool operator==(const DelimitedSplit&, const DelimitedSplit&) = default;
  };

  // Splits one attribute's values at the matches of a regex into as many
  // attributes as the longest split has parts.
  struct FieldSplit {
    SharedStr attribute;
    SharedStr delimiter;
    Vec<SharedStr> part_attribute_names;  // empty: "<attribute>_<n>"
    friend bool operator==(const FieldSplit&, const FieldSplit&) = default;
  };

  // Puts the named attributes first, in the given order; the rest follow.
  struct Reorder {
    Vec<SharedStr> order;
    friend bool operator==(const Reorder&, const Reorder&) = default;
  };

  using Case = std::variant<Anchor, Whitespace, DelimitedSplit, FieldSplit, Reorder>;

  // Takes the case as it is; apply_transformation() still rejects invalid fields.
  explicit Transformation(Case value) : case_(std::move(value)) {}

  // Fails with "position must be non-negative: <position>".
  static Result<Transformation> anchor(std::int64_t position);
  static Transformation whitespace() { return Transformation(Whitespace{}); }
  // Sorts and deduplicates `only_attributes`. Fails with "delimiter must be
  // non-empty" or "Anonymous attribute template must contain the
  // placeholder %i".
  static Result<Transformation> delimited_split(
      std::optional<Vec<SharedStr>> only_attributes, SharedStr delimiter,
      SharedStr name_template = SharedStr(kDefaultAnonymousTemplate));
  static Transformation field_split(SharedStr attribute, SharedStr delimiter,
                                    Vec<SharedStr> part_attribute_names);
  static Transformation reorder(Vec<SharedStr> order) {
    return Transformation(Reorder{std::move(order)});
  }

  const Case& get() const noexcept { return case_; }

  friend bool operator==(const Transformation&, const Transformation&) = default;

 private:
  Case case_;
};

// `transformation` with a delimited split's name template replaced by
// `name_template` (not checked here; apply_transformation() checks it). Other cases are
// returned as they are.
Transformation with_template(const Transformation& transformation, SharedStr name_template);

// Applies `transformation` to `input`. (Not called `apply`: argument-
// dependent lookup on std::shared_ptr would drag std::apply into every call.)
// An input that no one else holds may be changed and returned in place of a
// new recordset: the interpreter hands over the records it just built.
Result<SharedRecordset> apply_transformation(const Transformation& transformation,
                                             SharedRecordset input);

// The cases one by one, as apply_transformation() dispatches to them.
Result<SharedRecordset> apply_transformation(const Transformation::Anchor& anchor,
                                             SharedRecordset input);
Result<SharedRecordset> apply_transformation(const Transformation::Whitespace& whitespace,
                                             const SharedRecordset& input);
Result<SharedRecordset> apply_transformation(const Transformation::DelimitedSplit& split,
                                             const SharedRecordset& input);
Result<SharedRecordset> apply_transformation(const Transformation::FieldSplit& split,
                                             const SharedRecordset& input);
Result<SharedRecordset> apply_transformation(const Transformation::Reorder& reorder,
                                             SharedRecordset input);

}  // namespace pyvorlan
