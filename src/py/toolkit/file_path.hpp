// File-path arguments: a str or an os.PathLike giving a str.
//
// The core opens the path in the system's encoding and names it, in its
// messages, as the caller wrote it; this converter provides both forms.
#pragma once

#include <Python.h>

#include <optional>
#include <string_view>

#include "py/toolkit/ref.hpp"

namespace pyvorlan::py {

struct FilePath {
  Ref text;     // the path as a str, for OSError.filename
  Ref encoded;  // bytes in the file-system encoding
  Ref shown;    // the path as UTF-8 bytes, undecodable parts escaped

  std::string_view os_path() const;
  std::string_view shown_path() const;
};

// Null with TypeError naming `param` for anything but a str or a path-like
// object whose __fspath__ gives a str.
std::optional<FilePath> file_path_argument(PyObject* object, const char* param);

}  // namespace pyvorlan::py
