#include "py/recordset.hpp"

#include <algorithm>
#include <cstdio>

#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/equality.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/file_path.hpp"
#include "py/toolkit/gil.hpp"
#include "py/toolkit/ref.hpp"
#include "recordset/csv_writer.hpp"
#include "util/memory.hpp"
#include "util/message.hpp"
#include "util/utf8.hpp"

namespace pyvorlan::py {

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

PyTypeObject* record_type = nullptr;

// ---- shared helpers ----

PyObject* to_python(const String& text) {
  return py::to_python(std::string_view(text));
}

PyObject* value_to_python(const RecordsetCore::Value& value) {
  if (!value) Py_RETURN_NONE;
  return py::to_python(*value);
}

// The names as Schema reprs show them: ["a", "b"].
String names_list(const Schema& schema) {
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

// Raises `type` with `value` (an int) as its single argument.
PyObject* raise_with_int(PyObject* type, std::uint64_t value) {
  Ref number = Ref::steal(PyLong_FromUnsignedLongLong(value));
  if (number) PyErr_SetObject(type, number.get());
  return nullptr;
}

// ---- Schema ----

const Schema& schema_of(PyObject* self) {
  return payload<Schema>(self);
}

bool schemas_equal(PyObject* a, PyObject* b) {
  return schema_of(a) == schema_of(b);
}

PyObject* schema_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{"Schema", {"attributes"}};
    auto parsed = parse_new<arg::TextList>(kSig, args, kwargs);
    if (!parsed) return nullptr;
    Result<Schema> schema = Schema::create(std::move(std::get<0>(*parsed)));
    if (!succeeded(schema)) return nullptr;
    return make_schema(std::move(*schema));
  });
}

PyObject* schema_attributes(PyObject* self, void*) {
  const Schema& schema = schema_of(self);
  return make_list(schema.size(), [&](std::size_t i) { return py::to_python(schema[i]); });
}

PyObject* schema_size(PyObject* self, PyObject*) {
  return PyLong_FromSize_t(schema_of(self).size());
}

Py_ssize_t schema_len(PyObject* self) {
  return static_cast<Py_ssize_t>(schema_of(self).size());
}

PyObject* schema_index_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  static constexpr Signature kSig{"index_of", {"attribute"}};
  auto parsed = parse<arg::TextView>(kSig, args, nargs, kwnames);
  if (!parsed) return nullptr;
  const std::optional<std::size_t> index = schema_of(self).index_of(std::get<0>(*parsed));
  return PyLong_FromSsize_t(index ? static_cast<Py_ssize_t>(*index) : -1);
}

PyObject* schema_contains_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  static constexpr Signature kSig{"contains", {"attribute"}};
  auto parsed = parse<arg::TextView>(kSig, args, nargs, kwnames);
  if (!parsed) return nullptr;
  return PyBool_FromLong(schema_of(self).index_of(std::get<0>(*parsed)).has_value());
}

int schema_contains(PyObject* self, PyObject* value) {
  std::string_view name;
  if (!arg::TextView::convert(value, "attribute", name)) return -1;
  return schema_of(self).index_of(name).has_value() ? 1 : 0;
}

PyObject* schema_repr(PyObject* self) {
  return guarded([&] { return to_python(message("Schema", names_list(schema_of(self)))); });
}

PyMethodDef schema_methods[] = {
    {"size", schema_size, METH_NOARGS, "size($self)\n--\n\n"},
    {"index_of", as_method(schema_index_of), METH_FASTCALL | METH_KEYWORDS,
     "index_of($self, attribute)\n--\n\n"},
    {"contains", as_method(schema_contains_method), METH_FASTCALL | METH_KEYWORDS,
     "contains($self, attribute)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef schema_getters[] = {
    {"attributes", schema_attributes, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot schema_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&schema_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&box_dealloc<Schema>)},
    {Py_tp_repr, reinterpret_cast<void*>(&schema_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&value_richcompare<&schemas_equal>)},
    {Py_sq_length, reinterpret_cast<void*>(&schema_len)},
    {Py_sq_contains, reinterpret_cast<void*>(&schema_contains)},
    {Py_tp_methods, schema_methods},
    {Py_tp_getset, schema_getters},
    {Py_tp_doc, const_cast<char*>("Schema(attributes)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec schema_spec = {"Schema", boxed_size<Schema>(), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, schema_slots};

// ---- Record ----

// The record reads through its Recordset object, which also keeps the
// shared values alive as long as the handle lives.
struct RecordHandle {
  Ref recordset;
  std::size_t index;
};

const RecordHandle& record_handle(PyObject* self) {
  return payload<RecordHandle>(self);
}

const RecordsetCore& record_core(PyObject* self) {
  return *recordset_of(record_handle(self).recordset.get());
}

PyObject* make_record(PyObject* recordset, std::size_t index) {
  return box(record_type, RecordHandle{Ref::borrow(recordset), index});
}

PyObject* record_schema(PyObject* self, void*) {
  return guarded([&] { return make_schema(record_core(self).schema()); });
}

// `record.get(key)` (`strict` false) and `record[key]` (`strict` true, where
// an unknown name is a KeyError rather than None).
PyObject* record_lookup(PyObject* self, PyObject* key, bool strict) {
  const RecordsetCore& core = record_core(self);
  const std::size_t index = record_handle(self).index;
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
    if (!strict) Py_RETURN_NONE;
    PyErr_SetObject(PyExc_KeyError, key);
    return nullptr;
  }
  return raise_argument_type("key", "int or str", key);
}

PyObject* record_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"get", {"key"}};
  auto parsed = parse<arg::Object>(kSig, args, nargs, kwnames);
  if (!parsed) return nullptr;
  return record_lookup(self, std::get<0>(*parsed), false);
}

PyObject* record_subscript(PyObject* self, PyObject* key) {
  return record_lookup(self, key, true);
}

PyObject* record_values(PyObject* self, PyObject*) {
  const RecordsetCore& core = record_core(self);
  const auto record = core.record(record_handle(self).index);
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
  return guarded(
      [&] { return to_python(record_text(record_core(self), record_handle(self).index)); });
}

PyMethodDef record_methods[] = {
    {"get", as_method(record_get), METH_FASTCALL | METH_KEYWORDS, "get($self, key)\n--\n\n"},
    {"values", record_values, METH_NOARGS, "values($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef record_getters[] = {
    {"schema", record_schema, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot record_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&box_dealloc<RecordHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(&record_repr)},
    {Py_mp_subscript, reinterpret_cast<void*>(&record_subscript)},
    {Py_tp_methods, record_methods},
    {Py_tp_getset, record_getters},
    {0, nullptr},
};

PyType_Spec record_spec = {"Record", boxed_size<RecordHandle>(), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, record_slots};

// ---- Recordset ----

const RecordsetCore& core_of(PyObject* self) {
  return *recordset_of(self);
}

// One record per dictionary of `records`: for each attribute, the value
// under its name (None or an absent key: missing). Other keys are ignored,
// but every key and value must still have an accepted type.
bool records_argument(PyObject* records, RecordsetCore& out) {
  static constexpr const char* kParam = "records";
  if (PyUnicode_Check(records)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': Can't extract `str` to `Vec`", kParam);
    return false;
  }
  if (!PySequence_Check(records)) {
    raise_argument_type(kParam, "a sequence of dict", records);
    return false;
  }
  Ref items = Ref::steal(PySequence_Fast(records, ""));
  if (!items) return false;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
  out.reserve(static_cast<std::size_t>(count));
  Vec<RecordsetCore::Value> record(out.width());
  for (Py_ssize_t r = 0; r < count; ++r) {
    PyObject* dict = PySequence_Fast_GET_ITEM(items.get(), r);
    if (!PyDict_Check(dict)) {
      raise_argument_type(kParam, "dict", dict);
      return false;
    }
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
      if (!position) continue;
      if (value == Py_None) {
        record[*position].reset();
      } else {
        record[*position].emplace(text);
      }
    }
    if (Result<void> pushed = out.push(record); !pushed) {
      raise_internal_failure(pushed.error().text());
      return false;
    }
  }
  return true;
}

PyObject* recordset_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{"Recordset", {"schema", "records"}};
    PyObject* slots[Signature::kMaxParams] = {};
    if (!bind_tuple_arguments(kSig, args, kwargs, slots)) return nullptr;
    if (!is_instance(slots[0], schema_type))
      return raise_argument_type("schema", "Schema", slots[0]);
    RecordsetCore core = RecordsetCore::with_capacity(schema_of(slots[0]), 0);
    if (!records_argument(slots[1], core)) return nullptr;
    return make_recordset(std::move(core).share());
  });
}

PyObject* recordset_schema(PyObject* self, void*) {
  return guarded([&] { return make_schema(core_of(self).schema()); });
}

PyObject* recordset_records(PyObject* self, void*) {
  return make_list(core_of(self).count(), [&](std::size_t i) { return make_record(self, i); });
}

PyObject* recordset_size(PyObject* self, PyObject*) {
  return PyLong_FromSize_t(core_of(self).count());
}

Py_ssize_t recordset_len(PyObject* self) {
  return static_cast<Py_ssize_t>(core_of(self).count());
}

PyObject* record_at(PyObject* self, std::uint64_t index) {
  if (index >= core_of(self).count()) return raise_with_int(PyExc_IndexError, index);
  return make_record(self, static_cast<std::size_t>(index));
}

PyObject* recordset_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  static constexpr Signature kSig{"get", {"index"}};
  auto parsed = parse<arg::Index>(kSig, args, nargs, kwnames);
  if (!parsed) return nullptr;
  return record_at(self, std::get<0>(*parsed));
}

PyObject* recordset_subscript(PyObject* self, PyObject* key) {
  std::uint64_t index = 0;
  if (!arg::Index::convert(key, "index", index)) return nullptr;
  return record_at(self, index);
}

// Lets `for record in recordset` run through the sequence protocol, which
// stops at the IndexError past the last record.
PyObject* recordset_item(PyObject* self, Py_ssize_t index) {
  if (index < 0) {
    PyErr_SetObject(PyExc_IndexError, Ref::steal(PyLong_FromSsize_t(index)).get());
    return nullptr;
  }
  return record_at(self, static_cast<std::uint64_t>(index));
}

PyObject* recordset_to_csv(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{
        "to_csv", {"path", "sep", "missing", "quote_all", "newline"}, 0, 1};
    auto parsed =
        parse<arg::OrNone<arg::Object>, arg::Optional<arg::TextView>, arg::Optional<arg::TextView>,
              arg::Optional<arg::Flag>, arg::Optional<arg::TextView>>(kSig, args, nargs, kwnames);
    if (!parsed) return nullptr;
    auto [path, sep, missing, quote_all, newline] = *parsed;
    // Every option is passed: the writer's own defaults are not those of
    // this method.
    const CsvWriteOptions options{String(sep.value_or(",")), String(missing.value_or("")),
                                  quote_all.value_or(false), String(newline.value_or("\r\n"))};
    if (!path) return to_python(write_csv(core_of(self), options));

    std::optional<FilePath> file = file_path_argument(*path, "path");
    if (!file) return nullptr;
    const SharedRecordset recordset = recordset_of(self);
    const Result<void> written = without_lock(
        [&] { return write_csv_file(file->os_path(), file->shown_path(), *recordset, options); });
    if (!written) return raise_text(PyExc_OSError, written.error().text());
    Py_RETURN_NONE;
  });
}

PyObject* recordset_to_pandas(PyObject* self, PyObject*) {
  Ref pandas = Ref::steal(PyImport_ImportModule("pandas"));
  if (!pandas) return nullptr;
  const RecordsetCore& core = core_of(self);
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
  return PyObject_Call(frame_class.get(), call_args.get(), call_kwargs.get());
}

PyObject* recordset_repr(PyObject* self) {
  return guarded([&] {
    const RecordsetCore& core = core_of(self);
    String text = message("Recordset[schema=Schema", names_list(core.schema()), ", records=[\n");
    for (std::size_t i = 0; i < core.count(); ++i) {
      text.append("  ");
      text.append(record_text(core, i));
      text.push_back('\n');
    }
    text.append("]]");
    return to_python(text);
  });
}

PyMethodDef recordset_methods[] = {
    {"size", recordset_size, METH_NOARGS, "size($self)\n--\n\n"},
    {"get", as_method(recordset_get), METH_FASTCALL | METH_KEYWORDS, "get($self, index)\n--\n\n"},
    {"to_csv", as_method(recordset_to_csv), METH_FASTCALL | METH_KEYWORDS,
     "to_csv($self, path=None, *, sep=\",\", missing=\"\", quote_all=False, "
     "newline=\"\\r\\n\")\n--\n\n"
     "CSV export (RFC 4180 quoting). Returns the CSV text when `path` is\n"
     "None, otherwise writes it to `path` (UTF-8) and returns None.\n"
     "Missing values are rendered as `missing` (default: empty field).\n"
     "`quote_all` double-quotes every field (the vorlan-runner format);\n"
     "`newline` is the line terminator (default CRLF, as `csv.writer`)."},
    {"to_pandas", recordset_to_pandas, METH_NOARGS,
     "to_pandas($self)\n--\n\n"
     "Optional pandas integration (`pip install pyvorlan[pandas]`)."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef recordset_getters[] = {
    {"schema", recordset_schema, nullptr, nullptr, nullptr},
    {"records", recordset_records, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot recordset_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&recordset_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&box_dealloc<SharedRecordset>)},
    {Py_tp_repr, reinterpret_cast<void*>(&recordset_repr)},
    {Py_mp_length, reinterpret_cast<void*>(&recordset_len)},
    {Py_mp_subscript, reinterpret_cast<void*>(&recordset_subscript)},
    {Py_sq_length, reinterpret_cast<void*>(&recordset_len)},
    {Py_sq_item, reinterpret_cast<void*>(&recordset_item)},
    {Py_tp_methods, recordset_methods},
    {Py_tp_getset, recordset_getters},
    {Py_tp_doc, const_cast<char*>("Recordset(schema, records)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec recordset_spec = {"Recordset", boxed_size<SharedRecordset>(), 0,
                              Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, recordset_slots};

}  // namespace

PyObject* make_schema(Schema schema) {
  return box(schema_type, std::move(schema));
}

PyObject* make_recordset(SharedRecordset recordset) {
  return box(recordset_type, std::move(recordset));
}

const SharedRecordset& recordset_of(PyObject* object) {
  return payload<SharedRecordset>(object);
}

const SharedRecordset* recordset_argument(PyObject* object, const char* param) {
  if (!is_instance(object, recordset_type)) {
    raise_argument_type(param, "Recordset", object);
    return nullptr;
  }
  return &recordset_of(object);
}

bool add_recordset_classes(PyObject* module) {
  schema_type = add_class(module, &schema_spec);
  if (schema_type == nullptr) return false;
  record_type = add_class(module, &record_spec);
  if (record_type == nullptr) return false;
  recordset_type = add_class(module, &recordset_spec);
  return recordset_type != nullptr;
}

}  // namespace pyvorlan::py
