// DelimitedSplit: values cut at a literal delimiter, every attribute
// widened to its longest split, the schema replaced by anonymous names.
#include <algorithm>

#include "recordset/transformation.hpp"
#include "util/memory.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace pyvorlan {
namespace {

std::string_view text_of(const RecordsetCore::Value& value) noexcept {
  return value ? value->view() : std::string_view();
}

}  // namespace

Result<SharedRecordset> apply_transformation(const Transformation::DelimitedSplit& split,
                                             const SharedRecordset& input) {
  const std::string_view delimiter = split.delimiter.view();
  const std::string_view name_template = split.name_template.view();
  if (delimiter.empty()) return fail("delimiter must be non-empty");
  if (name_template.find("%i") == std::string_view::npos) {
    return fail(
        message("Anonymous attribute template must contain the placeholder %i: ", name_template));
  }

  const RecordsetCore& from = *input;
  const std::size_t n = from.width();

  // Which attributes split; then, in one pass over the records, how wide
  // each becomes, counting pieces without building them.
  Vec<bool> splits(n, true);
  if (split.only_attributes) {
    Vec<std::string_view> only;
    only.reserve(split.only_attributes->size());
    for (const SharedStr& name : *split.only_attributes) only.push_back(name.view());
    std::sort(only.begin(), only.end());
    for (std::size_t a = 0; a < n; ++a) {
      splits[a] = std::binary_search(only.begin(), only.end(), from.names()[a].view());
    }
  }
  Vec<std::size_t> widths(n, 1);
  for (std::size_t r = 0; r < from.count(); ++r) {
    const auto record = from.record(r);
    for (std::size_t a = 0; a < n; ++a) {
      if (splits[a]) {
        widths[a] = std::max(widths[a], count_literal_pieces(delimiter, text_of(record[a])));
      }
    }
  }
  if (std::all_of(widths.begin(), widths.end(), [](std::size_t w) { return w == 1; })) {
    return input;
  }

  std::size_t total = 0;
  for (std::size_t w : widths) total += w;
  if (Result<void> fits = RecordsetCore::check_size(from.count(), total); !fits)
    return fail(fits.error());
  Vec<SharedStr> names;
  names.reserve(total);
  for (std::size_t k = 1; k <= total; ++k) names.push_back(anonymous_attribute(name_template, k));
  // Distinct positions give distinct names: positions with more digits give
  // longer names, and among positions with as many digits the first hole
  // sits at the same place and holds different digits.
  RecordsetCore out =
      RecordsetCore::with_capacity(Schema::assume_unique(std::move(names)), from.count());

  for (std::size_t r = 0; r < from.count(); ++r) {
    const auto record = from.record(r);
    for (std::size_t a = 0; a < n; ++a) {
      const RecordsetCore::Value& value = record[a];
      if (widths[a] == 1) {
        out.push_value(value ? *value : SharedStr());
        continue;
      }
      const Vec<std::string_view> parts = split_literal(delimiter, text_of(value));
      if (parts.size() == 1) {
        out.push_value(value ? *value : SharedStr());  // no delimiter: share the whole text
      } else {
        for (std::string_view part : parts) out.push_value(SharedStr(part));
      }
      for (std::size_t k = parts.size(); k < widths[a]; ++k) out.push_value(SharedStr());
    }
    (void)out.end_record();
  }
  return std::move(out).share();
}

}  // namespace pyvorlan
