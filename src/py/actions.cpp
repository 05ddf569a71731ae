/*
 * Exposes three core records to Python as ProviderSpec, RecordKey and ActionSpec, each boxed by
 * value in a Python object. Factory static methods and constructors turn Python arguments (filter
 * conditions, strings, ints and iterables of them) into core values, pass them to the core make
 * functions, and box the result. Getters, repr, hash and equality read the boxed record back
 * through the *_of accessors. The three type pointers are filled in only by
 * add_provider_and_key_classes and add_action_spec_class, so those must run before any factory,
 * converter or make_action_spec call that checks or boxes against them.
 */
#include "py/actions.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "py/item_filters.hpp"
#include "py/items.hpp"
#include "py/pattern_enums.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/equality.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/ref.hpp"
#include "py/toolkit/sequence.hpp"
#include "util/memory.hpp"
#include "util/message.hpp"

namespace pyvorlan::py {
namespace {

// Null until the matching add_* function registers the class; is_instance checks and box calls in
// this file use these pointers.
PyTypeObject* provider_type = nullptr;
PyTypeObject* key_type = nullptr;
PyTypeObject* action_type = nullptr;

// The payloads hold their records by value: a ProviderSpec and a RecordKey
// are small, and an ActionSpec shares its provider list, so a copy costs a
// few reference counts.
const ProviderSpec& provider_of(PyObject* self) {
  // Returns a reference into the boxed object itself, so it stays valid only while `self` is
  // alive; callers copy it when they store it.
  return payload<ProviderSpec>(self);
}
const RecordKey& key_of(PyObject* self) {
  return payload<RecordKey>(self);
}
const ActionSpec& action_of(PyObject* self) {
  return payload<ActionSpec>(self);
}

PyObject* make_key(RecordKey key) {
  return box(key_type, std::move(key));
}

template <class T>
PyObject* box_made(PyTypeObject* type, Result<T> made) {
  // A failed make result is never boxed; the caller gets null and passes it straight back to
  // Python.
  if (!succeeded(made)) return nullptr;
  return box(type, std::move(*made));
}

// A new set of the key's positions.
PyObject* position_set(const RecordKey& key) {
  // Ref releases the partly filled set on any early return, so a failed PyLong or PySet_Add leaks
  // nothing. Positions that repeat collapse into one set member.
  Ref set = Ref::steal(PySet_New(nullptr));
  if (!set) return nullptr;
  for (std::int64_t position : key.positions()) {
    Ref number = Ref::steal(PyLong_FromLongLong(position));
    if (!number || PySet_Add(set.get(), number.get()) < 0) return nullptr;
  }
  return set.release();
}

// ----------------------------------------------------- walking iterables

// Calls `take(item)` for each item `object` yields; `take` gets an owned
// item, so whatever Python code the iteration or `take` runs cannot free
// it. An object that cannot be iterated at all raises TypeError naming the
// parameter.
template <class Take>
bool for_each_iterated(PyObject* object, const char* param, Take&& take) {
  // Checked up front so the TypeError names the parameter; PySequence_Check lets objects with only
  // __getitem__ through, which PyObject_GetIter iterates by index.
  if (Py_TYPE(object)->tp_iter == nullptr && !PySequence_Check(object)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object is not iterable", param,
                 Py_TYPE(object)->tp_name);
    return false;
  }
  const Ref iterator = Ref::steal(PyObject_GetIter(object));
  if (!iterator) return false;
  // PyIter_Next returns null both at the end and on error, so the loop alone cannot tell them
  // apart; the PyErr_Occurred check after the loop does.
  while (const Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    // A false return from `take` stops the walk at once; items already pushed into the caller's
    // vector stay there, and the caller discards them.
    if (!take(item.get())) return false;
  }
  return !PyErr_Occurred();
}

// Any iterable of ints, as key positions.
struct PositionIterable {
  using type = Vec<std::int64_t>;
  // Each item goes through the same Int64 conversion as a plain int argument, so a non-int element
  // fails with that conversion's error naming `param`.
  static bool convert(PyObject* object, const char* param, type& out) {
    return for_each_iterated(object, param, [&](PyObject* item) {
      std::int64_t position = 0;
      if (!arg::Int64::convert(item, param, position)) return false;
      out.push_back(position);
      return true;
    });
  }
};

// Any iterable of str (a str itself gives its characters), as key names.
struct NameIterable {
  using type = Vec<SharedStr>;
  // Because a str is iterable, names="ab" yields the two names "a" and "b" here; convert_key
  // instead treats a lone str as one name.
  static bool convert(PyObject* object, const char* param, type& out) {
    return for_each_iterated(object, param, [&](PyObject* item) {
      SharedStr name;
      if (!arg::Text::convert(item, param, name)) return false;
      out.push_back(std::move(name));
      return true;
    });
  }
};

// A set or frozenset of ints: the legacy positional key of the
// constructor.
struct PositionSet {
  using type = Vec<std::int64_t>;
  static bool convert(PyObject* object, const char* param, type& out) {
    // Only set and frozenset pass: a list [1, 2] is refused with a type error, while {1, 2} is
    // walked like any position iterable.
    if (!PyAnySet_Check(object)) {
      return raise_argument_type(param, "a set of int or None", object), false;
    }
    return PositionIterable::convert(object, param, out);
  }
};

// The int an element or a whole key argument stands for, when it is one
// that fits in 64 signed bits. Returns false with a Python error only when
// asking the object raised; `out` stays empty for anything else.
bool key_position(PyObject* object, std::optional<std::int64_t>& out) {
  // Objects without __index__ (str, float, lists) leave `out` empty and succeed, which lets
  // convert_key try them as names or iterables instead.
  if (!PyIndex_Check(object)) return true;
  const Ref number = Ref::steal(PyNumber_Index(object));
  if (!number) return false;
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) return false;
  // An overflowing value such as 2**70 also leaves `out` empty: at the top of convert_key it then
  // falls through to iteration and fails as not iterable, and as an element it raises the
  // ValueError below.
  if (overflow == 0) out = value;
  return true;
}

// The key of CONCAT and JOIN from what a caller wrote: None, a RecordKey,
// one name, one position, or an iterable of positions and names. The
// references are collected into core values first and validated once
// iteration, which may run Python code, is over.
bool convert_key(PyObject* object, const char* param, RecordKey& out) {
  // A null object stands for an omitted key_positions argument in `keyed`, and gives the empty key
  // like None does.
  if (object == nullptr || object == Py_None) {
    out = RecordKey();
    return true;
  }
  // An existing RecordKey is copied, not re-validated; it was already made through
  // RecordKey::make.
  if (is_instance(object, key_type)) {
    out = key_of(object);
    return true;
  }
  Vec<std::int64_t> positions;
  Vec<SharedStr> names;
  // A str is tested before __index__ and iteration so that "name" becomes one attribute name
  // rather than its characters.
  if (PyUnicode_Check(object)) {
    SharedStr name;
    if (!arg::Text::convert(object, param, name)) return false;
    names.push_back(std::move(name));
  } else {
    std::optional<std::int64_t> position;
    if (!key_position(object, position)) return false;
    if (position) {
      positions.push_back(*position);
    } else {
      // A mixed iterable is split by element kind: [0, "city", 2] gives positions 0 and 2 and the
      // name "city". Since bool supports __index__, True counts as position 1.
      const bool walked = for_each_iterated(object, param, [&](PyObject* item) {
        if (PyUnicode_Check(item)) {
          SharedStr name;
          if (!arg::Text::convert(item, param, name)) return false;
          names.push_back(std::move(name));
          return true;
        }
        std::optional<std::int64_t> element;
        if (!key_position(item, element)) return false;
        if (!element) {
          PyErr_SetString(PyExc_ValueError,
                          "key references must be int positions or str attribute names");
          return false;
        }
        positions.push_back(*element);
        return true;
      });
      if (!walked) return false;
    }
  }
  // All checks on the collected positions and names happen here, in one make call, after any
  // Python code run by the iteration has finished.
  Result<RecordKey> key = RecordKey::make(std::move(positions), std::move(names));
  if (!succeeded(key)) return false;
  out = std::move(*key);
  return true;
}

// ------------------------------------------------------------ ProviderSpec

PyObject* cell_provider(ProviderKind kind, FilterCond condition, std::int64_t cardinality,
                        std::optional<TraversalOrder> order) {
  // A traversal order of None becomes row-major; the make call checks the cardinality and may
  // fail.
  return box_made(provider_type,
                  ProviderSpec::make(cardinality, order.value_or(TraversalOrder::row_major),
                                     std::move(condition), kind, std::nullopt));
}

template <ProviderKind Kind>
PyObject* provider_with_cardinality(FilterCond condition, std::optional<std::int64_t> cardinality,
                                    std::optional<TraversalOrder> order) {
  // The any, val and aux factories differ only in the kind fixed by the template argument; an
  // omitted cardinality means 1.
  return cell_provider(Kind, std::move(condition), cardinality.value_or(1), order);
}

PyObject* attr_provider(FilterCond condition, std::optional<TraversalOrder> order) {
  // Attribute providers take no cardinality argument and always ask for exactly one item.
  return cell_provider(ProviderKind::attr, std::move(condition), 1, order);
}

constexpr auto kAny = signature("any", param<FilterCondArg>("condition"),
                                param<arg::Optional<arg::Int64>>("cardinality", "1"),
                                param<arg::OrNone<TraversalOrderArg>>("traversal_order", "None"));
constexpr auto kVal = signature("val", param<FilterCondArg>("condition"),
                                param<arg::Optional<arg::Int64>>("cardinality", "1"),
                                param<arg::OrNone<TraversalOrderArg>>("traversal_order", "None"));
constexpr auto kAttr = signature("attr", param<FilterCondArg>("condition"),
                                 param<arg::OrNone<TraversalOrderArg>>("traversal_order", "None"));
constexpr auto kAux = signature("aux", param<FilterCondArg>("condition"),
                                param<arg::Optional<arg::Int64>>("cardinality", "1"),
                                param<arg::OrNone<TraversalOrderArg>>("traversal_order", "None"));

// The third field carries a value only for ctx_avp; the other context factories pass nullopt.
PyObject* context_provider(SharedStr text, ItemType ty, std::optional<SharedStr> const_value) {
  return box(provider_type,
             ProviderSpec::context(CtxLiteral{std::move(text), ty, std::move(const_value)}));
}

constexpr auto kCtx = signature("ctx", param<arg::Text>("text"), param<ItemTypeArg>("ty"));
PyObject* ctx(SharedStr text, ItemType ty) {
  return context_provider(std::move(text), ty, std::nullopt);
}

template <ItemType Ty>
PyObject* typed_ctx(SharedStr text) {
  return context_provider(std::move(text), Ty, std::nullopt);
}
constexpr auto kCtxVal = signature("ctx_val", param<arg::Text>("text"));
constexpr auto kCtxAttr = signature("ctx_attr", param<arg::Text>("text"));
constexpr auto kCtxAux = signature("ctx_aux", param<arg::Text>("text"));

constexpr auto kCtxAvp =
    signature("ctx_avp", param<arg::Text>("attr_name"), param<arg::Text>("value"));
PyObject* ctx_avp(SharedStr attr_name, SharedStr value) {
  // The attribute name goes in as the literal's text with type attribute, and `value` as its
  // constant value.
  return context_provider(std::move(attr_name), ItemType::attribute, std::move(value));
}

constexpr auto kIsContextLiteral = signature("is_context_literal");
PyObject* is_context_literal(PyObject* self) {
  return PyBool_FromLong(provider_of(self).is_context_literal());
}

PyObject* provider_cardinality(PyObject* self) {
  return PyLong_FromLongLong(provider_of(self).cardinality());
}

PyObject* provider_traversal_order(PyObject* self) {
  return traversal_order_value(provider_of(self).traversal_order());
}

// The providers given to a factory: each a ProviderSpec as it is, or an
// item filter condition that becomes a provider of `kind` taking up to
// `cardinality` items.
bool convert_providers(const Vec<PyObject*>& objects, ProviderKind kind, std::int64_t cardinality,
                       Vec<ProviderSpec>& out) {
  // A ProviderSpec argument keeps its own cardinality and order; only filter conditions take the
  // shared `cardinality`. Example: rec(cond, spec, cardinality=3) makes cond a val provider of 3
  // items in row-major order and copies spec unchanged.
  out.reserve(objects.size());
  for (PyObject* object : objects) {
    if (is_instance(object, provider_type)) {
      out.push_back(provider_of(object));
    } else if (is_filter_condition(object)) {
      Result<ProviderSpec> made = ProviderSpec::make(
          cardinality, TraversalOrder::row_major, filter_condition_of(object), kind, std::nullopt);
      if (!succeeded(made)) return false;
      out.push_back(std::move(*made));
    } else {
      PyErr_SetString(PyExc_ValueError, "expected ProviderSpec or ItemFilterConditionSpec");
      return false;
    }
  }
  return true;
}

// A sequence of ProviderSpec only: the constructor's provider list.
struct ProviderSequence {
  using type = Vec<ProviderSpec>;
  static bool convert(PyObject* object, const char* param, type& out) {
    // Unlike the factories, the constructor accepts no filter conditions here; each item must
    // already be a ProviderSpec.
    return for_each_item(object, param, "a sequence of ProviderSpec", [&](PyObject* item) {
      if (!is_instance(item, provider_type)) {
        return raise_argument_type(param, "ProviderSpec", item), false;
      }
      out.push_back(provider_of(item));
      return true;
    });
  }
};

// --------------------------------------------------------------- RecordKey

PyObject* key_from(std::optional<Vec<std::int64_t>> positions,
                   std::optional<Vec<SharedStr>> names) {
  // An omitted or None argument becomes an empty list, so RecordKey() and RecordKey.of() both give
  // the empty key.
  return box_made(key_type, RecordKey::make(positions ? std::move(*positions) : Vec<std::int64_t>{},
                                            names ? std::move(*names) : Vec<SharedStr>{}));
}

constexpr auto kRecordKey =
    signature("RecordKey", param<arg::OrNone<PositionIterable>>("positions", "None"),
              param<arg::OrNone<NameIterable>>("names", "None"));
PyObject* key_new(PyTypeObject*, std::optional<Vec<std::int64_t>> positions,
                  std::optional<Vec<SharedStr>> names) {
  return key_from(std::move(positions), std::move(names));
}

// RecordKey.of takes the same arguments as the constructor and is bound to key_from, the same path
// the constructor uses.
constexpr auto kKeyOf = signature("of", param<arg::OrNone<PositionIterable>>("positions", "None"),
                                  param<arg::OrNone<NameIterable>>("names", "None"));

constexpr auto kKeyEmpty = signature("empty");
PyObject* key_empty() {
  return make_key(RecordKey());
}

constexpr auto kKeyIsEmpty = signature("is_empty");
PyObject* key_is_empty(PyObject* self) {
  return PyBool_FromLong(key_of(self).empty());
}

// Builds a new set on every access, so changing the returned set does not change the key.
PyObject* key_positions_get(PyObject* self) {
  return position_set(key_of(self));
}

PyObject* key_names_get(PyObject* self) {
  // The same pattern as position_set: the partial set is released on any failed conversion or
  // insertion.
  Ref set = Ref::steal(PySet_New(nullptr));
  if (!set) return nullptr;
  for (const SharedStr& name : key_of(self).names()) {
    Ref text = Ref::steal(to_python(name));
    if (!text || PySet_Add(set.get(), text.get()) < 0) return nullptr;
  }
  return set.release();
}

// Writes `name` between double quotes, with a backslash before a quote or
// a backslash and every control character escaped, so that the repr shows
// where each name begins and ends whatever it holds.
void append_quoted(String& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto append_code = [&](unsigned code) {
    out += "\\u{";
    // Codes below 0x10 get one hex digit; the largest code written, 0x9F, needs only two, so no
    // further digits are handled.
    if (code >= 0x10) out += kHex[code >> 4];
    out += kHex[code & 0xF];
    out += '}';
  };
  out += '"';
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    // Other bytes of 0x80 and above are copied unchanged, so valid UTF-8 text outside the C1 range
    // reaches Python as written.
    if (c < 0x20 || c == 0x7F) {
      append_code(c);
    } else if (c == 0xC2 && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls, in their two-byte form.
      append_code(static_cast<unsigned char>(name[i + 1]));
      // Skips the second byte of the C1 pair, which append_code has already written.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

PyObject* key_repr(PyObject* self) {
  const RecordKey& key = key_of(self);
  // Example: a key with positions 0 and 2 and the name a gives RecordKey(positions=[0, 2],
  // names=["a"]), listed in the order the core key stores them.
  String out = "RecordKey(positions=[";
  bool first = true;
  for (std::int64_t position : key.positions()) {
    if (!first) out += ", ";
    first = false;
    out += message(position);
  }
  out += "], names=[";
  first = true;
  for (const SharedStr& name : key.names()) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, name.view());
  }
  out += "])";
  return to_python(std::string_view(out));
}

bool keys_equal(PyObject* a, PyObject* b) {
  // Equality is the core RecordKey ==, so two distinct Python objects holding equal keys compare
  // equal; key_hash uses the core hash of the same value.
  return key_of(a) == key_of(b);
}

Py_hash_t key_hash(PyObject* self) {
  // CPython reads a hash of -1 as a failure, so a core hash that happens to be -1 is mapped to -2
  // instead.
  const Py_hash_t hash = static_cast<Py_hash_t>(key_of(self).hash());
  // -1 tells Python that hashing failed.
  return hash == -1 ? -2 : hash;
}

// -------------------------------------------------------------- ActionSpec

PyObject* make_action(Result<ActionSpec> made) {
  return box_made(action_type, std::move(made));
}

constexpr auto kActionSpec = signature("ActionSpec", param<OperationArg>("operation_type"),
                                       param<arg::OrNone<arg::Text>>("delimiter", "None"),
                                       param<arg::Optional<ProviderSequence>>("providers", "..."),
                                       param<arg::OrNone<arg::Int64>>("anchor_pos", "None"),
                                       param<arg::OrNone<arg::Text>>("split_delimiter", "None"),
                                       param<arg::OrNone<arg::Object>>("key_positions", "None"),
                                       param<arg::Optional<arg::Flag>>("inherited", "False"),
                                       param<arg::OrNone<arg::Object>>("key", "None"));
PyObject* action_new(PyTypeObject*, OperationType operation, std::optional<SharedStr> delimiter,
                     std::optional<Vec<ProviderSpec>> providers,
                     std::optional<std::int64_t> anchor_pos,
                     std::optional<SharedStr> split_delimiter,
                     std::optional<PyObject*> key_positions, std::optional<bool> inherited,
                     std::optional<PyObject*> key_object) {
  // Stays the empty key when neither key nor key_positions is given.
  RecordKey key;
  if (key_object) {
    // A key given as such wins; the legacy positions are not even read.
    if (!convert_key(*key_object, "key", key)) return nullptr;
  } else if (key_positions) {
    Vec<std::int64_t> positions;
    // The legacy argument here accepts only a set of ints, whereas CONCAT and JOIN accept every
    // form convert_key knows.
    if (!PositionSet::convert(*key_positions, "key_positions", positions)) return nullptr;
    Result<RecordKey> made = RecordKey::make(std::move(positions), {});
    if (!succeeded(made)) return nullptr;
    key = std::move(*made);
  }
  // Omitted providers become an empty list and an omitted `inherited` becomes false; every
  // cross-field check is left to ActionSpec::make.
  return make_action(ActionSpec::make(
      operation, std::move(delimiter), providers ? std::move(*providers) : Vec<ProviderSpec>{},
      anchor_pos, std::move(split_delimiter), std::move(key), inherited.value_or(false)));
}

constexpr auto kRec = signature("rec", rest<arg::Object>("providers"),
                                keyword<arg::OrNone<arg::Int64>>("anchor_pos", "None"),
                                keyword<arg::OrNone<arg::Text>>("split_delimiter", "None"),
                                keyword<arg::Optional<arg::Int64>>("cardinality", "1"));
PyObject* rec(Vec<PyObject*> objects, std::optional<std::int64_t> anchor_pos,
              std::optional<SharedStr> split_delimiter, std::optional<std::int64_t> cardinality) {
  Vec<ProviderSpec> providers;
  // Filter conditions passed to rec become val providers; rec always gets the empty key and no
  // delimiter.
  if (!convert_providers(objects, ProviderKind::val, cardinality.value_or(1), providers)) {
    return nullptr;
  }
  return make_action(ActionSpec::make(OperationType::rec, std::nullopt, std::move(providers),
                                      anchor_pos, std::move(split_delimiter), RecordKey(), false));
}

constexpr auto kAvp = signature("avp", param<arg::Object>("provider"));
PyObject* avp(PyObject* object) {
  // The one provider comes from a ProviderSpec copied as is, a str that becomes an attribute
  // context literal with no constant value, or a filter condition that becomes an attribute
  // provider of one item.
  std::optional<ProviderSpec> provider;
  if (is_instance(object, provider_type)) {
    provider = provider_of(object);
  } else if (PyUnicode_Check(object)) {
    SharedStr text;
    if (!arg::Text::convert(object, "provider", text)) return nullptr;
    provider = ProviderSpec::context(CtxLiteral{std::move(text), ItemType::attribute, {}});
  } else if (is_filter_condition(object)) {
    Result<ProviderSpec> made =
        ProviderSpec::make(1, TraversalOrder::row_major, filter_condition_of(object),
                           ProviderKind::attr, std::nullopt);
    if (!succeeded(made)) return nullptr;
    provider = std::move(*made);
  } else {
    PyErr_SetString(PyExc_ValueError, "expected ProviderSpec, ItemFilterConditionSpec or str");
    return nullptr;
  }
  Vec<ProviderSpec> providers;
  // AVP always carries exactly one provider.
  providers.push_back(std::move(*provider));
  return make_action(ActionSpec::make(OperationType::avp, std::nullopt, std::move(providers),
                                      std::nullopt, std::nullopt, RecordKey(), false));
}

// CONCAT and JOIN: the providers are converted before the key, and both
// before the action's own checks.
template <OperationType Operation>
PyObject* keyed(Vec<PyObject*> objects, std::optional<PyObject*> key_object,
                std::optional<PyObject*> key_positions, std::optional<std::int64_t> cardinality) {
  Vec<ProviderSpec> providers;
  if (!convert_providers(objects, ProviderKind::val, cardinality.value_or(1), providers)) {
    return nullptr;
  }
  RecordKey key;
  // When `key` is given, key_positions is ignored even if also given; when neither is given, the
  // null object gives the empty key. The parameter name in any error follows which argument was
  // used.
  const bool converted = key_object
                             ? convert_key(*key_object, "key", key)
                             : convert_key(key_positions.value_or(nullptr), "key_positions", key);
  if (!converted) return nullptr;
  return make_action(ActionSpec::make(Operation, std::nullopt, std::move(providers), std::nullopt,
                                      std::nullopt, std::move(key), false));
}

constexpr auto kConcat = signature("concat", rest<arg::Object>("providers"),
                                   keyword<arg::OrNone<arg::Object>>("key", "None"),
                                   keyword<arg::OrNone<arg::Object>>("key_positions", "None"),
                                   keyword<arg::Optional<arg::Int64>>("cardinality", "1"));
constexpr auto kJoin = signature("join", rest<arg::Object>("providers"),
                                 keyword<arg::OrNone<arg::Object>>("key", "None"),
                                 keyword<arg::OrNone<arg::Object>>("key_positions", "None"),
                                 keyword<arg::Optional<arg::Int64>>("cardinality", "1"));

// FILL, PREFIX and SUFFIX take items of any kind.
template <OperationType Operation>
PyObject* text_action(SharedStr delimiter, Vec<PyObject*> objects,
                      std::optional<std::int64_t> cardinality) {
  Vec<ProviderSpec> providers;
  // Filter conditions become providers of unrestricted kind, unlike rec, concat and join, which
  // make val providers.
  if (!convert_providers(objects, ProviderKind::unrestricted, cardinality.value_or(1), providers)) {
    return nullptr;
  }
  return make_action(ActionSpec::make(Operation, std::move(delimiter), std::move(providers),
                                      std::nullopt, std::nullopt, RecordKey(), false));
}

constexpr auto kFill =
    signature("fill", param<arg::Text>("delimiter"), rest<arg::Object>("providers"),
              keyword<arg::Optional<arg::Int64>>("cardinality", "1"));
constexpr auto kPrefix =
    signature("prefix", param<arg::Text>("delimiter"), rest<arg::Object>("providers"),
              keyword<arg::Optional<arg::Int64>>("cardinality", "1"));
constexpr auto kSuffix =
    signature("suffix", param<arg::Text>("delimiter"), rest<arg::Object>("providers"),
              keyword<arg::Optional<arg::Int64>>("cardinality", "1"));

constexpr auto kAsInherited = signature("as_inherited");
PyObject* as_inherited(PyObject* self) {
  // Boxes, as a new ActionSpec object, whatever the core as_inherited returns for this action.
  return make_action_spec(action_of(self).as_inherited());
}

PyObject* action_operation_type(PyObject* self) {
  return operation_value(action_of(self).operation_type());
}

PyObject* action_inherited(PyObject* self) {
  return PyBool_FromLong(action_of(self).inherited());
}

PyObject* action_key(PyObject* self) {
  return make_key(action_of(self).key());
}

PyObject* action_key_positions(PyObject* self) {
  // Gives only the positions of the key; any attribute names are left out, so the full key is read
  // through `key`.
  return position_set(action_of(self).key());
}

PyGetSetDef documented(PyGetSetDef getter, const char* doc) {
  // Works on a copy of the getter entry, so the returned entry carries the doc while the argument
  // is unchanged.
  getter.doc = doc;
  return getter;
}

}  // namespace

bool add_provider_and_key_classes(PyObject* module) {
  // The method and getter tables are static because the created type keeps pointers into them for
  // as long as it exists.
  static PyMethodDef provider_methods[] = {
      static_method<kAny, &provider_with_cardinality<ProviderKind::unrestricted>>(),
      static_method<kVal, &provider_with_cardinality<ProviderKind::val>>(),
      static_method<kAttr, &attr_provider>(),
      static_method<kAux, &provider_with_cardinality<ProviderKind::aux>>(),
      static_method<kCtx, &ctx>(),
      static_method<kCtxVal, &typed_ctx<ItemType::value>>(),
      static_method<kCtxAttr, &typed_ctx<ItemType::attribute>>(),
      static_method<kCtxAux, &typed_ctx<ItemType::auxiliary>>(),
      static_method<kCtxAvp, &ctx_avp>(),
      method<kIsContextLiteral, &is_context_literal>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef provider_getters[] = {
      property<&provider_cardinality>("cardinality"),
      property<&provider_traversal_order>("traversal_order"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  // no_constructor as tp_new means Python code cannot call ProviderSpec(...); instances come only
  // from the static factories and from copies.
  provider_type =
      add_boxed_class<ProviderSpec>(module, "ProviderSpec",
                                    {
                                        {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                                        {Py_tp_methods, provider_methods},
                                        {Py_tp_getset, provider_getters},
                                    });
  if (provider_type == nullptr) return false;
  // Publishes kUnbounded as ProviderSpec.UNBOUNDED, so Python callers can pass it as a
  // cardinality.
  const Ref unbounded = Ref::steal(PyLong_FromLongLong(kUnbounded));
  if (!unbounded || !set_class_attribute(provider_type, "UNBOUNDED", unbounded.get())) {
    return false;
  }

  static PyMethodDef key_methods[] = {
      static_method<kKeyOf, &key_from>(),
      static_method<kKeyEmpty, &key_empty>("K = \u2205."),
      method<kKeyIsEmpty, &key_is_empty>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef key_getters[] = {
      property<&key_positions_get>("positions"),
      property<&key_names_get>("names"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  // The hash and the rich comparison both go through the core key value, so equal keys hash alike
  // and work as dict keys and set members.
  key_type = add_boxed_class<RecordKey>(
      module, "RecordKey",
      {
          {Py_tp_new, reinterpret_cast<void*>(&constructor<kRecordKey, &key_new>)},
          {Py_tp_doc, const_cast<char*>(class_doc<kRecordKey>(
                          "0-based positions in the item-based record and/or attribute names, "
                          "resolved per record at apply time"))},
          {Py_tp_methods, key_methods},
          {Py_tp_getset, key_getters},
          {Py_tp_repr, slot<&key_repr>()},
          {Py_tp_hash, slot<&key_hash>()},
          {Py_tp_richcompare, slot<&value_richcompare<&keys_equal>>()},
      });
  return key_type != nullptr;
}

bool add_action_spec_class(PyObject* module) {
  static PyMethodDef action_methods[] = {
      static_method<kRec, &rec>(),
      static_method<kAvp, &avp>(),
      static_method<kConcat, &keyed<OperationType::concat>>(
          "`CONCAT(K)`: fold the provided records into the anchor's record. `key` (or the "
          "legacy `key_positions`) is an int, a str, a `RecordKey` or an iterable of positions "
          "and attribute names."),
      static_method<kJoin, &keyed<OperationType::join>>(
          "`JOIN(K)`: the record product \u2014 a cross product for K = \u2205, an equi-join on "
          "the key K otherwise."),
      static_method<kFill, &text_action<OperationType::fill>>(),
      static_method<kPrefix, &text_action<OperationType::prefix>>(),
      static_method<kSuffix, &text_action<OperationType::suffix>>(),
      method<kAsInherited, &as_inherited>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef action_getters[] = {
      property<&action_operation_type>("operation_type"),
      property<&action_inherited>("inherited"),
      documented(property<&action_key>("key"),
                 "The key K of a `CONCAT`/`JOIN` action (empty for other operations)."),
      property<&action_key_positions>("key_positions"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  // Registering this class sets action_type, which make_action_spec and ActionArg rely on.
  action_type = add_boxed_class<ActionSpec>(
      module, "ActionSpec",
      {
          {Py_tp_new, reinterpret_cast<void*>(&constructor<kActionSpec, &action_new>)},
          {Py_tp_doc, const_cast<char*>(class_doc<kActionSpec>())},
          {Py_tp_methods, action_methods},
          {Py_tp_getset, action_getters},
      });
  return action_type != nullptr;
}

PyObject* make_action_spec(const ActionSpec& action) {
  // Copies the action into a new box, so the caller keeps its own ActionSpec.
  return box(action_type, ActionSpec(action));
}

bool ActionArg::convert(PyObject* object, const char* param, type& out) {
  // The null test refuses conversion before the class is registered, raising the same type error
  // rather than checking against a missing type.
  if (action_type == nullptr || !is_instance(object, action_type)) {
    return raise_argument_type(param, "ActionSpec", object), false;
  }
  out = action_of(object);
  return true;
}

}  // namespace pyvorlan::py
