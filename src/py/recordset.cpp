/*
 * Exposes Schema, Record and Recordset to Python. A Schema object boxes a Schema value, and a
 * Recordset object boxes a SharedRecordset built once from a sequence of dicts. A Record object
 * holds its Recordset object and an index, and it reads values through that object on every call.
 * names_list and record_text build the reprs, with quoted_name escaping the names.
 * add_recordset_classes must run before make_schema, make_recordset or make_record is used,
 * because they box with the type pointers that registration sets.
 */
#include "py/recordset.hpp"

#include <algorithm>
#include <cstdio>

#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/equality.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/file_path.hpp"
#include "py/toolkit/gil.hpp"
#include "py/toolkit/ref.hpp"
#include "py/toolkit/sequence.hpp"
#include "recordset/csv_writer.hpp"
#include "util/memory.hpp"
#include "util/message.hpp"
#include "util/utf8.hpp"

namespace pyvorlan::py {

// Both stay null until their add_*_class function succeeds; make_schema and make_recordset box
// with them.
PyTypeObject* schema_type = nullptr;
PyTypeObject* recordset_type = nullptr;

String quoted_name(std::string_view text) {
  String out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = utf8::next(text, pos);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(c))) {
          out.append(text.substr(start, pos - start));
        } else {
          char hex[16];
          // At most eight hex digits plus the five escape characters and the terminator fit in the
          // 16-byte buffer, so n never exceeds its size.
          const int n = std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
          out.append(hex, static_cast<std::size_t>(n));
        }
        break;
    }
  }
  out.push_back('"');
  return out;
}

namespace {

// Set by add_record_class; make_record boxes with it, so Record is registered before Recordset can
// hand out records.
PyTypeObject* record_type = nullptr;

// ---- shared helpers ----

PyObject* to_python(const String& text) {
  return py::to_python(std::string_view(text));
}

// An empty Value is a missing field and becomes None; otherwise the shared text becomes a str.
PyObject* value_to_python(const RecordsetCore::Value& value) {
  if (!value) Py_RETURN_NONE;
  return py::to_python(*value);
}

// The names as Schema reprs show them: ["a", "b"].
String names_list(const Schema& schema) {
  // Names are quoted through quoted_name, so a name containing ", " stays unambiguous: ["a, b"] is
  // one name, while ["a", "b"] is two.
  String out = "[";
  for (std::size_t i = 0; i < schema.size(); ++i) {
    if (i != 0) out.append(", ");
    out.append(quoted_name(schema[i].view()));
  }
  out.push_back(']');
  return out;
}

// Record{a=1, b=None}: values as they are, without quotes.
String record_text(const RecordsetCore& recordset, std::size_t index) {
  // Unlike names_list, neither names nor values are quoted here, and a missing value prints as
  // None.
  String out = "Record{";
  const auto record = recordset.record(index);
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (i != 0) out.append(", ");
    out.append(recordset.names()[i].view());
    out.push_back('=');
    out.append(record[i] ? record[i]->view() : std::string_view("None"));
  }
  out.push_back('}');
  return out;
}

// ---- Schema ----

const Schema& schema_of(PyObject* self) {
  return payload<Schema>(self);
}

// Used through value_richcompare for == and !=. Py_tp_hash is set to PyObject_HashNotImplemented,
// so a Schema compares by value but cannot be hashed.
bool schemas_equal(PyObject* a, PyObject* b) {
  return schema_of(a) == schema_of(b);
}

constexpr auto kSchemaNew = signature("Schema", param<arg::TextList>("attributes"));
PyObject* schema_new(PyTypeObject*, Vec<SharedStr> attributes) {
  Result<Schema> schema = Schema::create(std::move(attributes));
  if (!succeeded(schema)) return nullptr;
  return make_schema(std::move(*schema));
}

PyObject* schema_attributes(PyObject* self) {
  const Schema& schema = schema_of(self);
  return make_list(schema.size(), [&](std::size_t i) { return py::to_python(schema[i]); });
}

constexpr auto kSchemaSize = signature("size");
PyObject* schema_size(PyObject* self) {
  return PyLong_FromSize_t(schema_of(self).size());
}

Py_ssize_t schema_len(PyObject* self) {
  return static_cast<Py_ssize_t>(schema_of(self).size());
}

constexpr auto kIndexOf = signature("index_of", param<arg::TextView>("attribute"));
PyObject* schema_index_of(PyObject* self, std::string_view attribute) {
  const std::optional<std::size_t> index = schema_of(self).index_of(attribute);
  // An absent attribute gives -1 rather than an exception, so callers must check for it.
  return PyLong_FromSsize_t(index ? static_cast<Py_ssize_t>(*index) : -1);
}

constexpr auto kContains = signature("contains", param<arg::TextView>("attribute"));
PyObject* schema_contains_method(PyObject* self, std::string_view attribute) {
  return PyBool_FromLong(schema_of(self).index_of(attribute).has_value());
}

// Backs the `in` operator with the sq_contains convention (1, 0, or -1 on error). A non-str
// operand raises the conversion TypeError rather than answering False.
int schema_contains(PyObject* self, PyObject* value) {
  std::string_view name;
  if (!arg::TextView::convert(value, "attribute", name)) return -1;
  return schema_of(self).index_of(name).has_value() ? 1 : 0;
}

PyObject* schema_repr(PyObject* self) {
  return to_python(message("Schema", names_list(schema_of(self))));
}

bool add_schema_class(PyObject* module) {
  static PyMethodDef methods[] = {
      method<kSchemaSize, &schema_size>(),
      method<kIndexOf, &schema_index_of>(),
      method<kContains, &schema_contains_method>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getters[] = {
      property<&schema_attributes>("attributes"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  schema_type = add_boxed_class<Schema>(
      module, "Schema",
      {
          {Py_tp_new, reinterpret_cast<void*>(&constructor<kSchemaNew, &schema_new>)},
          {Py_tp_repr, slot<&schema_repr>()},
          {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
          {Py_tp_richcompare, slot<&value_richcompare<&schemas_equal>>()},
          {Py_sq_length, slot<&schema_len>()},
          {Py_sq_contains, slot<&schema_contains>()},
          {Py_tp_methods, methods},
          {Py_tp_getset, getters},
          {Py_tp_doc, const_cast<char*>(class_doc<kSchemaNew>())},
      });
  return schema_type != nullptr;
}

// ---- Record ----

// The record reads through its Recordset object, which also keeps the
// shared values alive as long as the handle lives.
struct RecordHandle {
  // A counted reference to the Recordset object, so the shared records outlive every Record taken
  // from them.
  Ref recordset;
  // Checked against the record count when the handle is made (record_at, or the range in
  // recordset_records); it is not checked again on reads.
  std::size_t index;
};

const RecordHandle& record_handle(PyObject* self) {
  return payload<RecordHandle>(self);
}

const RecordsetCore& record_core(PyObject* self) {
  return *recordset_of(record_handle(self).recordset.get());
}

PyObject* make_record(PyObject* recordset, std::size_t index) {
  // Ref::borrow gives the handle its own reference to the caller's Recordset object.
  return box(record_type, RecordHandle{Ref::borrow(recordset), index});
}

PyObject* record_schema(PyObject* self) {
  return make_schema(record_core(self).schema());
}

// `record.get(key)` (`strict` false) and `record[key]` (`strict` true, where
// an unknown name is a KeyError rather than None).
PyObject* record_lookup(PyObject* self, PyObject* key, bool strict) {
  const RecordsetCore& core = record_core(self);
  const std::size_t index = record_handle(self).index;
  // Ints are tried before strs; because bool subclasses int, record[True] reads position 1. A
  // position at or past width() is an IndexError in both get and [].
  if (PyLong_Check(key)) {
    std::uint64_t position = 0;
    if (!arg::Index::convert(key, "key", position)) return nullptr;
    if (position >= core.width()) return raise_with_int(PyExc_IndexError, position);
    return value_to_python(core.value(index, position));
  }
  if (PyUnicode_Check(key)) {
    std::string_view name;
    if (!arg::TextView::convert(key, "key", name)) return nullptr;
    const std::optional<std::size_t> position = core.schema().index_of(name);
    if (position) return value_to_python(core.value(index, *position));
    // get() gives None both for an unknown name and for a missing value, so it cannot tell the two
    // apart.
    if (!strict) Py_RETURN_NONE;
    PyErr_SetObject(PyExc_KeyError, key);
    return nullptr;
  }
  // Any other key type is a TypeError in both strict and lenient lookups.
  return raise_argument_type("key", "int or str", key);
}

constexpr auto kRecordGet = signature("get", param<arg::Object>("key"));
PyObject* record_get(PyObject* self, PyObject* key) {
  return record_lookup(self, key, false);
}

PyObject* record_subscript(PyObject* self, PyObject* key) {
  return record_lookup(self, key, true);
}

constexpr auto kValues = signature("values");
PyObject* record_values(PyObject* self) {
  const RecordsetCore& core = record_core(self);
  const auto record = core.record(record_handle(self).index);
  // The dict follows schema order. On any failure the Refs release what was built, so no partial
  // dict is returned.
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (std::size_t i = 0; i < record.size(); ++i) {
    Ref name = Ref::steal(py::to_python(core.names()[i]));
    Ref value = Ref::steal(value_to_python(record[i]));
    if (!name || !value || PyDict_SetItem(dict.get(), name.get(), value.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* record_repr(PyObject* self) {
  return to_python(record_text(record_core(self), record_handle(self).index));
}

bool add_record_class(PyObject* module) {
  static PyMethodDef methods[] = {
      method<kRecordGet, &record_get>(),
      method<kValues, &record_values>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getters[] = {
      property<&record_schema>("schema"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  record_type =
      add_boxed_class<RecordHandle>(module, "Record",
                                    {
                                        {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                                        {Py_tp_repr, slot<&record_repr>()},
                                        {Py_mp_subscript, slot<&record_subscript>()},
                                        {Py_tp_methods, methods},
                                        {Py_tp_getset, getters},
                                    });
  return record_type != nullptr;
}

// ---- Recordset ----

const RecordsetCore& core_of(PyObject* self) {
  return *recordset_of(self);
}

// One record per dictionary of `records`: for each attribute, the value
// under its name (None or an absent key: missing). Other keys are ignored,
// but every key and value must still have an accepted type. Reading a
// dictionary runs no Python code, so each is read in place.
bool records_argument(PyObject* records, RecordsetCore& out) {
  static constexpr const char* kParam = "records";
  // One buffer of width() values is reused for every dict; push is expected to store its own copy.
  Vec<RecordsetCore::Value> record(out.width());
  return for_each_item(records, kParam, "a sequence of dict", [&](PyObject* dict) {
    if (!PyDict_Check(dict)) {
      raise_argument_type(kParam, "dict", dict);
      return false;
    }
    // Clears the previous dict's values; without this, an attribute absent from this dict would
    // inherit the value from the record before it.
    std::fill(record.begin(), record.end(), std::nullopt);
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      std::string_view name;
      if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "argument '%s': expected str keys, got %s", kParam,
                     Py_TYPE(key)->tp_name);
        return false;
      }
      if (!arg::TextView::convert(key, kParam, name)) return false;
      std::string_view text;
      if (value != Py_None) {
        if (!PyUnicode_Check(value)) {
          PyErr_Format(PyExc_TypeError, "argument '%s': expected str or None values, got %s",
                       kParam, Py_TYPE(value)->tp_name);
          return false;
        }
        if (!arg::TextView::convert(value, kParam, text)) return false;
      }
      const std::optional<std::size_t> position = out.schema().index_of(name);
      // Keys naming no attribute are skipped only after their key and value have passed the type
      // checks.
      if (!position) continue;
      record[*position] = value == Py_None ? RecordsetCore::Value() : SharedStr(text);
    }
    // A failed push is reported as an internal failure, not as an argument error.
    if (Result<void> pushed = out.push(record); !pushed) {
      raise_internal_failure(pushed.error().text());
      return false;
    }
    return true;
  });
}

// out points into the Schema object's payload, so it is valid only while that object lives;
// recordset_new copies it for this reason.
struct SchemaArg {
  using type = const Schema*;
  static bool convert(PyObject* object, const char* param, type& out) {
    if (!is_instance(object, schema_type))
      return raise_argument_type(param, "Schema", object), false;
    out = &schema_of(object);
    return true;
  }
};

constexpr auto kRecordsetNew =
    signature("Recordset", param<SchemaArg>("schema"), param<arg::Object>("records"));
PyObject* recordset_new(PyTypeObject*, const Schema* schema, PyObject* records) {
  // The schema is copied before the records are read: reading them may run
  // Python code that drops the Schema object.
  RecordsetCore core = RecordsetCore::with_capacity(*schema, 0);
  // On failure the Python error is already set by records_argument or for_each_item, and the
  // partly filled core is discarded.
  if (!records_argument(records, core)) return nullptr;
  return make_recordset(std::move(core).share());
}

PyObject* recordset_schema(PyObject* self) {
  return make_schema(core_of(self).schema());
}

PyObject* recordset_records(PyObject* self) {
  // Each Record in the list holds a reference to self, so the list keeps the Recordset alive.
  return make_list(core_of(self).count(), [&](std::size_t i) { return make_record(self, i); });
}

constexpr auto kRecordsetSize = signature("size");
PyObject* recordset_size(PyObject* self) {
  return PyLong_FromSize_t(core_of(self).count());
}

Py_ssize_t recordset_len(PyObject* self) {
  return static_cast<Py_ssize_t>(core_of(self).count());
}

// Shared by get(), [] and iteration, so all three give the same IndexError past the last record.
// Example: with 2 records, index 2 raises and index 1 returns the second record.
PyObject* record_at(PyObject* self, std::uint64_t index) {
  if (index >= core_of(self).count()) return raise_with_int(PyExc_IndexError, index);
  return make_record(self, static_cast<std::size_t>(index));
}

constexpr auto kRecordsetGet = signature("get", param<arg::Index>("index"));

// The mapping slot serves recordset[key] and runs the key through arg::Index, the same converter
// get() uses.
PyObject* recordset_subscript(PyObject* self, PyObject* key) {
  std::uint64_t index = 0;
  if (!arg::Index::convert(key, "index", index)) return nullptr;
  return record_at(self, index);
}

// Lets `for record in recordset` run through the sequence protocol, which
// stops at the IndexError past the last record.
PyObject* recordset_item(PyObject* self, Py_ssize_t index) {
  // Negative indexes here raise at once rather than counting from the end.
  if (index < 0) return raise_with_int(PyExc_IndexError, index);
  return record_at(self, static_cast<std::uint64_t>(index));
}

constexpr auto kToCsv = signature("to_csv", param<arg::OrNone<arg::Object>>("path", "None"),
                                  keyword<arg::Optional<arg::TextView>>("sep", "\",\""),
                                  keyword<arg::Optional<arg::TextView>>("missing", "\"\""),
                                  keyword<arg::Optional<arg::Flag>>("quote_all", "False"),
                                  keyword<arg::Optional<arg::TextView>>("newline", "\"\\r\\n\""));
PyObject* recordset_to_csv(PyObject* self, std::optional<PyObject*> path,
                           std::optional<std::string_view> sep,
                           std::optional<std::string_view> missing, std::optional<bool> quote_all,
                           std::optional<std::string_view> newline) {
  // Every option is passed: the writer's own defaults are not those of
  // this method.
  const CsvWriteOptions options{String(sep.value_or(",")), String(missing.value_or("")),
                                quote_all.value_or(false), String(newline.value_or("\r\n"))};
  // With no path, the CSV is built in memory and returned as a str.
  if (!path) return to_python(write_csv(core_of(self), options));

  std::optional<FilePath> file = file_path_argument(*path, "path");
  if (!file) return nullptr;
  // Copied out of their Python objects: the file is written without the lock.
  const String os_path(file->os_path());
  const String shown_path(file->shown_path());
  // A copy of the shared pointer, so the data stays alive through the unlocked write without
  // touching Python reference counts.
  const SharedRecordset recordset = recordset_of(self);
  const Result<void> written =
      without_lock([&] { return write_csv_file(os_path, shown_path, *recordset, options); });
  // The error names the path in the form the caller passed it (file->text), not the OS form used
  // to open it.
  if (!written) return raise_file_error(written.error(), file->text.get());
  Py_RETURN_NONE;
}

constexpr auto kToPandas = signature("to_pandas");
PyObject* recordset_to_pandas(PyObject* self) {
  // Imported first, so a missing pandas raises ImportError before any rows are built.
  Ref pandas = Ref::steal(PyImport_ImportModule("pandas"));
  if (!pandas) return nullptr;
  // Shared before any Python object is made: pandas code can run meanwhile.
  const SharedRecordset recordset = recordset_of(self);
  const RecordsetCore& core = *recordset;
  // One list per record in schema order, with None for missing values.
  Ref rows = Ref::steal(make_list(core.count(), [&](std::size_t r) {
    const auto record = core.record(r);
    return make_list(record.size(), [&](std::size_t i) { return value_to_python(record[i]); });
  }));
  if (!rows) return nullptr;
  Ref names = Ref::steal(
      make_list(core.width(), [&](std::size_t i) { return py::to_python(core.names()[i]); }));
  if (!names) return nullptr;
  Ref frame_class = Ref::steal(PyObject_GetAttrString(pandas.get(), "DataFrame"));
  if (!frame_class) return nullptr;
  Ref call_args = Ref::steal(PyTuple_Pack(1, rows.get()));
  Ref call_kwargs = Ref::steal(PyDict_New());
  if (!call_args || !call_kwargs ||
      PyDict_SetItemString(call_kwargs.get(), "columns", names.get()) < 0) {
    return nullptr;
  }
  // Equivalent to pandas.DataFrame(rows, columns=names); the DataFrame, or the error pandas
  // raises, goes straight back to the caller.
  return PyObject_Call(frame_class.get(), call_args.get(), call_kwargs.get());
}

PyObject* recordset_repr(PyObject* self) {
  const RecordsetCore& core = core_of(self);
  // Example with schema ["a", "b"] and one record: Recordset[schema=Schema["a", "b"], records=[\n
  // Record{a=1, b=None}\n]]. With no records it ends "records=[\n]]".
  String text = message("Recordset[schema=Schema", names_list(core.schema()), ", records=[\n");
  for (std::size_t i = 0; i < core.count(); ++i) {
    text.append("  ");
    text.append(record_text(core, i));
    text.push_back('\n');
  }
  text.append("]]");
  return to_python(text);
}

bool add_recordset_class(PyObject* module) {
  static PyMethodDef methods[] = {
      method<kRecordsetSize, &recordset_size>(),
      method<kRecordsetGet, &record_at>(),
      method<kToCsv, &recordset_to_csv>(
          "CSV export (RFC 4180 quoting). Returns the CSV text when `path` is\n"
          "None, otherwise writes it to `path` (UTF-8) and returns None.\n"
          "Missing values are rendered as `missing` (default: empty field).\n"
          "`quote_all` double-quotes every field (the vorlan-runner format);\n"
          "`newline` is the line terminator (default CRLF, as `csv.writer`)."),
      method<kToPandas, &recordset_to_pandas>(
          "Optional pandas integration (`pip install pyvorlan[pandas]`)."),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getters[] = {
      property<&recordset_schema>("schema"),
      property<&recordset_records>("records"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  // Both the mapping and sequence slots are filled: mp_subscript handles recordset[i], while
  // sq_item gives the old-style iteration that ends on IndexError.
  recordset_type = add_boxed_class<SharedRecordset>(
      module, "Recordset",
      {
          {Py_tp_new, reinterpret_cast<void*>(&constructor<kRecordsetNew, &recordset_new>)},
          {Py_tp_repr, slot<&recordset_repr>()},
          {Py_mp_length, slot<&recordset_len>()},
          {Py_mp_subscript, slot<&recordset_subscript>()},
          {Py_sq_length, slot<&recordset_len>()},
          {Py_sq_item, slot<&recordset_item>()},
          {Py_tp_methods, methods},
          {Py_tp_getset, getters},
          {Py_tp_doc, const_cast<char*>(class_doc<kRecordsetNew>())},
      });
  return recordset_type != nullptr;
}

}  // namespace

// Boxes with schema_type, so it needs add_schema_class to have run.
PyObject* make_schema(Schema schema) {
  return box(schema_type, std::move(schema));
}

PyObject* make_recordset(SharedRecordset recordset) {
  return box(recordset_type, std::move(recordset));
}

// Does not check the type; passing anything other than a Recordset object breaks the precondition
// stated in the header.
const SharedRecordset& recordset_of(PyObject* object) {
  return payload<SharedRecordset>(object);
}

// Copies the SharedRecordset, so the callee keeps the records even if the Recordset object is
// dropped.
bool RecordsetArg::convert(PyObject* object, const char* param, type& out) {
  if (!is_instance(object, recordset_type)) {
    raise_argument_type(param, "Recordset", object);
    return false;
  }
  out = recordset_of(object);
  return true;
}

bool add_recordset_classes(PyObject* module) {
  // The && chain stops at the first registration that fails, leaving the later types unregistered
  // and their type pointers null.
  return add_schema_class(module) && add_record_class(module) && add_recordset_class(module);
}

}  // namespace pyvorlan::py
