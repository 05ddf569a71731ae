/*
 * Builds Transformation values, names anonymous attributes from a template and routes
 * apply_transformation to the overload for the active case. The factories reject bad arguments
 * when a value is built, while the direct constructor and with_template skip those checks, so the
 * per-case overloads check the same fields again.
 */
#include "recordset/transformation.hpp"

#include <algorithm>
#include <charconv>

#include "util/memory.hpp"
#include "util/message.hpp"

namespace pyvorlan {

SharedStr anonymous_attribute(std::string_view name_template, std::uint64_t n) {
  char digits[24];
  // Any uint64 has at most 20 decimal digits, so the 24-byte buffer always fits the number.
  const auto [digits_end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  const std::string_view number(digits, static_cast<std::size_t>(digits_end - digits));
  String name;
  name.reserve(name_template.size() + 4 * number.size());
  // Each "%i" is replaced left to right and the scan resumes after it: "$a_%i" with 3 appends
  // "$a_", then "3", then the empty tail.
  for (std::size_t at = 0;;) {
    const std::size_t hole = name_template.find("%i", at);
    if (hole == std::string_view::npos) {
      name.append(name_template.substr(at));
      break;
    }
    name.append(name_template.substr(at, hole - at));
    name.append(number);
    at = hole + 2;
  }
  return SharedStr(name);
}

Result<Transformation> Transformation::anchor(std::int64_t position) {
  // The same test the Anchor overload makes, so a bad position fails when the transformation is
  // built.
  if (position < 0) return fail(message("position must be non-negative: ", position));
  return Transformation(Anchor{position});
}

Result<Transformation> Transformation::delimited_split(
    std::optional<Vec<SharedStr>> only_attributes, SharedStr delimiter, SharedStr name_template) {
  if (delimiter.empty()) return fail("delimiter must be non-empty");
  if (name_template.view().find("%i") == std::string_view::npos) {
    return fail("Anonymous attribute template must contain the placeholder %i");
  }
  if (only_attributes) {
    // One canonical form, so that equal sets compare equal.
    auto& names = *only_attributes;
    const auto by_text = [](const SharedStr& a, const SharedStr& b) { return a.view() < b.view(); };
    // Sorting by text puts equal names side by side for unique: b, a, b becomes a, b.
    std::sort(names.begin(), names.end(), by_text);
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  return Transformation(
      DelimitedSplit{std::move(only_attributes), std::move(delimiter), std::move(name_template)});
}

Transformation Transformation::field_split(SharedStr attribute, SharedStr delimiter,
                                           Vec<SharedStr> part_attribute_names) {
  return Transformation(
      FieldSplit{std::move(attribute), std::move(delimiter), std::move(part_attribute_names)});
}

Transformation with_template(const Transformation& transformation, SharedStr name_template) {
  if (const auto* split = std::get_if<Transformation::DelimitedSplit>(&transformation.get())) {
    Transformation::DelimitedSplit copy = *split;
    copy.name_template = std::move(name_template);
    return Transformation(std::move(copy));
  }
  return transformation;
}

Result<SharedRecordset> apply_transformation(const Transformation& transformation,
                                             SharedRecordset input) {
  // visit calls the lambda once, for the active case, so input is moved only once; Anchor and
  // Reorder take it by value.
  return std::visit(
      [&](const auto& which) { return apply_transformation(which, std::move(input)); },
      transformation.get());
}

}  // namespace pyvorlan
