#include "py/csv_functions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "csv/csv_fields.hpp"
#include "csv/csv_table.hpp"
#include "csv/text_input.hpp"
#include "py/table_syntax.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/gil.hpp"
#include "util/message.hpp"
#include "util/os_error.hpp"

namespace pyvorlan::py {

Ref path_argument(PyObject* object, const char* param) {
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

Ref encode_path(PyObject* path) {
  return Ref::steal(PyUnicode_EncodeFSDefault(path));
}

namespace {

// ---- reading a file ----

PyObject* raise_read_error(PyObject* path, int error) {
  const String description = os_error_description(error);
  Ref tail = Ref::steal(PyUnicode_DecodeUTF8(
      description.data(), static_cast<Py_ssize_t>(description.size()), "replace"));
  if (!tail) return nullptr;
  Ref text = Ref::steal(PyUnicode_FromFormat("cannot read %U: %U", path, tail.get()));
  if (text) PyErr_SetObject(PyExc_OSError, text.get());
  return nullptr;
}

// The whole file, or none with errno describing the failure.
std::optional<String> read_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  String bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      errno = error;
      return std::nullopt;
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// ---- text to rows and tables ----

// Appends the rows of `batch` to `out` as lists of str.
bool append_rows(PyObject* out, const CsvFields& batch) {
  std::size_t begin = 0;
  for (std::size_t end : batch.row_ends) {
    Ref row = Ref::steal(
        make_list(end - begin, [&](std::size_t i) { return to_python(batch.fields[begin + i]); }));
    if (!row || PyList_Append(out, row.get()) < 0) return false;
    begin = end;
  }
  return true;
}

// Parses `text` into a table; runs without the lock.
Result<SyntaxCore> table_from_text(std::string_view text) {
  return read_csv_table(text);
}

PyObject* finish_table(Result<SyntaxCore> core) {
  if (!succeeded(core)) return nullptr;
  return make_table(std::move(*core));
}

PyObject* module_parse_csv(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{"parse_csv", {"text"}};
    auto parsed = parse<arg::TextView>(kSig, args, nargs, kwnames);
    if (!parsed) return nullptr;
    // The view points into the str's own UTF-8 copy, which the caller's
    // reference keeps alive and unchanged while the lock is released.
    const std::string_view text = std::get<0>(*parsed);
    // Read batch by batch without the lock, each batch turned into lists
    // with it: the views of a batch stay in cache, and no view of the whole
    // text is ever held.
    Ref rows = Ref::steal(PyList_New(0));
    if (!rows) return nullptr;
    CsvBatchReader reader(text);
    CsvFields batch;
    bool more = true;
    while (more) {
      more = without_lock([&] { return reader.next(batch); });
      if (!append_rows(rows.get(), batch)) return nullptr;
    }
    return rows.release();
  });
}

PyMethodDef csv_functions[] = {
    {"parse_csv", as_method(module_parse_csv), METH_FASTCALL | METH_KEYWORDS,
     "parse_csv(text)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* table_from_csv(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{"from_csv", {"path"}};
    auto parsed = parse<arg::Object>(kSig, args, nargs, kwnames);
    if (!parsed) return nullptr;
    Ref path = path_argument(std::get<0>(*parsed), "path");
    if (!path) return nullptr;
    Ref encoded = encode_path(path.get());
    if (!encoded) return nullptr;
    if (std::strlen(PyBytes_AS_STRING(encoded.get())) !=
        static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get()))) {
      // A NUL inside would make open(2) read another file.
      return raise_read_error(path.get(), EINVAL);
    }
    // Read with the lock held, as the file is the caller's to name.
    std::optional<String> bytes = read_file(PyBytes_AS_STRING(encoded.get()));
    if (!bytes) return raise_read_error(path.get(), errno);

    struct Outcome {
      std::optional<std::size_t> invalid_at;
      std::optional<Result<SyntaxCore>> table;
    };
    Outcome outcome = without_lock([&] {
      const std::string_view raw(*bytes);
      Outcome out;
      out.invalid_at = first_invalid_utf8(raw);
      if (out.invalid_at) return out;
      const std::optional<String> translated = translate_newlines(raw);
      out.table.emplace(table_from_text(translated ? std::string_view(*translated) : raw));
      return out;
    });
    if (outcome.invalid_at) {
      Ref error = Ref::steal(PyUnicodeDecodeError_Create(
          "utf-8", bytes->data(), static_cast<Py_ssize_t>(bytes->size()),
          static_cast<Py_ssize_t>(*outcome.invalid_at),
          static_cast<Py_ssize_t>(*outcome.invalid_at + 1), "invalid utf-8"));
      if (error) PyErr_SetObject(PyExc_UnicodeDecodeError, error.get());
      return nullptr;
    }
    return finish_table(std::move(*outcome.table));
  });
}

PyObject* table_from_csv_text(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{"from_csv_text", {"text"}};
    auto parsed = parse<arg::TextView>(kSig, args, nargs, kwnames);
    if (!parsed) return nullptr;
    const std::string_view text = std::get<0>(*parsed);
    return finish_table(without_lock([&] { return table_from_text(text); }));
  });
}

bool add_csv_functions(PyObject* module) {
  return PyModule_AddFunctions(module, csv_functions) == 0;
}

}  // namespace pyvorlan::py
