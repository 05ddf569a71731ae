#include "util/os_error.hpp"

#include <cstring>
#include <type_traits>

#include "util/message.hpp"

namespace pyvorlan {

String os_error_description(int error) {
  char buffer[256];
  // GNU strerror_r returns the text (which may not be `buffer`), the POSIX
  // one an int with the text in `buffer`; both are thread-safe.
  const auto result = strerror_r(error, buffer, sizeof buffer);
  const char* text = buffer;
  if constexpr (std::is_pointer_v<decltype(result)>) text = result;
  return message(text, " (os error ", error, ")");
}

}  // namespace pyvorlan
