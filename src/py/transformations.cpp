/*
 * Exposes recordset transformations to Python as five classes, each instance boxing a shared
 * pointer to one immutable Transformation. Each class's constructor parses the arguments of its
 * signature and builds the transformation, raising when the build fails. All five classes share
 * one apply method that runs the transformation on a recordset and wraps the result.
 * add_transformations stores each created type in transformation_types, and TransformationArg
 * scans that array to accept an instance of any of them.
 */
#include "py/transformations.hpp"

#include <memory>
#include <optional>

#include "py/recordset.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/ref.hpp"
#include "py/toolkit/sequence.hpp"
#include "recordset/transformation.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {
namespace {

using SharedTransformation = std::shared_ptr<const Transformation>;

// The five classes, in registration order; set when they are created.
PyTypeObject* transformation_types[5] = {};

const SharedTransformation& held(PyObject* self) {
  return payload<SharedTransformation>(self);
}

PyObject* box_transformation(PyTypeObject* type, Transformation transformation) {
  return box(type,
             SharedTransformation(make_shared_record<Transformation>(std::move(transformation))));
}

// A constructor's own check failed: its message, as a ValueError.
PyObject* raise_invalid(const CoreErr& err) {
  // Errors that are not plain messages keep their own exception through raise; only message errors
  // become ValueError.
  if (err.kind() != CoreErr::Kind::message) return raise(err);
  return raise_text(PyExc_ValueError, err.text());
}

// Used by the constructors whose factory can refuse its arguments (anchor and delimited split);
// the others box their factory's result directly.
PyObject* box_checked(PyTypeObject* type, Result<Transformation> made) {
  if (!made) return raise_invalid(made.error());
  return box_transformation(type, std::move(*made));
}

constexpr auto kWhitespace = signature("WhitespaceNormalization");
PyObject* whitespace_new(PyTypeObject* type) {
  return box_transformation(type, Transformation::whitespace());
}

constexpr auto kAnchor = signature("AnchorAttributeAtPosition", param<arg::Int64>("position"));
PyObject* anchor_new(PyTypeObject* type, std::int64_t position) {
  return box_checked(type, Transformation::anchor(position));
}

// A set or frozenset of str; iterating a set copies nothing it could free.
struct TextSet {
  using type = Vec<SharedStr>;
  static bool convert(PyObject* object, const char* param, type& out) {
    if (!PyAnySet_Check(object))
      return raise_argument_type(param, "a set of str or None", object), false;
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) return false;
    // PyIter_Next returns null both at the end and on error, so PyErr_Occurred after the loop
    // tells which. A failing item returns at once and leaves the names converted so far in out.
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
      SharedStr name;
      if (!arg::Text::convert(item.get(), param, name)) return false;
      out.push_back(std::move(name));
    }
    return !PyErr_Occurred();
  }
};

constexpr auto kDelimitedSplit =
    signature("DelimitedFieldSplit", param<arg::Text>("delimiter"),
              param<arg::OrNone<TextSet>>("only_attributes", "None"),
              param<arg::Optional<arg::Text>>("anonymous_attribute_template", "..."));
PyObject* delimited_split_new(PyTypeObject* type, SharedStr delimiter,
                              std::optional<Vec<SharedStr>> only_attributes,
                              std::optional<SharedStr> name_template) {
  // A None only_attributes arrives as nullopt, and an omitted template falls back to
  // kDefaultAnonymousTemplate.
  return box_checked(type, Transformation::delimited_split(
                               std::move(only_attributes), std::move(delimiter),
                               name_template.value_or(SharedStr(kDefaultAnonymousTemplate))));
}

constexpr auto kFieldSplit =
    signature("FieldSplitting", param<arg::Text>("attribute"), param<arg::Text>("delimiter"),
              param<arg::Optional<arg::TextList>>("part_attribute_names", "..."));
PyObject* field_split_new(PyTypeObject* type, SharedStr attribute, SharedStr delimiter,
                          std::optional<Vec<SharedStr>> names) {
  // Without part_attribute_names, field_split receives an empty list.
  return box_transformation(
      type, Transformation::field_split(std::move(attribute), std::move(delimiter),
                                        names ? std::move(*names) : Vec<SharedStr>{}));
}

constexpr auto kReorder = signature("SchemaReordering", param<arg::TextList>("order"));
PyObject* reorder_new(PyTypeObject* type, Vec<SharedStr> order) {
  return box_transformation(type, Transformation::reorder(std::move(order)));
}

constexpr auto kApply = signature("apply", param<RecordsetArg>("rs"));
PyObject* transformation_apply(PyObject* self, SharedRecordset input) {
  Result<SharedRecordset> output = apply_transformation(*held(self), input);
  // Only a successful result becomes a new Python recordset object; a failure returns null.
  if (!succeeded(output)) return nullptr;
  return make_recordset(std::move(*output));
}

// The methods every transformation class shares.
PyMethodDef* transformation_methods() {
  // Static, so the pointer handed to each type stays valid; the all-null entry ends the method
  // list.
  static PyMethodDef methods[] = {
      method<kApply, &transformation_apply>(),
      {nullptr, nullptr, 0, nullptr},
  };
  return methods;
}

template <const auto& Sig, auto New>
bool add_transformation_class(PyObject* module, int index) {
  // index is the slot in transformation_types, so it must match the order add_transformations
  // uses.
  transformation_types[index] = add_boxed_class<SharedTransformation>(
      module, Sig.function,
      {
          {Py_tp_new, reinterpret_cast<void*>(&constructor<Sig, New>)},
          {Py_tp_methods, transformation_methods()},
          {Py_tp_doc, const_cast<char*>(class_doc<Sig>())},
      });
  return transformation_types[index] != nullptr;
}

}  // namespace

bool add_transformations(PyObject* module) {
  // The && chain stops at the first class that fails and leaves later slots null, which
  // TransformationArg skips.
  return add_transformation_class<kWhitespace, &whitespace_new>(module, 0) &&
         add_transformation_class<kAnchor, &anchor_new>(module, 1) &&
         add_transformation_class<kDelimitedSplit, &delimited_split_new>(module, 2) &&
         add_transformation_class<kFieldSplit, &field_split_new>(module, 3) &&
         add_transformation_class<kReorder, &reorder_new>(module, 4);
}

bool TransformationArg::convert(PyObject* object, const char*, type& out) {
  // Tries each registered type in turn. A match copies only the shared pointer, not the
  // Transformation it points to.
  for (PyTypeObject* type : transformation_types) {
    if (type != nullptr && is_instance(object, type)) {
      out = held(object);
      return true;
    }
  }
  PyErr_SetString(PyExc_ValueError, "expected a RecordsetTransformation");
  return false;
}

bool TransformationListArg::convert(PyObject* object, const char* param, type& out) {
  return for_each_item(object, param, "a sequence of transformations", [&](PyObject* item) {
    TransformationArg::type transformation;
    if (!TransformationArg::convert(item, param, transformation)) return false;
    // The list holds Transformation values, so each one is copied out of its shared pointer.
    out.push_back(*transformation);
    return true;
  });
}

}  // namespace pyvorlan::py
