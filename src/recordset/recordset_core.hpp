// RecordsetCore: the records an extraction produces, as a table of optional
// texts under a schema.
//
// All values live in one flat vector, record after record (record i is
// entries [i*width, (i+1)*width)), so a recordset of any size costs one
// allocation for its values and none per record. A recordset is filled once
// by its builder and then shared immutable through
// std::shared_ptr<const RecordsetCore>, which is why copying it out to
// several owners never copies values.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "recordset/schema.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"
#include "util/optional_text.hpp"
#include "util/shared_str.hpp"

namespace pyvorlan {

// The failure text of a record whose length is not the schema's width. Only
// a caller bug causes it, so the binding layer reports it as an internal
// failure rather than as bad user input.
inline constexpr std::string_view kRecordWidthMismatch =
    "a record must have one value per attribute";

class RecordsetCore {
 public:
  // An absent value is std::nullopt; an empty text is a present value.
  using Value = OptionalText;

  // An empty recordset with room for `records` records.
  static RecordsetCore with_capacity(Schema schema, std::size_t records);

  // Fails with an out-of-memory error naming the size unless `records`
  // records of `width` values fit in memory. Transformations whose width
  // comes from the data (one value split into a million parts widens every
  // record) ask before they build.
  static Result<void> check_size(std::size_t records, std::size_t width);

  // Appends one record; fails with kRecordWidthMismatch, changing nothing,
  // unless `record` has exactly width() values.
  Result<void> push(std::span<const Value> record);

  // Builder path: appends the values of one record one at a time, then
  // closes it with end_record(), which fails with kRecordWidthMismatch
  // unless exactly width() values were pushed since the last record (the
  // stray values are then dropped).
  void push_value(Value value) { values_.push_back(std::move(value)); }
  Result<void> end_record();

  // Puts attribute order[i] at position i of every record, under `schema`
  // (whose width is this recordset's, as is the length of `order`).
  void rearrange(Schema schema, std::span<const std::size_t> order);

  // Freezes the recordset into its shared immutable form.
  std::shared_ptr<const RecordsetCore> share() &&;

  // Room for `records` more records.
  void reserve(std::size_t records) { values_.reserve(values_.size() + records * width()); }

  const Schema& schema() const noexcept { return schema_; }
  const Vec<SharedStr>& names() const noexcept { return schema_.names(); }
  std::size_t width() const noexcept { return schema_.size(); }
  std::size_t count() const noexcept { return count_; }

  const Value& value(std::size_t record, std::size_t attribute) const noexcept {
    return values_[record * width() + attribute];
  }
  std::span<const Value> record(std::size_t i) const noexcept {
    return {values_.data() + i * width(), width()};
  }
  // Every value, record after record.
  const Vec<Value>& values() const noexcept { return values_; }

 private:
  explicit RecordsetCore(Schema schema) : schema_(std::move(schema)) {}

  Schema schema_;
  Vec<Value> values_;
  std::size_t count_ = 0;
};

// The form in which recordsets are passed around once built.
using SharedRecordset = std::shared_ptr<const RecordsetCore>;

}  // namespace pyvorlan
