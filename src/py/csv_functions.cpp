#include "py/csv_functions.hpp"

#include <optional>
#include <string_view>

#include "csv/csv_fields.hpp"
#include "csv/csv_prefetch.hpp"
#include "csv/csv_table.hpp"
#include "csv/text_input.hpp"
#include "py/table_syntax.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/file_path.hpp"
#include "py/toolkit/gil.hpp"
#include "util/file_read.hpp"
#include "util/memory_budget.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {
namespace {

// ---- text to rows ----

// What the lists of one batch cost at least: a slot per field and a list
// per row (the strs of short recurring fields are shared, so not counted).
std::uint64_t list_bytes(const CsvFields& batch) {
  constexpr std::uint64_t kSlot = sizeof(PyObject*);
  constexpr std::uint64_t kList = sizeof(PyListObject) + kSlot;
  return batch.fields.size() * kSlot + batch.row_ends.size() * kList;
}

// The str of each recent short field, by the slots of the reader's marks
// (recent_texts.hpp): a field repeating a recent text gets the str made for
// it. The references are borrowed from the rows being built, which hold
// every str made and are hidden from Python code meanwhile (hidden_list).
// On a failure the table is dropped unused.
class RecentStrs {
 public:
  explicit RecentStrs(std::size_t slot_count) : slots_(slot_count, nullptr) {}

  // A new reference to a str of `text`, the field marked `mark`.
  PyObject* get(std::string_view text, RecentTexts::Mark mark) {
    if (mark == RecentTexts::kUnmarked) return to_python(text);
    PyObject*& kept = slots_[RecentTexts::slot_of(mark)];
    if (RecentTexts::repeats(mark)) return Py_NewRef(kept);
    kept = to_python(text);
    return kept;
  }

 private:
  Vec<PyObject*> slots_;
};

// The lists of parse_csv are kept out of the garbage collector's sight
// while they are built, and shown to it at the end. Making a str can start
// a collection, whose callbacks (and the finalizers it runs) can find every
// tracked object with gc.get_objects() and clear it, freeing strs still in
// use; the lists hold strs only, so they form no cycle for the collector to
// find meanwhile. Each list is hidden the moment it is made, before it
// holds anything.

// A new hidden list of `size` empty slots; null with a Python error.
PyObject* hidden_list(std::size_t size) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(size));
  if (list != nullptr) PyObject_GC_UnTrack(list);
  return list;
}

// Shows `rows` and the lists in it to the collector.
void show_to_collector(PyObject* rows) {
  // The lists were made long ago and are out of cache: each is asked for
  // a few ahead of its turn.
  constexpr Py_ssize_t kAhead = 16;
  const Py_ssize_t count = PyList_GET_SIZE(rows);
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(PyList_GET_ITEM(rows, i + kAhead), 1);
    PyObject* row = PyList_GET_ITEM(rows, i);
    if (!PyObject_GC_IsTracked(row)) PyObject_GC_Track(row);
  }
  if (!PyObject_GC_IsTracked(rows)) PyObject_GC_Track(rows);
}

// Appends the rows of `batch` to `out` (a hidden list) as hidden lists of str.
bool append_rows(PyObject* out, const CsvFields& batch, RecentStrs& strs) {
  std::size_t begin = 0;
  for (std::size_t end : batch.row_ends) {
    Ref row = Ref::steal(hidden_list(end - begin));
    if (!row) return false;
    for (std::size_t i = begin; i < end; ++i) {
      PyObject* str = strs.get(batch.fields[i], batch.marks[i]);
      if (str == nullptr) return false;
      PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(i - begin), str);
    }
    if (PyList_Append(out, row.get()) < 0) return false;
    begin = end;
  }
  return true;
}

constexpr auto kParseCsv = signature("parse_csv", param<arg::TextView>("text"));
PyObject* parse_csv(std::string_view text) {
  // The view points into the str's own UTF-8 copy, which the caller's
  // reference keeps alive and unchanged while the lock is released. The
  // text is read batch by batch without the lock, each batch turned into
  // lists with it while the next is read: no view of the whole text is ever
  // held. The strs of recurring short fields are shared.
  Ref rows = Ref::steal(hidden_list(0));
  if (!rows) return nullptr;
  CsvPrefetchingReader reader(text);
  CsvFields batch;
  RecentStrs strs(reader.recent_slot_count());
  const std::uint64_t available = memory_available();
  std::uint64_t needed = 0;
  bool more = true;
  while (more) {
    more = without_lock([&] { return reader.next(batch); });
    needed += list_bytes(batch);
    if (needed > available) {
      return raise_text(PyExc_MemoryError, message("parse_csv: the rows need more than ",
                                                   gigabytes(static_cast<double>(available))));
    }
    if (!append_rows(rows.get(), batch, strs)) return nullptr;
  }
  show_to_collector(rows.get());
  return rows.release();
}

// ---- text to tables ----

PyObject* finish_table(Result<SyntaxCore> core) {
  if (!succeeded(core)) return nullptr;
  return make_table(std::move(*core));
}

constexpr auto kFromCsv = signature("from_csv", param<arg::Object>("path"));
PyObject* from_csv(PyObject* path_argument) {
  std::optional<FilePath> path = file_path_argument(path_argument, "path");
  if (!path) return nullptr;
  // Copied out of their Python objects: the lock is released for the read,
  // which may wait on a pipe fed by another Python thread.
  const String os_path(path->os_path());
  const String shown_path(path->shown_path());
  Result<String> bytes = without_lock([&] { return read_file(os_path, shown_path); });
  if (!bytes) return raise_file_error(bytes.error(), path->text.get());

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
}

constexpr auto kFromCsvText = signature("from_csv_text", param<arg::TextView>("text"));
PyObject* from_csv_text(std::string_view text) {
  return finish_table(without_lock([&] { return read_csv_table(text, Newlines::keep); }));
}

}  // namespace

PyMethodDef from_csv_method() {
  return static_method<kFromCsv, &from_csv>(
      "Reads a CSV file (UTF-8, universal newlines as `Path.read_text`) and\n"
      "builds the table with the CLI runner's parsing rules (`parse_csv`):\n"
      "RFC 4180, empty lines skipped, ragged rows padded with empty cells.");
}

PyMethodDef from_csv_text_method() {
  return static_method<kFromCsvText, &from_csv_text>(
      "`from_csv` for CSV text already in memory (no newline translation).");
}

bool add_csv_functions(PyObject* module) {
  static PyMethodDef functions[] = {
      function<kParseCsv, &parse_csv>(),
      {nullptr, nullptr, 0, nullptr},
  };
  return PyModule_AddFunctions(module, functions) == 0;
}

}  // namespace pyvorlan::py
