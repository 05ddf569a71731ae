/*
 * Python classes for content specs: AtomicContentSpec, DelimitedContentSpec, CompoundContentSpec
 * and ConditionalContentSpec. Each object boxes one SharedContentSpec, and the case held in that
 * record decides which of the four classes wraps it. Building methods never change the receiver:
 * they copy or reuse its case, build a new case, and pass it through make_spec, which runs
 * ContentSpec::make and then make_content_spec. Records are shared, so a new spec can point into
 * its parts without copying them. add_content_spec_classes must run before make_content_spec or
 * ContentSpecArg is used, since both read the four type pointers it sets.
 */
#include "py/content_specs.hpp"

#include <optional>
#include <span>
#include <utility>

#include "py/actions.hpp"
#include "py/cell_predicates.hpp"
#include "py/pattern_args.hpp"
#include "py/pattern_enums.hpp"
#include "py/string_extractor.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/ref.hpp"
#include "py/toolkit/sequence.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {

namespace {

// Appends to `out` rather than replacing its contents. It stops at the first item
// ActionArg::convert refuses, returning false with that conversion's error, and leaves the items
// converted before it in `out`.
bool convert_actions(std::span<PyObject* const> objects, const char* param, Vec<ActionSpec>& out) {
  out.reserve(out.size() + objects.size());
  for (PyObject* object : objects) {
    ActionSpec action;
    if (!ActionArg::convert(object, param, action)) return false;
    out.push_back(std::move(action));
  }
  return true;
}

}  // namespace

// The sequence is read once into a tuple snapshot, so the items are converted from a fixed array
// even if the caller's sequence changes.
bool ActionListArg::convert(PyObject* object, const char* param, type& out) {
  const Ref items = sequence_snapshot(object, param, "a sequence of ActionSpec");
  if (!items) return false;
  // The address is used only as the start of a span whose length is the tuple size. An empty tuple
  // gives an empty span, and no item is read.
  PyObject* const* first = &PyTuple_GET_ITEM(items.get(), 0);
  return convert_actions(std::span(first, static_cast<std::size_t>(PyTuple_GET_SIZE(items.get()))),
                         param, out);
}

namespace {

// Set by the add_*_class functions below and null until then. ContentSpecArg skips null entries.
PyTypeObject* atomic_type = nullptr;
PyTypeObject* delimited_type = nullptr;
PyTypeObject* compound_type = nullptr;
PyTypeObject* conditional_type = nullptr;

const SharedContentSpec& spec_of(PyObject* self) {
  return payload<SharedContentSpec>(self);
}
// std::get throws if the record holds another case. Each of these three accessors is called only
// from methods of the class whose case it names.
const AtomicSpec& atomic_of(PyObject* self) {
  return std::get<AtomicSpec>(spec_of(self)->get());
}
const DelimitedSpec& delimited_of(PyObject* self) {
  return std::get<DelimitedSpec>(spec_of(self)->get());
}
const CompoundSpec& compound_of(PyObject* self) {
  return std::get<CompoundSpec>(spec_of(self)->get());
}

// A new object for a spec not yet shared.
PyObject* make_spec(ContentSpec::Case value) {
  // On failure the object is not made and null is returned, as with every failed Result in this
  // file.
  Result<SharedContentSpec> made = ContentSpec::make(std::move(value));
  if (!succeeded(made)) return nullptr;
  return make_content_spec(std::move(*made));
}

SharedTags shared_tags(Vec<SharedStr> tags) {
  // Items share their spec's tag list; no tags at all is kept as null.
  if (tags.empty()) return nullptr;
  // The list is const once shared, so `tagged` builds a fresh list instead of editing this one.
  return make_shared_record<const Vec<SharedStr>>(std::move(tags));
}

// An atomic spec from a directive and actions, without tags.
PyObject* make_atomic(ItemDerivationDirective idd, Vec<ActionSpec> actions,
                      std::optional<Extractor> extractor) {
  // Specs made this way carry no tags: the tag pointer is null.
  return make_spec(AtomicSpec{nullptr, std::move(actions), std::move(extractor), idd});
}

// The compound spec of `segments` followed by (delimiter, next).
PyObject* then_segment(Vec<CompoundSegment> segments, SharedStr delimiter, SharedContentSpec next,
                       SharedStr trailing_delimiter) {
  // `segments` arrives by value, so compound_then passes a copy of the receiver's list and the
  // receiver stays unchanged. For example, [("",A),(",",B)] then (";",C) gives
  // [("",A),(",",B),(";",C)].
  Result<CompoundSegment> segment = CompoundSegment::make(std::move(delimiter), std::move(next));
  if (!succeeded(segment)) return nullptr;
  segments.push_back(std::move(*segment));
  Result<CompoundSpec> compound =
      CompoundSpec::make(std::move(segments), std::move(trailing_delimiter));
  if (!succeeded(compound)) return nullptr;
  return make_spec(std::move(*compound));
}

// A two-segment compound spec: (the receiver), then (delimiter, next).
PyObject* then_from(PyObject* self, SharedStr delimiter, SharedContentSpec next) {
  // The receiver becomes the first segment with an empty delimiter, and its shared record is
  // reused rather than copied. a.then(",", b) gives [("",a),(",",b)] with no trailing delimiter.
  Result<CompoundSegment> first = CompoundSegment::make(SharedStr(), spec_of(self));
  if (!succeeded(first)) return nullptr;
  Vec<CompoundSegment> segments;
  segments.push_back(std::move(*first));
  return then_segment(std::move(segments), std::move(delimiter), std::move(next), SharedStr());
}

// One (delimiter, spec) pair of a compound spec, made a segment.
bool segment_from_pair(PyObject* pair, const char* param, Vec<CompoundSegment>& out) {
  const char* expected = "a (str, content spec) pair";
  const Ref items = sequence_snapshot(pair, param, expected);
  if (!items) return false;
  // Any two-item sequence is accepted, a list as well as a tuple. Any other length raises the
  // argument-type error that names the expected pair.
  if (PyTuple_GET_SIZE(items.get()) != 2) return raise_argument_type(param, expected, pair), false;
  SharedStr delimiter;
  SharedContentSpec spec;
  if (!arg::Text::convert(PyTuple_GET_ITEM(items.get(), 0), param, delimiter) ||
      !ContentSpecArg::convert(PyTuple_GET_ITEM(items.get(), 1), param, spec)) {
    return false;
  }
  Result<CompoundSegment> segment = CompoundSegment::make(std::move(delimiter), std::move(spec));
  if (!succeeded(segment)) return false;
  out.push_back(std::move(*segment));
  return true;
}

// ---- AtomicContentSpec ----

constexpr auto kAtomic = signature("AtomicContentSpec", param<DirectiveArg>("idd"),
                                   param<arg::OrNone<ExtractorArg>>("extractor", "None"),
                                   param<arg::Optional<arg::TextList>>("tags", "..."),
                                   param<arg::Optional<ActionListArg>>("actions", "..."));
PyObject* atomic_new(PyTypeObject*, ItemDerivationDirective idd, std::optional<Extractor> extractor,
                     std::optional<Vec<SharedStr>> tags, std::optional<Vec<ActionSpec>> actions) {
  // Omitted tags and actions become empty lists, and an empty tag list is then stored as null by
  // shared_tags.
  return make_spec(AtomicSpec{shared_tags(tags ? std::move(*tags) : Vec<SharedStr>()),
                              actions ? std::move(*actions) : Vec<ActionSpec>(),
                              std::move(extractor), idd});
}

constexpr auto kVal = signature("val", rest<ActionArg>("actions"),
                                keyword<arg::OrNone<ExtractorArg>>("extractor", "None"));
constexpr auto kAttr = signature("attr", rest<ActionArg>("actions"),
                                 keyword<arg::OrNone<ExtractorArg>>("extractor", "None"));
constexpr auto kAux = signature("aux", rest<ActionArg>("actions"),
                                keyword<arg::OrNone<ExtractorArg>>("extractor", "None"));

// One instantiation each for val, attr and aux. The actions are the positional arguments, and the
// extractor can only be passed by keyword.
template <ItemDerivationDirective Idd>
PyObject* directive_factory(Vec<ActionSpec> actions, std::optional<Extractor> extractor) {
  return make_atomic(Idd, std::move(actions), std::move(extractor));
}

constexpr auto kSkip = signature("skip");
PyObject* atomic_skip() {
  // Skip takes no actions and no extractor.
  return make_atomic(ItemDerivationDirective::skip, {}, std::nullopt);
}

// One tag as a str, or several as a sequence of str.
struct TagsArg {
  using type = Vec<SharedStr>;
  static bool convert(PyObject* object, const char* param, type& out) {
    // A str is checked first, so one str is taken as a single tag instead of being given to the
    // list conversion.
    if (PyUnicode_Check(object)) {
      out.emplace_back();
      return arg::Text::convert(object, param, out.back());
    }
    return arg::TextList::convert(object, param, out);
  }
};

constexpr auto kValTagged =
    signature("val_tagged", param<TagsArg>("tag"), rest<ActionArg>("actions"));
PyObject* atomic_val_tagged(Vec<SharedStr> tags, Vec<ActionSpec> actions) {
  // Tags are stored exactly as given, with no "#" added, unlike `tagged`.
  return make_spec(AtomicSpec{shared_tags(std::move(tags)), std::move(actions), std::nullopt,
                              ItemDerivationDirective::val});
}

constexpr auto kTagged = signature("tagged", rest<arg::TextView>("new_tags"));
PyObject* atomic_tagged(PyObject* self, Vec<std::string_view> new_tags) {
  // Works on a copy: existing tags are kept and the new ones appended. With tags ["#a"],
  // tagged("b", "c") gives ["#a", "#b", "#c"]. With no tags before and none given, the result has
  // null tags again.
  AtomicSpec copy = atomic_of(self);
  Vec<SharedStr> tags;
  if (copy.tags) tags = *copy.tags;
  tags.reserve(tags.size() + new_tags.size());
  for (std::string_view tag : new_tags) {
    // The stored form of a tag is its OPN form, with the leading "#".
    tags.push_back(SharedStr::build(tag.size() + 1, [&](char* out) {
      out[0] = '#';
      tag.copy(out + 1, tag.size());
    }));
  }
  copy.tags = shared_tags(std::move(tags));
  return make_spec(std::move(copy));
}

constexpr auto kExtract = signature("extract", param<ExtractorArg>("extractor"));
PyObject* atomic_extract(PyObject* self, Extractor extractor) {
  AtomicSpec copy = atomic_of(self);
  // Replaces any extractor the receiver had.
  copy.extractor = std::move(extractor);
  return make_spec(std::move(copy));
}

constexpr auto kSplitBy = signature("split_by", param<arg::Text>("delimiter"));
PyObject* atomic_split_by(PyObject* self, SharedStr delimiter) {
  // The delimited spec shares the receiver's record for its atomic part.
  const SharedContentSpec& spec = spec_of(self);
  // The aliasing shared_ptr owns the whole ContentSpec record but points at its AtomicSpec, so the
  // atomic part lives as long as the delimited spec does.
  Result<DelimitedSpec> delimited = DelimitedSpec::make(
      std::move(delimiter), std::shared_ptr<const AtomicSpec>(spec, &atomic_of(self)));
  if (!succeeded(delimited)) return nullptr;
  return make_spec(std::move(*delimited));
}

constexpr auto kThen =
    signature("then", param<arg::Text>("delimiter"), param<ContentSpecArg>("next"));
// Shared by the atomic and delimited classes. Compound specs use compound_then, which extends
// their segment list instead of nesting the compound as a first segment.
PyObject* spec_then(PyObject* self, SharedStr delimiter, SharedContentSpec next) {
  return then_from(self, std::move(delimiter), std::move(next));
}

PyObject* atomic_idd(PyObject* self) {
  return directive_value(atomic_of(self).idd);
}

PyObject* atomic_tags(PyObject* self) {
  const SharedTags& tags = atomic_of(self).tags;
  // Null tags count as zero. The lambda runs only for i < count, so a null list is never
  // dereferenced.
  const std::size_t count = tags ? tags->size() : 0;
  return make_list(count, [&](std::size_t i) { return to_python((*tags)[i]); });
}

// ---- DelimitedContentSpec ----

struct AtomicSpecArg {
  using type = SharedContentSpec;
  static bool convert(PyObject* object, const char* param, type& out) {
    // Only atomic specs are accepted here. The other three kinds raise the argument-type error,
    // not ContentSpecArg's ValueError.
    if (!is_instance(object, atomic_type)) {
      return raise_argument_type(param, "AtomicContentSpec", object), false;
    }
    out = spec_of(object);
    return true;
  }
};

constexpr auto kDelimited = signature("DelimitedContentSpec", param<arg::Text>("delimiter"),
                                      param<AtomicSpecArg>("atomic_spec"));
PyObject* delimited_new(PyTypeObject*, SharedStr delimiter, SharedContentSpec atomic) {
  // The pointer is taken before `atomic` is moved. Moving the shared_ptr leaves the record where
  // it is, so `part` stays valid in the aliasing constructor.
  const AtomicSpec* part = &std::get<AtomicSpec>(atomic->get());
  Result<DelimitedSpec> delimited = DelimitedSpec::make(
      std::move(delimiter), std::shared_ptr<const AtomicSpec>(std::move(atomic), part));
  if (!succeeded(delimited)) return nullptr;
  return make_spec(std::move(*delimited));
}

PyObject* delimited_delimiter(PyObject* self) {
  return to_python(delimited_of(self).delimiter);
}

PyObject* delimited_atomic_spec(PyObject* self) {
  // Each read makes a new AtomicContentSpec over a copy of the atomic part. It is not the object
  // that was passed to the constructor.
  return make_spec(AtomicSpec(*delimited_of(self).atomic));
}

// ---- CompoundContentSpec ----

constexpr auto kCompound = signature("CompoundContentSpec", param<arg::Object>("segments"),
                                     param<arg::Optional<arg::Text>>("trailing_delimiter", "..."));
PyObject* compound_new(PyTypeObject*, PyObject* pairs, std::optional<SharedStr> trailing) {
  Vec<CompoundSegment> segments;
  // Unlike `of` and `then`, every segment here, the first included, takes its delimiter from the
  // pair, so the first delimiter need not be empty.
  const bool ok =
      for_each_item(pairs, "segments", "a sequence of (str, content spec) pairs",
                    [&](PyObject* pair) { return segment_from_pair(pair, "segments", segments); });
  if (!ok) return nullptr;
  Result<CompoundSpec> compound =
      CompoundSpec::make(std::move(segments), trailing.value_or(SharedStr()));
  if (!succeeded(compound)) return nullptr;
  return make_spec(std::move(*compound));
}

constexpr auto kCompoundOf =
    signature("of", param<ContentSpecArg>("first"), rest<arg::Object>("rest"));
// The first spec gets an empty delimiter and each further argument must be a pair. For example,
// of(a, (",", b), (";", c)) gives [("",a),(",",b),(";",c)] with no trailing delimiter.
PyObject* compound_of_args(SharedContentSpec first, Vec<PyObject*> pairs) {
  Vec<CompoundSegment> segments;
  Result<CompoundSegment> head = CompoundSegment::make(SharedStr(), std::move(first));
  if (!succeeded(head)) return nullptr;
  segments.push_back(std::move(*head));
  for (PyObject* pair : pairs) {
    // Stops at the first bad pair, and the error raised by segment_from_pair is returned as it
    // stands.
    if (!segment_from_pair(pair, "rest", segments)) return nullptr;
  }
  Result<CompoundSpec> compound = CompoundSpec::make(std::move(segments), SharedStr());
  if (!succeeded(compound)) return nullptr;
  return make_spec(std::move(*compound));
}

PyObject* compound_then(PyObject* self, SharedStr delimiter, SharedContentSpec next) {
  const CompoundSpec& compound = compound_of(self);
  // The receiver's trailing delimiter carries over to the longer spec.
  return then_segment(compound.segments, std::move(delimiter), std::move(next),
                      compound.trailing_delimiter);
}

PyObject* compound_trailing_delimiter(PyObject* self) {
  return to_python(compound_of(self).trailing_delimiter);
}

// ---- ConditionalContentSpec ----

// A None condition is refused like any other object that is not a condition.
constexpr auto kConditional =
    signature("ConditionalContentSpec", param<ConditionArg>("condition"),
              param<ContentSpecArg>("positive"), param<ContentSpecArg>("negative"));
PyObject* conditional_new(PyTypeObject*, CellPredicate condition, SharedContentSpec positive,
                          SharedContentSpec negative) {
  // Both branches are shared records, so one spec may appear in many conditionals without being
  // copied.
  return make_spec(ConditionalSpec{std::move(condition), std::move(positive), std::move(negative)});
}

// ---- classes ----

// `methods` and `getset` are sentinel-terminated tables, possibly empty.
template <const auto& Sig, auto New>
PyTypeObject* add_spec_class(PyObject* module, PyMethodDef* methods, PyGetSetDef* getset) {
  // The class is named after the signature's function name, which is also the constructor name,
  // and its docstring is built from the same signature.
  return add_boxed_class<SharedContentSpec>(
      module, Sig.function,
      {
          {Py_tp_new, reinterpret_cast<void*>(&constructor<Sig, New>)},
          {Py_tp_doc, const_cast<char*>(class_doc<Sig>())},
          {Py_tp_methods, methods},
          {Py_tp_getset, getset},
      });
}

bool add_atomic_class(PyObject* module) {
  static PyMethodDef methods[] = {
      static_method<kVal, &directive_factory<ItemDerivationDirective::val>>(),
      static_method<kAttr, &directive_factory<ItemDerivationDirective::attr>>(),
      static_method<kAux, &directive_factory<ItemDerivationDirective::aux>>(),
      static_method<kSkip, &atomic_skip>(),
      static_method<kValTagged, &atomic_val_tagged>(),
      method<kTagged, &atomic_tagged>("Copy with tags appended (stored with the leading `#`)"),
      method<kExtract, &atomic_extract>("Copy with the given string extractor."),
      method<kSplitBy, &atomic_split_by>(
          "Wraps this spec into a delimited spec, each piece between delimiters an item of it; "
          "OPN form `(atom){\"delim\"}`."),
      method<kThen, &spec_then>("Chains with the next segment into a compound spec."),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getset[] = {
      property<&atomic_idd>("idd"),
      property<&atomic_tags>("tags"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  atomic_type = add_spec_class<kAtomic, &atomic_new>(module, methods, getset);
  return atomic_type != nullptr;
}

bool add_delimited_class(PyObject* module) {
  static PyMethodDef methods[] = {
      method<kThen, &spec_then>("Chains with the next segment into a compound spec."),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getset[] = {
      property<&delimited_delimiter>("delimiter"),
      property<&delimited_atomic_spec>("atomic_spec"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  delimited_type = add_spec_class<kDelimited, &delimited_new>(module, methods, getset);
  return delimited_type != nullptr;
}

bool add_compound_class(PyObject* module) {
  static PyMethodDef methods[] = {
      static_method<kCompoundOf, &compound_of_args>(
          "`CompoundContentSpec.of(first, (delim, spec), ...)`"),
      method<kThen, &compound_then>("Chains with the next segment into a compound spec."),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getset[] = {
      property<&compound_trailing_delimiter>("trailing_delimiter"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  compound_type = add_spec_class<kCompound, &compound_new>(module, methods, getset);
  return compound_type != nullptr;
}

bool add_conditional_class(PyObject* module) {
  static PyMethodDef methods[] = {{nullptr, nullptr, 0, nullptr}};
  static PyGetSetDef getset[] = {{nullptr, nullptr, nullptr, nullptr, nullptr}};
  conditional_type = add_spec_class<kConditional, &conditional_new>(module, methods, getset);
  return conditional_type != nullptr;
}

}  // namespace

bool add_content_spec_classes(PyObject* module) {
  // Short-circuits at the first class that fails to be added. Classes already added stay
  // registered, and their type pointers stay set.
  return add_atomic_class(module) && add_delimited_class(module) && add_compound_class(module) &&
         add_conditional_class(module);
}

PyObject* make_content_spec(SharedContentSpec spec) {
  PyTypeObject* types[] = {atomic_type, delimited_type, compound_type, conditional_type};
  // The variant index picks the class, so this array must list the types in the order of
  // ContentSpec::Case's alternatives: atomic, delimited, compound, conditional.
  PyTypeObject* type = types[spec->get().index()];
  return box(type, std::move(spec));
}

bool ContentSpecArg::convert(PyObject* object, const char* param, type& out) {
  (void)param;
  // Null types are skipped, so before the classes are added every object is refused rather than
  // compared against a null type.
  for (PyTypeObject* type : {atomic_type, delimited_type, compound_type, conditional_type}) {
    if (type != nullptr && is_instance(object, type)) {
      out = spec_of(object);
      return true;
    }
  }
  PyErr_SetString(PyExc_ValueError, "expected a content specification");
  return false;
}

}  // namespace pyvorlan::py
