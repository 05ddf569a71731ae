#include "py/toolkit/file_path.hpp"

#include "py/toolkit/args.hpp"

namespace pyvorlan::py {
namespace {

std::string_view bytes_view(const Ref& bytes) {
  return {PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))};
}

// The str behind `object`, or null with TypeError naming `param`.
Ref path_text(PyObject* object, const char* param) {
  if (PyUnicode_Check(object)) return Ref::borrow(object);
  // Only objects that declare themselves paths: os.fspath would also take
  // bytes, which the file names of this module never are.
  if (PyBytes_Check(object) || PyByteArray_Check(object)) {
    raise_argument_type(param, "str or os.PathLike", object);
    return Ref();
  }
  Ref path = Ref::steal(PyOS_FSPath(object));
  if (!path) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return Ref();
    PyErr_Clear();
    raise_argument_type(param, "str or os.PathLike", object);
    return Ref();
  }
  if (!PyUnicode_Check(path.get())) {
    PyErr_Format(PyExc_TypeError, "argument '%s': __fspath__ must give str, not %s", param,
                 Py_TYPE(path.get())->tp_name);
    return Ref();
  }
  return path;
}

}  // namespace

std::string_view FilePath::os_path() const {
  return bytes_view(encoded);
}
std::string_view FilePath::shown_path() const {
  return bytes_view(shown);
}

std::optional<FilePath> file_path_argument(PyObject* object, const char* param) {
  Ref text = path_text(object, param);
  if (!text) return std::nullopt;
  FilePath path{text, Ref::steal(PyUnicode_EncodeFSDefault(text.get())),
                Ref::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "backslashreplace"))};
  if (!path.encoded || !path.shown) return std::nullopt;
  return path;
}

}  // namespace pyvorlan::py
