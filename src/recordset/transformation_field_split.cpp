// FieldSplit: one attribute's values cut at the matches of a regex, the
// attribute replaced in place by as many part attributes as the longest
// split has parts.
#include <algorithm>

#include "recordset/transformation.hpp"
#include "util/memory.hpp"
#include "util/message.hpp"
#include "util/regex.hpp"

namespace pyvorlan {

Result<SharedRecordset> apply_transformation(const Transformation::FieldSplit& split,
                                             const SharedRecordset& input) {
  const RecordsetCore& from = *input;
  const std::optional<std::size_t> target = from.schema().index_of(split.attribute.view());
  if (!target) return input;

  // Split every present value once, keeping the pieces (views into the
  // input's texts) so the build below need not run the regex again.
  // Record r's pieces are pieces[ends[r] .. ends[r + 1]).
  Vec<std::string_view> pieces;
  Vec<std::size_t> ends;
  ends.reserve(from.count() + 1);
  ends.push_back(0);
  std::size_t parts = 0;
  for (std::size_t r = 0; r < from.count(); ++r) {
    if (const RecordsetCore::Value& value = from.value(r, *target)) {
      auto split_value = split_regex(split.delimiter.view(), value->view());
      if (!split_value) return fail(std::move(split_value.error()));
      parts = std::max(parts, split_value->size());
      pieces.insert(pieces.end(), split_value->begin(), split_value->end());
    }
    ends.push_back(pieces.size());
  }
  if (parts <= 1) return input;

  const auto& given = split.part_attribute_names;
  if (!given.empty() && given.size() != parts) {
    return fail(message("partAttributeNames size (", given.size(),
                        ") must equal split part count (", parts, ")"));
  }
  const std::size_t width = from.width() - 1 + parts;
  if (Result<void> fits = RecordsetCore::check_size(from.count(), width); !fits) {
    return fail(fits.error());
  }
  Vec<SharedStr> names;
  names.reserve(width);
  names.insert(names.end(), from.names().begin(), from.names().begin() + *target);
  for (std::size_t k = 0; k < parts; ++k) {
    names.push_back(given.empty() ? SharedStr(message(split.attribute.view(), "_", k + 1))
                                  : given[k]);
  }
  names.insert(names.end(), from.names().begin() + *target + 1, from.names().end());
  auto schema = Schema::create(std::move(names));
  if (!schema) return fail(std::move(schema.error()));

  RecordsetCore out = RecordsetCore::with_capacity(std::move(*schema), from.count());
  for (std::size_t r = 0; r < from.count(); ++r) {
    const auto record = from.record(r);
    for (std::size_t a = 0; a < *target; ++a) out.push_value(record[a]);
    const RecordsetCore::Value& value = record[*target];
    const std::size_t count = ends[r + 1] - ends[r];
    if (count == 1) {
      out.push_value(value);  // no match: share the whole text
    } else {
      for (std::size_t i = ends[r]; i < ends[r + 1]; ++i) out.push_value(SharedStr(pieces[i]));
    }
    for (std::size_t k = count; k < parts; ++k) out.push_value(std::nullopt);
    for (std::size_t a = *target + 1; a < from.width(); ++a) out.push_value(record[a]);
    (void)out.end_record();
  }
  return std::move(out).share();
}

}  // namespace pyvorlan
