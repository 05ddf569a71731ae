#include "py/transformations.hpp"

#include <array>
#include <type_traits>
#include <variant>
#include <vector>

#include "py/recordset.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/ref.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {
namespace {

// The classes by the index of the case they hold (Transformation::Case).
std::array<PyTypeObject*, std::variant_size_v<Transformation::Case>> types{};

template <class Case, class... Cases>
constexpr std::size_t index_in(const std::variant<Cases...>*) {
  constexpr bool same[] = {std::is_same_v<Case, Cases>...};
  std::size_t i = 0;
  while (i < sizeof...(Cases) && !same[i]) ++i;
  return i;
}

template <class Case>
constexpr std::size_t case_index() {
  return index_in<Case>(static_cast<const Transformation::Case*>(nullptr));
}

const SharedTransformation& held(PyObject* self) {
  return payload<SharedTransformation>(self);
}

bool is_transformation(PyObject* object) {
  for (PyTypeObject* type : types) {
    if (type != nullptr && is_instance(object, type)) return true;
  }
  return false;
}

PyObject* box_transformation(PyTypeObject* type, Transformation transformation) {
  return box(type,
             SharedTransformation(make_shared_record<Transformation>(std::move(transformation))));
}

// A constructor's own check failed: its message, as a ValueError.
PyObject* raise_invalid(const CoreErr& err) {
  if (err.kind() != CoreErr::Kind::message) return raise(err);
  return raise_text(PyExc_ValueError, err.text());
}

PyObject* whitespace_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{"WhitespaceNormalization", {}};
    if (!parse_new<>(kSig, args, kwargs)) return nullptr;
    return box_transformation(type, Transformation::whitespace());
  });
}

PyObject* anchor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{"AnchorAttributeAtPosition", {"position"}};
    auto parsed = parse_new<arg::Int64>(kSig, args, kwargs);
    if (!parsed) return nullptr;
    Result<Transformation> made = Transformation::anchor(std::get<0>(*parsed));
    if (!made) return raise_invalid(made.error());
    return box_transformation(type, std::move(*made));
  });
}

// None, or a set or frozenset of str.
bool only_attributes_argument(PyObject* object, std::optional<Vec<SharedStr>>& out) {
  static constexpr const char* kParam = "only_attributes";
  if (object == nullptr || object == Py_None) return true;
  if (!PyAnySet_Check(object)) {
    raise_argument_type(kParam, "a set of str or None", object);
    return false;
  }
  Vec<SharedStr> names;
  names.reserve(static_cast<std::size_t>(PySet_GET_SIZE(object)));
  Ref iterator = Ref::steal(PyObject_GetIter(object));
  if (!iterator) return false;
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    SharedStr name;
    if (!arg::Text::convert(item.get(), kParam, name)) return false;
    names.push_back(std::move(name));
  }
  if (PyErr_Occurred()) return false;
  out = std::move(names);
  return true;
}

PyObject* delimited_split_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{
        "DelimitedFieldSplit", {"delimiter", "only_attributes", "anonymous_attribute_template"}, 1};
    PyObject* slots[Signature::kMaxParams] = {};
    if (!bind_tuple_arguments(kSig, args, kwargs, slots)) return nullptr;
    SharedStr delimiter;
    std::optional<Vec<SharedStr>> only_attributes;
    SharedStr name_template(kDefaultAnonymousTemplate);
    if (!arg::Text::convert(slots[0], "delimiter", delimiter) ||
        !only_attributes_argument(slots[1], only_attributes) ||
        (slots[2] != nullptr &&
         !arg::Text::convert(slots[2], "anonymous_attribute_template", name_template))) {
      return nullptr;
    }
    Result<Transformation> made = Transformation::delimited_split(
        std::move(only_attributes), std::move(delimiter), std::move(name_template));
    if (!made) return raise_invalid(made.error());
    return box_transformation(type, std::move(*made));
  });
}

PyObject* field_split_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{
        "FieldSplitting", {"attribute", "delimiter", "part_attribute_names"}, 2};
    auto parsed = parse_new<arg::Text, arg::Text, arg::Optional<arg::TextList>>(kSig, args, kwargs);
    if (!parsed) return nullptr;
    auto& [attribute, delimiter, names] = *parsed;
    Vec<SharedStr> part_names = names ? std::move(*names) : Vec<SharedStr>{};
    return box_transformation(
        type, Transformation::field_split(std::move(attribute), std::move(delimiter),
                                          std::move(part_names)));
  });
}

PyObject* reorder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{"SchemaReordering", {"order"}};
    auto parsed = parse_new<arg::TextList>(kSig, args, kwargs);
    if (!parsed) return nullptr;
    return box_transformation(type, Transformation::reorder(std::move(std::get<0>(*parsed))));
  });
}

PyObject* transformation_apply(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature kSig{"apply", {"rs"}};
    auto parsed = parse<arg::Object>(kSig, args, nargs, kwnames);
    if (!parsed) return nullptr;
    const SharedRecordset* input = recordset_argument(std::get<0>(*parsed), "rs");
    if (input == nullptr) return nullptr;
    Result<SharedRecordset> output = apply_transformation(*held(self), *input);
    if (!succeeded(output)) return nullptr;
    return make_recordset(std::move(*output));
  });
}

PyMethodDef transformation_methods[] = {
    {"apply", as_method(transformation_apply), METH_FASTCALL | METH_KEYWORDS,
     "apply($self, rs)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

template <auto New>
std::array<PyType_Slot, 5> slots_with(const char* doc) {
  return {{
      {Py_tp_new, reinterpret_cast<void*>(New)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&box_dealloc<SharedTransformation>)},
      {Py_tp_methods, transformation_methods},
      {Py_tp_doc, const_cast<char*>(doc)},
      {0, nullptr},
  }};
}

struct ClassDef {
  const char* name;
  std::size_t case_index;
  std::array<PyType_Slot, 5> slots;
};

// In registration order.
std::array<ClassDef, 5> class_defs() {
  return {{
      {"WhitespaceNormalization", case_index<Transformation::Whitespace>(),
       slots_with<&whitespace_new>("WhitespaceNormalization()\n--\n\n")},
      {"AnchorAttributeAtPosition", case_index<Transformation::Anchor>(),
       slots_with<&anchor_new>("AnchorAttributeAtPosition(position)\n--\n\n")},
      {"DelimitedFieldSplit", case_index<Transformation::DelimitedSplit>(),
       slots_with<&delimited_split_new>("DelimitedFieldSplit(delimiter, only_attributes=None, "
                                        "anonymous_attribute_template=...)\n--\n\n")},
      {"FieldSplitting", case_index<Transformation::FieldSplit>(),
       slots_with<&field_split_new>(
           "FieldSplitting(attribute, delimiter, part_attribute_names=...)\n--\n\n")},
      {"SchemaReordering", case_index<Transformation::Reorder>(),
       slots_with<&reorder_new>("SchemaReordering(order)\n--\n\n")},
  }};
}

}  // namespace

std::optional<Transformation> transformation_argument(PyObject* object) {
  SharedTransformation shared = shared_transformation_argument(object);
  if (!shared) return std::nullopt;
  return *shared;
}

SharedTransformation shared_transformation_argument(PyObject* object) {
  if (!is_transformation(object)) {
    PyErr_SetString(PyExc_ValueError, "expected a RecordsetTransformation");
    return nullptr;
  }
  return held(object);
}

PyObject* make_transformation(SharedTransformation transformation) {
  return box(types[transformation->get().index()], std::move(transformation));
}

bool add_transformations(PyObject* module) {
  // Python copies the slots when it creates a class; only the method table
  // must outlive it.
  std::array<ClassDef, 5> defs = class_defs();
  for (ClassDef& def : defs) {
    PyType_Spec spec = {def.name, boxed_size<SharedTransformation>(), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, def.slots.data()};
    PyTypeObject* type = add_class(module, &spec);
    if (type == nullptr) return false;
    types[def.case_index] = type;
  }
  return true;
}

}  // namespace pyvorlan::py
