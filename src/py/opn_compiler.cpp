#include "py/opn_compiler.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "opn/bindings.hpp"
#include "opn/build/builder.hpp"
#include "opn/compile.hpp"
#include "pattern/table_pattern.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/host_call.hpp"
#include "py/toolkit/ref.hpp"
#include "util/memory.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {
namespace {

PyObject* opn_compile_error = nullptr;
// OpnCompiler has no instances; its class only carries the static method.
struct NoState {};
PyTypeObject* bindings_type = nullptr;
// TablePattern, whose instances hold a shared table pattern; borrowed from
// the module, which keeps it alive.
PyTypeObject* table_pattern_type = nullptr;

// ---- Bindings ----

// Each Bindings object owns its own maps (copies share the callables, not
// the lists), so the collector may empty one object's references to break
// a cycle without touching another's.
struct BindingsBox {
  opn::Bindings bindings;

  template <class Visit>
  int visit_references(Visit&& visit) {
    for (const opn::Bindings::Map* map : {&bindings.cells(), &bindings.filters()}) {
      for (const opn::Bindings::Entry& entry : map->entries()) {
        // The entries are this object's own, so their references may be
        // emptied; a binding whose reference is gone binds nothing.
        if (int stop = visit(const_cast<ForeignRef&>(entry.callable.ref()))) return stop;
      }
    }
    return 0;
  }
};

const opn::Bindings& bindings_of(PyObject* self) {
  return payload<BindingsBox>(self).bindings;
}

PyObject* box_bindings(Result<opn::Bindings> made) {
  if (!made) {
    if (made.error().kind() != CoreErr::Kind::message) return raise(made.error());
    return raise_text(PyExc_ValueError, made.error().text());
  }
  return box(bindings_type, BindingsBox{std::move(*made)});
}

constexpr auto kOf = signature("of");
PyObject* bindings_of_nothing() {
  return box(bindings_type, BindingsBox{});
}

constexpr auto kCell = signature("cell", param<arg::Text>("name"), param<arg::Object>("predicate"));
PyObject* bindings_cell(PyObject* self, SharedStr name, PyObject* predicate) {
  return box_bindings(bindings_of(self).with_cell(std::move(name), host_callable(predicate)));
}

constexpr auto kFilter =
    signature("filter", param<arg::Text>("name"), param<arg::Object>("predicate"));
PyObject* bindings_filter(PyObject* self, SharedStr name, PyObject* predicate) {
  return box_bindings(bindings_of(self).with_filter(std::move(name), host_callable(predicate)));
}

// A Bindings only (the conversion TypeError otherwise), borrowed.
struct BindingsArg {
  using type = PyObject*;
  static bool convert(PyObject* object, const char* param, type& out) {
    if (bindings_type == nullptr || !is_instance(object, bindings_type)) {
      return raise_argument_type(param, "Bindings", object), false;
    }
    out = object;
    return true;
  }
};

// The str to compile, borrowed; whether it is UTF-8 is the compiler's
// question, so that a lone surrogate is a compile error like any other bad
// character.
struct OpnText {
  using type = PyObject*;
  static bool convert(PyObject* object, const char* param, type& out) {
    if (!PyUnicode_Check(object)) return raise_argument_type(param, "str", object), false;
    out = object;
    return true;
  }
};

// The first lone surrogate of `text` as a compile error at its position
// (line and column counted in characters, as the lexer counts them).
PyObject* raise_lone_surrogate(PyObject* text) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  std::int64_t line = 1;
  std::int64_t col = 0;
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c >= 0xD800 && c <= 0xDFFF) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      String text = "token recognition error at: U+";
      for (int shift = 12; shift >= 0; shift -= 4) text.push_back(kHex[(c >> shift) & 0xF]);
      text.append(" (a lone surrogate, not a character)");
      return raise_opn_compile_error(OpnErr::at(std::move(text), line, col));
    }
    if (c == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return raise_internal_failure("a str that is not UTF-8 holds no lone surrogate");
}

PyObject* compile_text(PyObject* opn, std::optional<PyObject*> bindings) {
  const std::string_view text = utf8_of(opn);
  if (text.data() == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return nullptr;
    PyErr_Clear();
    return raise_lone_surrogate(opn);
  }
  static const opn::Bindings none;
  // Compilation runs no Python code, so the bindings' maps and the text's
  // buffer stay put while it reads them.
  auto compiled = opn::compile(text, bindings ? bindings_of(*bindings) : none);
  if (!compiled) return raise_opn_compile_error(compiled.error());
  return box(table_pattern_type, std::shared_ptr<const TablePattern>(std::move(*compiled)));
}

constexpr auto kCompile = signature("compile", param<OpnText>("opn"),
                                    param<arg::OrNone<BindingsArg>>("bindings", "None"));

// ---- carried exceptions as compile messages ----

// "ValueError: bad", as the last line of a traceback shows an exception.
String exception_text(const ForeignRef& exception) {
  LockHeld held;
  PyObject* value = exception ? static_cast<PyObject*>(exception->get()) : nullptr;
  if (value == nullptr) return String("an exception");
  String out;
  Ref name =
      Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__name__"));
  Ref str = Ref::steal(PyObject_Str(value));
  PyErr_Clear();
  const std::string_view name_text =
      name && PyUnicode_Check(name.get()) ? utf8_of(name.get()) : std::string_view();
  PyErr_Clear();
  out.append(name_text.data() != nullptr ? name_text : std::string_view("Exception"));
  const std::string_view str_text = str ? utf8_of(str.get()) : std::string_view();
  PyErr_Clear();
  if (str_text.data() != nullptr && !str_text.empty()) {
    out.append(": ");
    out.append(str_text);
  }
  return out;
}

}  // namespace

PyObject* raise_opn_compile_error(const OpnErr& err) {
  const bool positioned = err.line && *err.line >= 0 && err.col && *err.col >= 0;
  const String text = positioned ? message("OPN compile error at ", *err.line, ":", *err.col, ": ",
                                           std::string_view(err.message))
                                 : message("OPN compile error: ", std::string_view(err.message));
  Ref text_object = Ref::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!text_object) return nullptr;
  Ref error = Ref::steal(PyObject_CallOneArg(opn_compile_error, text_object.get()));
  if (!error) return nullptr;
  Ref line = Ref::borrow(Py_None);
  Ref col = Ref::borrow(Py_None);
  if (positioned) {
    line = Ref::steal(PyLong_FromLongLong(*err.line));
    col = Ref::steal(PyLong_FromLongLong(*err.col));
    if (!line || !col) return nullptr;
  }
  if (PyObject_SetAttrString(error.get(), "line", line.get()) < 0 ||
      PyObject_SetAttrString(error.get(), "col", col.get()) < 0) {
    return nullptr;
  }
  PyErr_SetObject(opn_compile_error, error.get());
  return nullptr;
}

bool add_opn_compiler_classes(PyObject* module) {
  Ref table = Ref::steal(PyObject_GetAttrString(module, "TablePattern"));
  if (!table || !PyType_Check(table.get())) {
    if (!PyErr_Occurred()) raise_internal_failure("TablePattern is not registered");
    return false;
  }
  table_pattern_type = reinterpret_cast<PyTypeObject*>(table.get());

  static PyMethodDef bindings_methods[] = {
      static_method<kOf, &bindings_of_nothing>(),
      method<kCell, &bindings_cell>(),
      method<kFilter, &bindings_filter>(),
      {nullptr, nullptr, 0, nullptr},
  };
  bindings_type =
      add_boxed_class<BindingsBox>(module, "Bindings",
                                   {
                                       {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                                       {Py_tp_methods, bindings_methods},
                                   });
  if (bindings_type == nullptr) return false;

  static PyMethodDef compiler_methods[] = {
      static_method<kCompile, &compile_text>(),
      {nullptr, nullptr, 0, nullptr},
  };
  PyTypeObject* compiler_type =
      add_boxed_class<NoState>(module, "OpnCompiler",
                               {
                                   {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                                   {Py_tp_methods, compiler_methods},
                               });
  if (compiler_type == nullptr) return false;
  opn::set_exception_text_hook(&exception_text);
  return true;
}

bool add_compile_function(PyObject* module) {
  static PyMethodDef functions[] = {
      function<kCompile, &compile_text>(),
      {nullptr, nullptr, 0, nullptr},
  };
  return PyModule_AddFunctions(module, functions) == 0;
}

bool add_opn_compile_error(PyObject* module) {
  opn_compile_error = PyErr_NewException("pyvorlan.OpnCompileError", PyExc_Exception, nullptr);
  return opn_compile_error != nullptr &&
         PyModule_AddObjectRef(module, "OpnCompileError", opn_compile_error) == 0;
}

}  // namespace pyvorlan::py
