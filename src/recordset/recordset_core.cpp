/*
 * Builds and reshapes the flat value table: records are appended whole with push, or value by
 * value with end_record closing each one. rearrange reorders every record under a new schema, and
 * share moves the finished recordset into its shared form.
 */
#include "recordset/recordset_core.hpp"

#include "util/memory.hpp"
#include "util/memory_budget.hpp"
#include "util/message.hpp"

namespace pyvorlan {

RecordsetCore RecordsetCore::with_capacity(Schema schema, std::size_t records) {
  RecordsetCore recordset(std::move(schema));
  recordset.values_.reserve(records * recordset.width());
  return recordset;
}

Result<void> RecordsetCore::check_size(std::size_t records, std::size_t width) {
  // Computed in double so that records × width × sizeof(Value) cannot wrap around the way a size_t
  // product could.
  const double needed = static_cast<double>(records) * static_cast<double>(width) * sizeof(Value);
  if (needed <= static_cast<double>(memory_available())) return {};
  return fail(CoreErr::out_of_memory(message("recordset of ", records, " records of ", width,
                                             " attributes needs ", gigabytes(needed))));
}

Result<void> RecordsetCore::push(std::span<const Value> record) {
  if (record.size() != width()) return fail(kRecordWidthMismatch);
  values_.insert(values_.end(), record.begin(), record.end());
  ++count_;
  return {};
}

Result<void> RecordsetCore::end_record() {
  // With width 3 and 2 records, complete is 6, so exactly 9 values must be held; 8 or 10 are cut
  // back to 6.
  const std::size_t complete = count_ * width();
  if (values_.size() != complete + width()) {
    values_.resize(complete);
    return fail(kRecordWidthMismatch);
  }
  ++count_;
  return {};
}

void RecordsetCore::rearrange(Schema schema, std::span<const std::size_t> order) {
  const std::size_t width = order.size();
  Vec<Value> record(width);
  for (std::size_t r = 0; r < count_; ++r) {
    Value* values = values_.data() + r * width;
    // Values pass through the scratch record first: with order [2, 0, 1], writing position 0 in
    // place would overwrite value 0 before position 1 reads it.
    for (std::size_t i = 0; i < width; ++i) record[i] = std::move(values[order[i]]);
    for (std::size_t i = 0; i < width; ++i) values[i] = std::move(record[i]);
  }
  schema_ = std::move(schema);
}

std::shared_ptr<const RecordsetCore> RecordsetCore::share() && {
  return make_shared_record<RecordsetCore>(std::move(*this));
}

}  // namespace pyvorlan
