// Whitespace: every present value normalised by norm_whitespace.
#include "recordset/transformation.hpp"
#include "util/text.hpp"

namespace pyvorlan {
namespace {

bool is_ascii_space(unsigned char c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == ' ';
}

// A cheap, conservative test that norm_whitespace would return `text`
// unchanged: the ends are ASCII non-blank characters and the only ASCII
// whitespace inside is single spaces. Texts it is unsure about (non-ASCII
// at an end, where a Unicode blank might be trimmed) go the long way.
bool surely_normal(std::string_view text) noexcept {
  if (text.empty()) return true;
  const auto first = static_cast<unsigned char>(text.front());
  const auto last = static_cast<unsigned char>(text.back());
  const auto ascii_non_blank = [](unsigned char c) { return c > 0x20 && c < 0x80; };
  if (!ascii_non_blank(first) || !ascii_non_blank(last)) return false;
  bool after_space = false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!is_ascii_space(c)) {
      after_space = false;
    } else if (c != ' ' || after_space) {
      return false;
    } else {
      after_space = true;
    }
  }
  return true;
}

}  // namespace

Result<SharedRecordset> apply_transformation(const Transformation::Whitespace&,
                                             const SharedRecordset& input) {
  const RecordsetCore& from = *input;
  RecordsetCore out = RecordsetCore::with_capacity(from.schema(), from.count());
  for (std::size_t r = 0; r < from.count(); ++r) {
    for (const RecordsetCore::Value& value : from.record(r)) {
      if (!value || surely_normal(value->view())) {
        out.push_value(value);
        continue;
      }
      const String normal = norm_whitespace(value->view());
      out.push_value(std::string_view(normal) == value->view() ? *value : SharedStr(normal));
    }
    (void)out.end_record();
  }
  return std::move(out).share();
}

}  // namespace pyvorlan
