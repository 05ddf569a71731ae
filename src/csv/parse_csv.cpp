#include "csv/parse_csv.hpp"

#include <cstdint>
#include <cstring>

#include "csv/csv_engine.hpp"

namespace pyvorlan {
namespace {

// A new SharedStr holding `length` bytes from `begin`. Fields are mostly a
// few bytes long, where a call to memcpy costs more than the copy itself,
// so short lengths are copied inline with overlapping word moves.
inline SharedStr copy_text(const char* begin, std::size_t length) {
  if (length > 16) return SharedStr(std::string_view(begin, length));
  return SharedStr::build(length, [begin, length](char* out) {
    if (length >= 8) {
      std::uint64_t head, tail;
      std::memcpy(&head, begin, 8);
      std::memcpy(&tail, begin + length - 8, 8);
      std::memcpy(out, &head, 8);
      std::memcpy(out + length - 8, &tail, 8);
    } else if (length >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, begin, 4);
      std::memcpy(&tail, begin + length - 4, 4);
      std::memcpy(out, &head, 4);
      std::memcpy(out + length - 4, &tail, 4);
    } else {
      for (std::size_t i = 0; i < length; ++i) out[i] = begin[i];
    }
  });
}

// Collects the fields as shared texts in flat rows.
struct TextRowsSink {
  TextRows rows;

  void reserve(std::size_t fields, std::size_t row_count) {
    rows.fields.reserve(fields);
    rows.row_ends.reserve(row_count);
  }
  void field(std::string_view text) { rows.fields.push_back(copy_text(text.data(), text.size())); }
  void end_row() { rows.end_row(); }
};

}  // namespace

TextRows parse_csv(std::string_view text) {
  TextRowsSink sink;
  csv_engine::read_csv(text, sink);
  return std::move(sink.rows);
}

}  // namespace pyvorlan
