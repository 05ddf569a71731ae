#include "py/toolkit/errors.hpp"

#include <stdexcept>

#include "py/toolkit/ref.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {
namespace {

// Reachable only through raised instances: the class is not a module
// attribute, because no caller is meant to handle it.
PyObject* internal_failure_type = nullptr;

}  // namespace

bool init_internal_failure() {
  if (internal_failure_type != nullptr) return true;
  internal_failure_type = PyErr_NewExceptionWithDoc(
      "pyvorlan.InternalFailure",
      "A state that ordinary use cannot reach: a bug in pyvorlan or a call that\n"
      "changes a table while another call reads it.",
      PyExc_BaseException, nullptr);
  return internal_failure_type != nullptr;
}

PyObject* raise_text(PyObject* type, std::string_view text) {
  PyObject* message =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (message == nullptr) return nullptr;
  PyErr_SetObject(type, message);
  Py_DECREF(message);
  return nullptr;
}

PyObject* raise_internal_failure(std::string_view text) {
  return raise_text(internal_failure_type != nullptr ? internal_failure_type : PyExc_SystemError,
                    text);
}

namespace {

// OSError(errno, message, filename): Python picks the subclass that the
// error number stands for (FileNotFoundError, PermissionError, ...) and sets
// errno, strerror (our message, unchanged) and filename.
PyObject* raise_os_error(const CoreErr& err, PyObject* filename) {
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(
      err.text().data(), static_cast<Py_ssize_t>(err.text().size()), "replace"));
  if (!text) return nullptr;
  Ref error = Ref::steal(PyObject_CallFunction(PyExc_OSError, "iOO", err.error_number(), text.get(),
                                               filename != nullptr ? filename : Py_None));
  if (!error) return nullptr;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
  return nullptr;
}

}  // namespace

PyObject* raise_file_error(const CoreErr& err, PyObject* filename) {
  if (err.kind() == CoreErr::Kind::os_error) return raise_os_error(err, filename);
  return raise(err);
}

PyObject* raise(const CoreErr& err) {
  switch (err.kind()) {
    case CoreErr::Kind::message:
      return raise_text(PyExc_RuntimeError, err.text());
    case CoreErr::Kind::out_of_memory:
      return raise_text(PyExc_MemoryError, err.text());
    case CoreErr::Kind::os_error:
      return raise_os_error(err, nullptr);
    case CoreErr::Kind::carried_exception: {
      // Raised again whole: same object, same type, same traceback.
      PyObject* exception = static_cast<PyObject*>(err.exception()->get());
      PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exception))),
                    Py_NewRef(exception), PyException_GetTraceback(exception));
      return nullptr;
    }
    case CoreErr::Kind::content_mismatch:
      break;
  }
  // The matcher turns every content mismatch into "no match".
  return raise_internal_failure(message("content mismatch escaped the matcher: ", err.text()));
}

}  // namespace pyvorlan::py
