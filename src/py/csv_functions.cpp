#include "py/csv_functions.hpp"

#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "csv/csv_fields.hpp"
#include "csv/csv_prefetch.hpp"
#include "csv/csv_table.hpp"
#include "csv/text_input.hpp"
#include "py/table_syntax.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/file_path.hpp"
#include "py/toolkit/gil.hpp"
#include "py/toolkit/repeated_strs.hpp"
#include "util/file_read.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {

namespace {

// ---- text to rows and tables ----

// Appends the rows of `batch` to `out` as lists of str.
bool append_rows(PyObject* out, const CsvFields& batch, RepeatedStrs& strs) {
  std::size_t begin = 0;
  for (std::size_t end : batch.row_ends) {
    Ref row = Ref::steal(
        make_list(end - begin, [&](std::size_t i) { return strs.get(batch.fields[begin + i]); }));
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
    // with it while the next is read: no view of the whole text is ever
    // held. The strs of recurring short fields are shared.
    Ref rows = Ref::steal(PyList_New(0));
    if (!rows) return nullptr;
    CsvPrefetchingReader reader(text);
    CsvFields batch;
    RepeatedStrs strs;
    bool more = true;
    while (more) {
      more = without_lock([&] { return reader.next(batch); });
      if (!append_rows(rows.get(), batch, strs)) return nullptr;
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
    std::optional<FilePath> path = file_path_argument(std::get<0>(*parsed), "path");
    if (!path) return nullptr;
    // Read with the lock held, as the file is the caller's to name.
    Result<String> bytes = read_file(path->os_path(), path->shown_path());
    if (!bytes) return raise_text(PyExc_OSError, bytes.error().text());

    struct Outcome {
      std::optional<std::size_t> invalid_at;
      std::optional<Result<SyntaxCore>> table;
    };
    Outcome outcome = without_lock([&] {
      const std::string_view raw(*bytes);
      Outcome out;
      out.invalid_at = first_invalid_utf8(raw);
      if (out.invalid_at) return out;
      out.table.emplace(read_csv_table(raw, Newlines::universal));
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
