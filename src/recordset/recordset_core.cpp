#include "recordset/recordset_core.hpp"

#include "util/memory.hpp"

namespace pyvorlan {

RecordsetCore RecordsetCore::with_capacity(Schema schema, std::size_t records) {
  RecordsetCore recordset(std::move(schema));
  recordset.values_.reserve(records * recordset.width());
  return recordset;
}

Result<void> RecordsetCore::push(std::span<const Value> record) {
  if (record.size() != width()) return fail(kRecordWidthMismatch);
  values_.insert(values_.end(), record.begin(), record.end());
  ++count_;
  return {};
}

Result<void> RecordsetCore::end_record() {
  const std::size_t complete = count_ * width();
  if (values_.size() != complete + width()) {
    values_.resize(complete);
    return fail(kRecordWidthMismatch);
  }
  ++count_;
  return {};
}

std::shared_ptr<const RecordsetCore> RecordsetCore::share() && {
  return make_shared_record<RecordsetCore>(std::move(*this));
}

}  // namespace pyvorlan
