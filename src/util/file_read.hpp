// Reading a whole file into memory, with the module's file message:
// "cannot read <path>: <system description> (os error N)".
#pragma once

#include <string_view>

#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

// The bytes of the file at `path` (as the system takes it). `shown_path` is
// the path as the caller wrote it, for the message. A path with a NUL inside
// is refused (it would name another file).
Result<String> read_file(std::string_view path, std::string_view shown_path);

}  // namespace pyvorlan
