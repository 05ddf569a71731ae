// The operating system's description of an error number, in the one form
// every file message of the module uses: "No such file or directory (os
// error 2)".
#pragma once

#include "util/memory.hpp"

namespace pyvorlan {

String os_error_description(int error);

}  // namespace pyvorlan
