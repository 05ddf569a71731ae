/*
 * Converts UTF-8 text to upper or lower case through ICU, which writes its output straight into a
 * core string through a byte sink. Both public functions hand map_case the matching ICU function.
 * map_case turns empty input into an empty string, refuses over-long input, runs the mapping in
 * the root locale, and turns an ICU failure into an error message.
 */
#include "util/case_mapping.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <limits>

#include "util/memory.hpp"
#include "util/message.hpp"

namespace pyvorlan {
namespace {

// Collects what ICU writes straight into a core string.
class StringSink final : public icu::ByteSink {
 public:
  explicit StringSink(String& out) : out_(out) {}
  void Append(const char* bytes, int32_t n) override {
    out_.append(bytes, static_cast<std::size_t>(n));
  }

 private:
  String& out_;
};

using Mapping = void (*)(const char* locale, uint32_t options, icu::StringPiece source,
                         icu::ByteSink& sink, icu::Edits* edits, UErrorCode& status);

Result<SharedStr> map_case(std::string_view text, Mapping mapping) {
  if (text.empty()) return SharedStr();
  // ICU's StringPiece takes an int32_t length, so a longer text cannot be passed in one piece.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return fail(message("Text too long to change its case: ", text.size(), " bytes"));
  }
  String out;
  // Sized for a mapping that keeps the length; a longer result grows the string as the sink
  // appends.
  out.reserve(text.size());
  StringSink sink(out);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale (a null locale would mean the process's default).
  mapping("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
          status);
  if (U_FAILURE(status)) {
    return fail(message("Case mapping failed: ", u_errorName(status)));
  }
  return SharedStr(std::string_view(out));
}

}  // namespace

Result<SharedStr> to_upper_case(std::string_view text) {
  return map_case(text, &icu::CaseMap::utf8ToUpper);
}

Result<SharedStr> to_lower_case(std::string_view text) {
  return map_case(text, &icu::CaseMap::utf8ToLower);
}

}  // namespace pyvorlan
