// Reading a whole file into memory, with the module's file message:
// "cannot read <path>: <system description> (os error N)".
#pragma once

#include <string_view>

#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

// The bytes of the file at `path` (as the system takes it). `shown_path` is
// the path as the caller wrote it, for the message. Fails with an os_error
// when the file cannot be opened or read (a path with a NUL inside is
// refused: it would name another file), and with out_of_memory when the
// file holds more than half the memory the process can have: its text and
// anything built from it could not both fit. A device or pipe without end
// (/dev/zero) is read only up to that bound.
Result<String> read_file(std::string_view path, std::string_view shown_path);

}  // namespace pyvorlan
