/*
 * Exposes the five levels of table pattern to Python as boxed classes, each holding a shared
 * pointer to a const core record. Cell, subrow, row and subtable patterns nest as children of the
 * next level up, and a table holds subtables plus a list of transformations that it can apply to a
 * recordset. Each class is built either by its keyword constructor or by a variadic static of(),
 * whose leading condition and quantifier are split off before the remaining elements are
 * converted. The quantifier methods return new objects rather than changing one.
 * add_pattern_classes registers the classes bottom-up, storing each type in the file-scope
 * pointers that make_pattern and the argument converters read.
 */
#include "py/patterns.hpp"

#include <optional>
#include <span>
#include <utility>

#include "opn/serialize/serializer.hpp"
#include "py/cell_predicates.hpp"
#include "py/content_specs.hpp"
#include "py/pattern_args.hpp"
#include "py/quantifier.hpp"
#include "py/recordset.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/convert.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/ref.hpp"
#include "py/toolkit/sequence.hpp"
#include "py/transformations.hpp"
#include "util/memory.hpp"

namespace pyvorlan::py {
namespace {

// Set by the add_*_class functions and null until then; TablePatternArg checks for that null
// before using table_type.
PyTypeObject* cell_type = nullptr;
PyTypeObject* subrow_type = nullptr;
PyTypeObject* row_type = nullptr;
PyTypeObject* subtable_type = nullptr;
PyTypeObject* table_type = nullptr;

// The Python class of each pattern record.
template <class Pattern>
struct ClassOf;
// name is the class named in the conversion TypeError; sequence is the description handed to
// for_each_item for list arguments.
template <>
struct ClassOf<CellPattern> {
  static PyTypeObject* type() { return cell_type; }
  static constexpr const char* name = "CellPattern";
  static constexpr const char* sequence = "a sequence of CellPattern";
};
template <>
struct ClassOf<SubrowPattern> {
  static PyTypeObject* type() { return subrow_type; }
  static constexpr const char* name = "SubrowPattern";
  static constexpr const char* sequence = "a sequence of SubrowPattern";
};
template <>
struct ClassOf<RowPattern> {
  static PyTypeObject* type() { return row_type; }
  static constexpr const char* name = "RowPattern";
  static constexpr const char* sequence = "a sequence of RowPattern";
};
template <>
struct ClassOf<SubtablePattern> {
  static PyTypeObject* type() { return subtable_type; }
  static constexpr const char* name = "SubtablePattern";
  static constexpr const char* sequence = "a sequence of SubtablePattern";
};

template <class Pattern>
using Shared = std::shared_ptr<const Pattern>;

// Returns a reference into self's payload, so it is valid only while self lives; PatternArg copies
// it into out to keep the record alive.
template <class Pattern>
const Shared<Pattern>& held(PyObject* self) {
  return payload<Shared<Pattern>>(self);
}

// Boxes the shared pointer in a new instance of the Python class that ClassOf selects for Pattern.
template <class Pattern>
PyObject* make_pattern(Shared<Pattern> pattern) {
  return box(ClassOf<Pattern>::type(), std::move(pattern));
}

// succeeded raises the Result's error when the core make fails, so the null returned here reports
// that error to Python.
template <class Pattern>
PyObject* make_checked(Result<Shared<Pattern>> made) {
  if (!succeeded(made)) return nullptr;
  return make_pattern<Pattern>(std::move(*made));
}

// One pattern of class Pattern (the conversion TypeError otherwise).
template <class Pattern>
struct PatternArg {
  using type = Shared<Pattern>;
  static bool convert(PyObject* object, const char* param, type& out) {
    if (!is_instance(object, ClassOf<Pattern>::type())) {
      return raise_argument_type(param, ClassOf<Pattern>::name, object), false;
    }
    out = held<Pattern>(object);
    return true;
  }
};

// A sequence of patterns of class Pattern, walked on an owned snapshot: an
// element's conversion may not run Python code, but the sequence's own
// __getitem__ may.
template <class Pattern>
struct PatternListArg {
  using type = Vec<Shared<Pattern>>;
  // Each item first appends an empty slot and then converts into it; a failing item stops the walk
  // with its TypeError already raised.
  static bool convert(PyObject* object, const char* param, type& out) {
    return for_each_item(object, param, ClassOf<Pattern>::sequence, [&](PyObject* item) {
      out.emplace_back();
      return PatternArg<Pattern>::convert(item, param, out.back());
    });
  }
};

// Works like PatternListArg but over the span already split off by split_of_arguments; the count
// is known up front, so the list is reserved once.
template <class Pattern>
bool convert_patterns(std::span<PyObject* const> objects, const char* param,
                      Vec<Shared<Pattern>>& out) {
  out.reserve(objects.size());
  for (PyObject* object : objects) {
    out.emplace_back();
    if (!PatternArg<Pattern>::convert(object, param, out.back())) return false;
  }
  return true;
}

using ConditionParam = arg::OrNone<ConditionArg>;
using QuantifierParam = arg::OrNone<QuantifierArg>;

// An omitted quantifier becomes the default-constructed Quantifier, the same value QuantifierArg
// gives for None.
Quantifier quantifier_or_one(const std::optional<Quantifier>& given) {
  return given.value_or(Quantifier());
}

// The leading condition and quantifier of an `of(...)` call, and the
// elements after them. A condition comes first when there is one; a
// quantifier follows it or stands first; every other argument is an element.
struct OfArguments {
  std::optional<CellPredicate> condition;
  Quantifier quantifier;
  std::span<PyObject* const> elements;
};

// The first argument is tried as a condition, and only the slot right after it is tried as a
// quantifier. For example, of(q, x, y) with q a Quantifier gives no condition (when condition_of
// yields nothing for q), quantifier q and elements [x, y]. A quantifier placed after an element is
// handed to the element conversion like any other element.
OfArguments split_of_arguments(std::span<PyObject* const> args) {
  OfArguments out;
  std::size_t next = 0;
  if (next < args.size()) {
    out.condition = condition_of(args[next]);
    if (out.condition) ++next;
  }
  if (next < args.size() && is_quantifier(args[next])) out.quantifier = quantifier_of(args[next++]);
  out.elements = args.subspan(next);
  return out;
}

// ---- quantifier copies, shared by the four classes below the table ----

template <class Pattern, Quantifier::Kind Kind>
PyObject* with_kind(PyObject* self) {
  // Copies the held record with a new quantifier of kind Kind; self keeps its own record.
  return make_pattern<Pattern>(with_quantifier(*held<Pattern>(self), Quantifier(Kind)));
}

constexpr auto kOneOrMore = signature("one_or_more");
constexpr auto kZeroOrMore = signature("zero_or_more");
constexpr auto kZeroOrOne = signature("zero_or_one");
constexpr auto kExactly = signature("exactly", param<arg::Int64>("n"));

// Returns null when Quantifier::exactly refuses n, with its error raised through
// exactly_quantifier.
template <class Pattern>
PyObject* with_exactly(PyObject* self, std::int64_t n) {
  Quantifier quantifier;
  if (!exactly_quantifier(n, quantifier)) return nullptr;
  return make_pattern<Pattern>(with_quantifier(*held<Pattern>(self), quantifier));
}

template <class Pattern>
PyObject* pattern_quantifier(PyObject* self) {
  return make_quantifier(held<Pattern>(self)->quantifier);
}

// ---- CellPattern ----

PyObject* make_cell(std::optional<CellPredicate> condition, Quantifier quantifier,
                    SharedContentSpec spec) {
  // A null spec is stored as it is; cell_content_spec reports it as None, and cell_skip builds
  // exactly such a cell, with no condition.
  return make_pattern<CellPattern>(make_shared_record<const CellPattern>(
      CellPattern{std::move(condition), std::move(spec), quantifier}));
}

constexpr auto kCell = signature("CellPattern", param<ConditionParam>("condition", "None"),
                                 param<QuantifierParam>("quantifier", "None"),
                                 param<arg::OrNone<ContentSpecArg>>("content_spec", "None"));
// None for content_spec becomes a null spec, so CellPattern() with all defaults equals what skip()
// builds.
PyObject* cell_new(PyTypeObject*, std::optional<CellPredicate> condition,
                   std::optional<Quantifier> quantifier, std::optional<SharedContentSpec> spec) {
  return make_cell(std::move(condition), quantifier_or_one(quantifier),
                   spec ? std::move(*spec) : nullptr);
}

constexpr auto kOf = signature("of", rest<arg::Object>("args"));
// Exactly one element must remain after splitting. of(q, cs) works, of(q) raises ValueError, and
// None as the element gives a cell without a spec.
PyObject* cell_of(Vec<PyObject*> args) {
  OfArguments of = split_of_arguments(args);
  if (of.elements.size() != 1) {
    return raise_text(PyExc_ValueError, "CellPattern.of expects one content spec");
  }
  SharedContentSpec spec;
  if (of.elements[0] != Py_None && !ContentSpecArg::convert(of.elements[0], "args", spec)) {
    return nullptr;
  }
  return make_cell(std::move(of.condition), of.quantifier, std::move(spec));
}

constexpr auto kSkip = signature("skip", param<QuantifierParam>("quantifier", "None"));
PyObject* cell_skip(std::optional<Quantifier> quantifier) {
  return make_cell(std::nullopt, quantifier_or_one(quantifier), nullptr);
}

PyObject* cell_content_spec(PyObject* self) {
  const SharedContentSpec& spec = held<CellPattern>(self)->content_spec;
  if (spec == nullptr) Py_RETURN_NONE;
  return make_content_spec(spec);
}

// ---- SubrowPattern, RowPattern, SubtablePattern ----

template <class Pattern>
using ChildOf = std::remove_const_t<typename std::remove_cvref_t<
    decltype(*std::declval<Pattern>().children)>::value_type::element_type>;

// arg::Optional lets the child list be omitted; group_new then passes an empty list, and
// Pattern::make decides whether that is allowed.
constexpr auto kSubrow =
    signature("SubrowPattern", param<ConditionParam>("condition", "None"),
              param<QuantifierParam>("quantifier", "None"),
              param<arg::Optional<PatternListArg<CellPattern>>>("cell_patterns", "..."));
constexpr auto kRow =
    signature("RowPattern", param<ConditionParam>("condition", "None"),
              param<QuantifierParam>("quantifier", "None"),
              param<arg::Optional<PatternListArg<SubrowPattern>>>("subrow_patterns", "..."));
constexpr auto kSubtable =
    signature("SubtablePattern", param<ConditionParam>("condition", "None"),
              param<QuantifierParam>("quantifier", "None"),
              param<arg::Optional<PatternListArg<RowPattern>>>("row_patterns", "..."));

// Shared constructor of the three group classes; Pattern::make checks the children, and
// make_checked reports its failure.
template <class Pattern>
PyObject* group_new(PyTypeObject*, std::optional<CellPredicate> condition,
                    std::optional<Quantifier> quantifier,
                    std::optional<Vec<Shared<ChildOf<Pattern>>>> children) {
  return make_checked<Pattern>(
      Pattern::make(std::move(condition), quantifier_or_one(quantifier),
                    children ? std::move(*children) : Vec<Shared<ChildOf<Pattern>>>()));
}

// SubrowPattern.of and SubtablePattern.of: every element a child.
template <class Pattern>
PyObject* group_of(Vec<PyObject*> args) {
  // Every element must be a pattern of the child class, or convert_patterns raises TypeError
  // naming "args".
  OfArguments of = split_of_arguments(args);
  Vec<Shared<ChildOf<Pattern>>> children;
  if (!convert_patterns(of.elements, "args", children)) return nullptr;
  return make_checked<Pattern>(
      Pattern::make(std::move(of.condition), of.quantifier, std::move(children)));
}

// Elements may be cells or subrows but not both. of(c1, c2) wraps both cells in one subrow with
// the default quantifier; of(s1, s2) uses the subrows directly; of(c1, s1) raises ValueError.
PyObject* row_of(Vec<PyObject*> args) {
  OfArguments of = split_of_arguments(args);
  Vec<Shared<CellPattern>> cells;
  Vec<Shared<SubrowPattern>> subrows;
  for (PyObject* element : of.elements) {
    // Subrow is tested first; any other type, including a quantifier that follows an element,
    // raises ValueError.
    if (is_instance(element, subrow_type)) {
      subrows.push_back(held<SubrowPattern>(element));
    } else if (is_instance(element, cell_type)) {
      cells.push_back(held<CellPattern>(element));
    } else {
      return raise_text(PyExc_ValueError, "expected CellPattern or SubrowPattern");
    }
  }
  if (!cells.empty() && !subrows.empty()) {
    return raise_text(PyExc_ValueError,
                      "cannot mix CellPattern and SubrowPattern in RowPattern.of");
  }
  if (subrows.empty()) {
    // Cells alone make one plain subrow; no elements at all make an empty
    // one, which its constructor refuses.
    Result<Shared<SubrowPattern>> subrow =
        SubrowPattern::make(std::nullopt, Quantifier(), std::move(cells));
    if (!succeeded(subrow)) return nullptr;
    subrows.push_back(std::move(*subrow));
  }
  return make_checked<RowPattern>(
      RowPattern::make(std::move(of.condition), of.quantifier, std::move(subrows)));
}

// ---- TablePattern ----

const Shared<TablePattern>& table_of(PyObject* self) {
  return payload<Shared<TablePattern>>(self);
}

// Same pattern as make_checked, but TablePattern has no ClassOf, so table_type is named directly.
PyObject* make_table(Result<Shared<TablePattern>> made) {
  if (!succeeded(made)) return nullptr;
  return box(table_type, std::move(*made));
}

constexpr auto kTable =
    signature("TablePattern", param<ConditionParam>("condition", "None"),
              param<arg::Optional<PatternListArg<SubtablePattern>>>("subtable_patterns", "..."),
              param<arg::Optional<TransformationListArg>>("transformations", "..."));
// Omitted subtables or transformations become empty lists; TablePattern::make decides whether the
// result is valid.
PyObject* table_new(PyTypeObject*, std::optional<CellPredicate> condition,
                    std::optional<Vec<Shared<SubtablePattern>>> subtables,
                    std::optional<Vec<Transformation>> transformations) {
  return make_table(TablePattern::make(
      std::move(condition), subtables ? std::move(*subtables) : Vec<Shared<SubtablePattern>>(),
      transformations ? std::move(*transformations) : Vec<Transformation>()));
}

constexpr auto kTableOf = signature("of", rest<PatternArg<SubtablePattern>>("subtables"));
// The transformations are not passed in: inline_record_transformations derives them from the
// subtables, and a failure there aborts before any table is made. This form cannot take a
// condition.
PyObject* table_of_args(Vec<Shared<SubtablePattern>> subtables) {
  Result<Vec<Transformation>> lifted = inline_record_transformations(subtables);
  if (!succeeded(lifted)) return nullptr;
  return make_table(TablePattern::make(std::nullopt, std::move(subtables), std::move(*lifted)));
}

constexpr auto kWithTransformations =
    signature("with_transformations", rest<TransformationArg>("transforms"));
// The given transformations are copied into a fresh list that replaces the old one entirely, even
// when none are given. The result is a new object, and self keeps its own list.
PyObject* table_with_transformations(PyObject* self,
                                     Vec<std::shared_ptr<const Transformation>> given) {
  const TablePattern& pattern = *table_of(self);
  Vec<Transformation> transformations;
  transformations.reserve(given.size());
  for (const auto& transformation : given) transformations.push_back(*transformation);
  // The subtable list is shared as it is; only the transformations change.
  TablePattern copy;
  copy.condition = pattern.condition;
  copy.subtables = pattern.subtables;
  copy.transformations = make_shared_record<const Vec<Transformation>>(std::move(transformations));
  return box(table_type, make_shared_record<const TablePattern>(std::move(copy)));
}

constexpr auto kTransform = signature("transform", param<RecordsetArg>("rs"));
// Feeds each transformation's output recordset into the next, in list order; the first failure
// returns null. Each transformation is applied with kDefaultAnonymousTemplate as its name
// template. With no transformations, the input recordset comes back boxed as it was.
PyObject* table_transform(PyObject* self, SharedRecordset recordset) {
  const SharedStr name_template(kDefaultAnonymousTemplate);
  for (const Transformation& transformation : *table_of(self)->transformations) {
    Result<SharedRecordset> next =
        apply_transformation(with_template(transformation, name_template), recordset);
    if (!succeeded(next)) return nullptr;
    recordset = std::move(*next);
  }
  return make_recordset(std::move(recordset));
}

// Falls back to a fixed placeholder text when serialize fails, instead of going through opn_text.
PyObject* table_repr(PyObject* self) {
  const Result<String> text = serialize(*table_of(self));
  if (!text) return PyUnicode_FromString("TablePattern<unserializable>");
  String shown = "TablePattern<";
  shown += *text;
  shown += '>';
  return to_python(std::string_view(shown));
}

// Only == and != against another TablePattern are answered; anything else returns NotImplemented
// so that Python can try the other operand. Pointer equality short-circuits the structural
// comparison.
PyObject* table_richcompare(PyObject* self, PyObject* other, int op) {
  if ((op != Py_EQ && op != Py_NE) || !is_instance(other, table_type)) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const Shared<TablePattern>& a = table_of(self);
  const Shared<TablePattern>& b = table_of(other);
  const bool equal = a == b || *a == *b;
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// ---- classes ----

template <class Pattern, const auto& Sig, auto New>
PyTypeObject* add_pattern_class(PyObject* module, PyMethodDef* methods, PyGetSetDef* getset) {
  // Sig supplies both the class name (its function name) and the constructor's argument parsing
  // and docstring.
  return add_boxed_class<Shared<Pattern>>(
      module, Sig.function,
      {
          {Py_tp_new, reinterpret_cast<void*>(&constructor<Sig, New>)},
          {Py_tp_doc, const_cast<char*>(class_doc<Sig>())},
          {Py_tp_methods, methods},
          {Py_tp_getset, getset},
      });
}

// The methods every class below the table has: the quantifier copies, then
// `of`, then what the class adds (`extra`, sentinel-terminated).
template <class Pattern, auto Of>
PyMethodDef* pattern_methods(const char* of_doc, std::initializer_list<PyMethodDef> extra) {
  // One static vector per template instantiation keeps the method table alive after this returns,
  // because the registered type points into its storage.
  static Vec<PyMethodDef> methods;
  methods = {
      method<kOneOrMore, &with_kind<Pattern, Quantifier::Kind::one_or_more>>(),
      method<kZeroOrMore, &with_kind<Pattern, Quantifier::Kind::zero_or_more>>(),
      method<kZeroOrOne, &with_kind<Pattern, Quantifier::Kind::zero_or_one>>(),
      method<kExactly, &with_exactly<Pattern>>(),
      static_method<kOf, Of>(of_doc),
  };
  methods.insert(methods.end(), extra.begin(), extra.end());
  methods.push_back({nullptr, nullptr, 0, nullptr});
  return methods.data();
}

// Static per Pattern and shared by subrow, row and subtable; the cell class builds its own getset
// so that it can add content_spec.
template <class Pattern>
PyGetSetDef* quantifier_getset() {
  static PyGetSetDef getset[] = {
      property<&pattern_quantifier<Pattern>>("quantifier"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  return getset;
}

bool add_cell_class(PyObject* module) {
  static PyGetSetDef getset[] = {
      property<&pattern_quantifier<CellPattern>>("quantifier"),
      property<&cell_content_spec>("content_spec"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  PyMethodDef* methods = pattern_methods<CellPattern, &cell_of>(
      "`of(cs)`, `of(q, cs)`, `of(cond, q, cs)`", {static_method<kSkip, &cell_skip>()});
  // Stores the type so that PatternArg, row_of and make_pattern can find it.
  cell_type = add_pattern_class<CellPattern, kCell, &cell_new>(module, methods, getset);
  return cell_type != nullptr;
}

bool add_subrow_class(PyObject* module) {
  PyMethodDef* methods = pattern_methods<SubrowPattern, &group_of<SubrowPattern>>(
      "`of(cells...)`, `of(q, cells...)`", {});
  subrow_type = add_pattern_class<SubrowPattern, kSubrow, &group_new<SubrowPattern>>(
      module, methods, quantifier_getset<SubrowPattern>());
  return subrow_type != nullptr;
}

bool add_row_class(PyObject* module) {
  PyMethodDef* methods = pattern_methods<RowPattern, &row_of>(
      "`of(cells...)`, `of(q, cells...)`, `of(q, subrows...)`, `of(cond, q, cells...)`", {});
  row_type = add_pattern_class<RowPattern, kRow, &group_new<RowPattern>>(
      module, methods, quantifier_getset<RowPattern>());
  return row_type != nullptr;
}

bool add_subtable_class(PyObject* module) {
  PyMethodDef* methods = pattern_methods<SubtablePattern, &group_of<SubtablePattern>>(
      "`of(rows...)`, `of(q, rows...)`", {});
  subtable_type = add_pattern_class<SubtablePattern, kSubtable, &group_new<SubtablePattern>>(
      module, methods, quantifier_getset<SubtablePattern>());
  return subtable_type != nullptr;
}

bool add_table_class(PyObject* module) {
  static PyMethodDef methods[] = {
      static_method<kTableOf, &table_of_args>(),
      method<kWithTransformations, &table_with_transformations>(),
      method<kTransform, &table_transform>(
          "Applies all transformations in order to the given recordset."),
      {nullptr, nullptr, 0, nullptr},
  };
  // Hashing is turned off, so instances cannot be set members or dict keys, in line with the value
  // equality that table_richcompare defines.
  table_type = add_boxed_class<Shared<TablePattern>>(
      module, "TablePattern",
      {
          {Py_tp_new, reinterpret_cast<void*>(&constructor<kTable, &table_new>)},
          {Py_tp_doc, const_cast<char*>(class_doc<kTable>())},
          {Py_tp_methods, methods},
          {Py_tp_repr, slot<&table_repr>()},
          {Py_tp_richcompare, slot<&table_richcompare>()},
          {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
      });
  return table_type != nullptr;
}

}  // namespace

// Registers bottom-up and stops at the first class that fails.
bool add_pattern_classes(PyObject* module) {
  return add_cell_class(module) && add_subrow_class(module) && add_row_class(module) &&
         add_subtable_class(module) && add_table_class(module);
}

// Unlike PatternArg, this checks for a missing type first, so calling it before add_table_class
// raises TypeError instead of testing against a null type.
bool TablePatternArg::convert(PyObject* object, const char* param, type& out) {
  if (table_type == nullptr || !is_instance(object, table_type)) {
    return raise_argument_type(param, "TablePattern", object), false;
  }
  out = table_of(object);
  return true;
}

}  // namespace pyvorlan::py
