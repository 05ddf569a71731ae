// Anchor and Reorder: the two transformations that only permute attributes.

#include "recordset/transformation.hpp"
#include "util/memory.hpp"
#include "util/message.hpp"

namespace pyvorlan {
namespace {

// `input` with attribute i of the result taken from attribute order[i];
// the input itself when the order is the identity.
SharedRecordset permute(SharedRecordset input, const Vec<std::size_t>& order) {
  bool identity = true;
  for (std::size_t i = 0; i < order.size(); ++i) identity = identity && order[i] == i;
  if (identity) return input;

  const RecordsetCore& from = *input;
  Vec<SharedStr> names;
  names.reserve(order.size());
  for (std::size_t i : order) names.push_back(from.names()[i]);
  Schema schema = Schema::assume_unique(std::move(names));
  if (input.use_count() == 1) {
    // No one else holds these records, so no one can see them change: they
    // are rearranged where they lie instead of copied. Every recordset is
    // made mutable and only shared as const, so the cast is sound.
    std::const_pointer_cast<RecordsetCore>(input)->rearrange(std::move(schema), order);
    return input;
  }
  RecordsetCore out = RecordsetCore::with_capacity(std::move(schema), from.count());
  for (std::size_t r = 0; r < from.count(); ++r) {
    const auto record = from.record(r);
    for (std::size_t i : order) out.push_value(record[i]);
    (void)out.end_record();
  }
  return std::move(out).share();
}

}  // namespace

Result<SharedRecordset> apply_transformation(const Transformation::Anchor& anchor,
                                             SharedRecordset input) {
  if (anchor.position < 0) return fail(message("position must be non-negative: ", anchor.position));
  const std::size_t n = input->width();
  const auto p = static_cast<std::uint64_t>(anchor.position);
  if (p == 0 || n < 2 || p >= n) return input;
  // 1, 2, ..., p, 0, p+1, ..., n-1
  Vec<std::size_t> order;
  order.reserve(n);
  for (std::size_t i = 1; i <= p; ++i) order.push_back(i);
  order.push_back(0);
  for (std::size_t i = p + 1; i < n; ++i) order.push_back(i);
  return permute(std::move(input), order);
}

Result<SharedRecordset> apply_transformation(const Transformation::Reorder& reorder,
                                             SharedRecordset input) {
  const Schema& schema = input->schema();
  const std::size_t n = schema.size();
  Vec<bool> placed(n, false);
  Vec<std::size_t> order;
  order.reserve(n);
  const auto place = [&](std::optional<std::size_t> index) {
    if (index && !placed[*index]) {
      placed[*index] = true;
      order.push_back(*index);
    }
  };

  // A scan per name is fine for the usual handful; wide schemas get a map.
  constexpr std::size_t kMapFrom = 32;
  if (n < kMapFrom) {
    for (const SharedStr& name : reorder.order) place(schema.index_of(name.view()));
  } else {
    HashMap<std::string_view, std::size_t> index;
    index.reserve(n);
    for (std::size_t i = 0; i < n; ++i) index.emplace(schema[i].view(), i);
    for (const SharedStr& name : reorder.order) {
      const auto found = index.find(name.view());
      place(found == index.end() ? std::nullopt : std::optional<std::size_t>(found->second));
    }
  }
  for (std::size_t i = 0; i < n; ++i) place(i);
  return permute(std::move(input), order);
}

}  // namespace pyvorlan
