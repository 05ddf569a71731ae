// AtpToOpnSerializer: a table pattern written as OPN text.
#include "py/opn_serializer.hpp"

#include <memory>

#include "opn/serialize/serializer.hpp"
#include "py/patterns.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"

namespace pyvorlan::py {
namespace {

// The class has static methods only; its instances, which cannot be made,
// would hold nothing.
struct NoPayload {};

constexpr auto kSerialize = signature("serialize", param<TablePatternArg>("pattern"));
PyObject* serialize_pattern(std::shared_ptr<const TablePattern> pattern) {
  return opn_text(serialize(*pattern));
}

}  // namespace

PyObject* opn_text(const Result<String>& text) {
  if (!succeeded(text)) return nullptr;
  return to_python(std::string_view(*text));
}

bool add_opn_serializer_class(PyObject* module) {
  static PyMethodDef methods[] = {
      static_method<kSerialize, &serialize_pattern>(),
      {nullptr, nullptr, 0, nullptr},
  };
  return add_boxed_class<NoPayload>(module, "AtpToOpnSerializer",
                                    {
                                        {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                                        {Py_tp_methods, methods},
                                    }) != nullptr;
}

}  // namespace pyvorlan::py
