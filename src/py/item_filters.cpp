// FilterTerm and ItemFilterConditionSpec, and the hook through which the
// core calls a Python item filter.
//
// Both classes hold their core value by value; a copy (into a condition, a
// provider, another object) shares the term lists and the Python callables.
#include "py/item_filters.hpp"

#include <optional>
#include <utility>

#include "opn/serialize/serializer.hpp"
#include "pattern/host_callable.hpp"
#include "py/items.hpp"
#include "py/opn_serializer.hpp"
#include "py/table_syntax.hpp"
#include "py/toolkit/args.hpp"
#include "py/toolkit/boxed.hpp"
#include "py/toolkit/entry.hpp"
#include "py/toolkit/errors.hpp"
#include "py/toolkit/gil.hpp"
#include "py/toolkit/host_call.hpp"
#include "py/toolkit/ref.hpp"

namespace pyvorlan::py {
namespace {

using Kind = FilterTerm::Kind;

PyTypeObject* term_type = nullptr;
PyTypeObject* condition_type = nullptr;

// ---- garbage collection ----
//
// A term or condition that wraps a Python callable can sit in a cycle (a
// filter whose closure refers to its own condition), which only the
// collector can free. The toolkit's reference visitor wants to empty each
// reference in place, but the callables live inside immutable core values
// whose term lists other holders may share; so these classes report and drop
// their callables themselves: a callable is reported only while this object
// is its sole holder (its list not shared, its reference not copied), and
// clearing replaces the whole value rather than changing shared data.

struct TermBox {
  FilterTerm term;
};
struct ConditionBox {
  FilterCond condition;
};

// Calls `visit(object)` for each callable `term` holds alone; stops at the
// first non-zero result.
template <class Visit>
int visit_sole(const FilterTerm& term, Visit& visit) {
  const ForeignRef& ref = term.callable().ref();
  if (!ref || ref.use_count() != 1) return 0;
  return visit(static_cast<PyObject*>(ref->get()));
}

template <class Visit>
int visit_sole(const FilterTerms& terms, Visit& visit) {
  for (const FilterTerm& term : terms) {
    if (const int stop = visit_sole(term, visit)) return stop;
  }
  return 0;
}

template <class Visit>
int visit_sole(const TermBox& box, Visit& visit) {
  return visit_sole(box.term, visit);
}

template <class Visit>
int visit_sole(const ConditionBox& box, Visit& visit) {
  const FilterCond::Case& value = box.condition.get();
  if (const auto* bare = std::get_if<FilterCond::Bare>(&value))
    return visit_sole(bare->term, visit);
  if (const auto* all = std::get_if<FilterCond::And>(&value)) {
    return all->terms.use_count() == 1 ? visit_sole(*all->terms, visit) : 0;
  }
  if (const auto* any = std::get_if<FilterCond::Or>(&value)) {
    if (any->groups.use_count() != 1) return 0;
    for (const FilterTerms& group : *any->groups) {
      if (const int stop = visit_sole(group, visit)) return stop;
    }
    return 0;
  }
  const ForeignRef& ref = std::get<FilterCond::Custom>(value).predicate.ref();
  if (!ref || ref.use_count() != 1) return 0;
  return visit(static_cast<PyObject*>(ref->get()));
}

// A value that holds no callable, left behind by tp_clear.
void reset(TermBox& box) {
  box.term = FilterTerm(Kind::same_cell);
}
void reset(ConditionBox& box) {
  box.condition = FilterCond(FilterCond::Bare{FilterTerm(Kind::same_cell)});
}

bool holds_callable(const TermBox& box) {
  return box.term.calls_host();
}
bool holds_callable(const ConditionBox& box) {
  return box.condition.calls_host();
}

template <class Payload>
int collected_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  auto report = [&](PyObject* object) -> int {
    Py_VISIT(object);
    return 0;
  };
  return visit_sole(payload<Payload>(self), report);
}

template <class Payload>
int collected_clear(PyObject* self) noexcept {
  LockHeld held;
  // Dropping the callables can run Python code that reaches this object
  // again; the object holds the empty value before the old one goes.
  Payload dropped = std::move(payload<Payload>(self));
  reset(payload<Payload>(self));
  return 0;
}

template <class Payload>
void collected_dealloc(PyObject* self) noexcept {
  LockHeld held;
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  payload<Payload>(self).~Payload();
  PyObject_GC_Del(self);
  Py_DECREF(type);
}

// A new instance; only values holding a callable are tracked, since only
// they can be part of a cycle.
template <class Payload>
PyObject* box_collected(PyTypeObject* type, Payload&& value) {
  static_assert(std::is_nothrow_move_constructible_v<Payload>);
  PyObject* self = reinterpret_cast<PyObject*>(PyObject_GC_New(Boxed<Payload>, type));
  if (self == nullptr) return nullptr;
  new (&payload<Payload>(self)) Payload(std::move(value));
  if (holds_callable(payload<Payload>(self))) PyObject_GC_Track(self);
  return self;
}

template <class Payload>
PyTypeObject* add_collected_class(PyObject* module, const char* name, PyMethodDef* methods) {
  return add_class(module, name, static_cast<int>(sizeof(Boxed<Payload>)), Py_TPFLAGS_HAVE_GC,
                   {
                       {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                       {Py_tp_dealloc, reinterpret_cast<void*>(&collected_dealloc<Payload>)},
                       {Py_tp_traverse, reinterpret_cast<void*>(&collected_traverse<Payload>)},
                       {Py_tp_clear, reinterpret_cast<void*>(&collected_clear<Payload>)},
                       {Py_tp_methods, methods},
                   });
}

// ---- FilterTerm ----

PyObject* make_term(FilterTerm term) {
  return box_collected(term_type, TermBox{std::move(term)});
}

// A FilterTerm argument, copied (sharing its callable).
struct TermArg {
  using type = std::optional<FilterTerm>;
  static bool convert(PyObject* object, const char* param, type& out) {
    if (!is_instance(object, term_type)) {
      return raise_argument_type(param, "FilterTerm", object), false;
    }
    out.emplace(payload<TermBox>(object).term);
    return true;
  }
};

template <Kind K>
PyObject* plain_term() {
  return make_term(FilterTerm(K));
}
template <Kind K>
PyObject* number_term(std::int64_t n) {
  return make_term(FilterTerm(K, n));
}
// An absent upper bound is stored as kUnbounded, which bounds nothing.
template <Kind K>
PyObject* range_term(std::int64_t lo, std::optional<std::int64_t> hi) {
  return make_term(FilterTerm(K, lo, hi.value_or(kUnbounded)));
}
template <Kind K>
PyObject* text_term(SharedStr text) {
  return make_term(FilterTerm(K, std::move(text)));
}
template <Kind K>
PyObject* callback_term(SharedStr text, PyObject* predicate) {
  // Whether `predicate` is callable shows only when the filter runs.
  return make_term(FilterTerm(K, std::move(text), host_callable(predicate)));
}

using Int = arg::Int64;
using OptionalInt = arg::OrNone<arg::Int64>;

constexpr auto kLeftOf = signature("left_of");
constexpr auto kRightOf = signature("right_of");
constexpr auto kAbove = signature("above");
constexpr auto kBelow = signature("below");
constexpr auto kSameSubrow = signature("same_subrow");
constexpr auto kSameSubcol = signature("same_subcol");
constexpr auto kSameSubtable = signature("same_subtable");
constexpr auto kSameRow = signature("same_row");
constexpr auto kSameCol = signature("same_col");
constexpr auto kNotSameCell = signature("not_same_cell");
constexpr auto kSameCell = signature("same_cell");
constexpr auto kSameStr = signature("same_str");
constexpr auto kBlank = signature("blank");
constexpr auto kNotBlank = signature("not_blank");
constexpr auto kColExact = signature("col_exact", param<Int>("n"));
constexpr auto kRowExact = signature("row_exact", param<Int>("n"));
constexpr auto kPosExact = signature("pos_exact", param<Int>("n"));
constexpr auto kColOffset = signature("col_offset", param<Int>("delta"));
constexpr auto kRowOffset = signature("row_offset", param<Int>("delta"));
constexpr auto kPosOffset = signature("pos_offset", param<Int>("delta"));
constexpr auto kColRange =
    signature("col_range", param<Int>("from"), param<OptionalInt>("to", "None"));
constexpr auto kColAbsoluteRange =
    signature("col_absolute_range", param<Int>("lo"), param<OptionalInt>("hi", "None"));
constexpr auto kRowAbsoluteRange =
    signature("row_absolute_range", param<Int>("lo"), param<OptionalInt>("hi", "None"));
constexpr auto kPosRange =
    signature("pos_range", param<Int>("lo"), param<OptionalInt>("hi", "None"));
constexpr auto kRegexMatched = signature("regex_matched", param<arg::Text>("pattern"));
constexpr auto kNotRegexMatched = signature("not_regex_matched", param<arg::Text>("pattern"));
constexpr auto kContains = signature("contains", param<arg::Text>("substring"));
constexpr auto kNotContains = signature("not_contains", param<arg::Text>("substring"));
constexpr auto kTagged = signature("tagged", param<arg::Text>("tag"));
constexpr auto kNotTagged = signature("not_tagged", param<arg::Text>("tag"));
constexpr auto kExternal =
    signature("external", param<arg::Text>("name"), param<arg::Object>("predicate"));
constexpr auto kCustomTerm =
    signature("custom", param<arg::Text>("description"), param<arg::Object>("predicate"));

constexpr auto kToOpn = signature("to_opn");
PyObject* term_to_opn(PyObject* self) {
  return opn_text(to_opn(payload<TermBox>(self).term));
}

bool add_term_class(PyObject* module) {
  static PyMethodDef methods[] = {
      static_method<kLeftOf, &plain_term<Kind::left_of>>(),
      static_method<kRightOf, &plain_term<Kind::right_of>>(),
      static_method<kAbove, &plain_term<Kind::above>>(),
      static_method<kBelow, &plain_term<Kind::below>>(),
      static_method<kSameSubrow, &plain_term<Kind::same_subrow>>(),
      static_method<kSameSubcol, &plain_term<Kind::same_subcol>>(),
      static_method<kSameSubtable, &plain_term<Kind::same_subtable>>(),
      static_method<kSameRow, &plain_term<Kind::same_row>>(),
      static_method<kSameCol, &plain_term<Kind::same_col>>(),
      static_method<kNotSameCell, &plain_term<Kind::not_same_cell>>(),
      static_method<kSameCell, &plain_term<Kind::same_cell>>(),
      static_method<kSameStr, &plain_term<Kind::same_str>>(),
      static_method<kBlank, &plain_term<Kind::blank>>(),
      static_method<kNotBlank, &plain_term<Kind::not_blank>>(),
      static_method<kColExact, &number_term<Kind::col_exact>>(),
      static_method<kRowExact, &number_term<Kind::row_exact>>(),
      static_method<kPosExact, &number_term<Kind::pos_exact>>(),
      static_method<kColOffset, &number_term<Kind::col_offset>>(),
      static_method<kRowOffset, &number_term<Kind::row_offset>>(),
      static_method<kPosOffset, &number_term<Kind::pos_offset>>(),
      static_method<kColRange, &range_term<Kind::col_range>>(),
      static_method<kColAbsoluteRange, &range_term<Kind::col_absolute_range>>(),
      static_method<kRowAbsoluteRange, &range_term<Kind::row_absolute_range>>(),
      static_method<kPosRange, &range_term<Kind::pos_range>>(),
      static_method<kRegexMatched, &text_term<Kind::regex_matched>>(),
      static_method<kNotRegexMatched, &text_term<Kind::not_regex_matched>>(),
      static_method<kContains, &text_term<Kind::contains>>(),
      static_method<kNotContains, &text_term<Kind::not_contains>>(),
      static_method<kTagged, &text_term<Kind::tagged>>(),
      static_method<kNotTagged, &text_term<Kind::not_tagged>>(),
      static_method<kExternal, &callback_term<Kind::external>>(),
      static_method<kCustomTerm, &callback_term<Kind::custom>>(),
      method<kToOpn, &term_to_opn>(),
      {nullptr, nullptr, 0, nullptr},
  };
  term_type = add_collected_class<TermBox>(module, "FilterTerm", methods);
  return term_type != nullptr;
}

// ---- ItemFilterConditionSpec ----

PyObject* make_condition(FilterCond condition) {
  return box_collected(condition_type, ConditionBox{std::move(condition)});
}

constexpr auto kBare = signature("bare", param<TermArg>("constraint"));
PyObject* condition_bare(std::optional<FilterTerm> term) {
  return make_condition(FilterCond(FilterCond::Bare{std::move(*term)}));
}

constexpr auto kAnd = signature("and_", rest<arg::Object>("terms"));
PyObject* condition_and(Vec<PyObject*> arguments) {
  FilterTerms terms;
  terms.reserve(arguments.size());
  for (PyObject* argument : arguments) {
    std::optional<FilterTerm> term;
    if (!TermArg::convert(argument, "terms", term)) return nullptr;
    terms.push_back(std::move(*term));
  }
  return make_condition(FilterCond::and_of(std::move(terms)));
}

// Each argument contributes its groups in order: a bare term is one group of
// one term, an AND list one group, an OR all of its groups. A custom
// condition has no terms to contribute.
constexpr auto kOr = signature("or_", rest<arg::Object>("groups"));
PyObject* condition_or(Vec<PyObject*> arguments) {
  Vec<FilterTerms> groups;
  for (PyObject* argument : arguments) {
    if (!is_filter_condition(argument)) {
      return raise_argument_type("groups", "ItemFilterConditionSpec", argument);
    }
    const FilterCond::Case& value = filter_condition_of(argument).get();
    if (const auto* bare = std::get_if<FilterCond::Bare>(&value)) {
      groups.push_back(FilterTerms{bare->term});
    } else if (const auto* all = std::get_if<FilterCond::And>(&value)) {
      groups.push_back(*all->terms);
    } else if (const auto* any = std::get_if<FilterCond::Or>(&value)) {
      groups.insert(groups.end(), any->groups->begin(), any->groups->end());
    } else {
      return raise_text(PyExc_ValueError, "Custom spec cannot be used in OR");
    }
  }
  return make_condition(FilterCond::or_of(std::move(groups)));
}

constexpr auto kCustom =
    signature("custom", param<arg::Text>("description"), param<arg::Object>("predicate"));
PyObject* condition_custom(SharedStr description, PyObject* predicate) {
  return make_condition(
      FilterCond(FilterCond::Custom{std::move(description), host_callable(predicate)}));
}

template <Kind K>
PyObject* bare_shortcut() {
  return make_condition(FilterCond(FilterCond::Bare{FilterTerm(K)}));
}

PyObject* condition_to_opn(PyObject* self) {
  return opn_text(to_opn(payload<ConditionBox>(self).condition));
}

bool add_condition_class(PyObject* module) {
  static PyMethodDef methods[] = {
      static_method<kBare, &condition_bare>(),
      static_method<kAnd, &condition_and>(),
      static_method<kOr, &condition_or>(),
      static_method<kCustom, &condition_custom>(),
      static_method<kLeftOf, &bare_shortcut<Kind::left_of>>(),
      static_method<kRightOf, &bare_shortcut<Kind::right_of>>(),
      static_method<kAbove, &bare_shortcut<Kind::above>>(),
      static_method<kBelow, &bare_shortcut<Kind::below>>(),
      static_method<kSameRow, &bare_shortcut<Kind::same_row>>(),
      static_method<kSameCol, &bare_shortcut<Kind::same_col>>(),
      static_method<kSameCell, &bare_shortcut<Kind::same_cell>>(),
      static_method<kSameSubrow, &bare_shortcut<Kind::same_subrow>>(),
      static_method<kSameSubcol, &bare_shortcut<Kind::same_subcol>>(),
      static_method<kSameSubtable, &bare_shortcut<Kind::same_subtable>>(),
      method<kToOpn, &condition_to_opn>(),
      {nullptr, nullptr, 0, nullptr},
  };
  condition_type = add_collected_class<ConditionBox>(module, "ItemFilterConditionSpec", methods);
  return condition_type != nullptr;
}

// ---- the item-filter hook ----

// Calls `predicate(anchor, candidate)` with two new CellDerivedItems bound to
// the table object; may run on any thread, with or without the lock.
Result<bool> call_python_item_filter(const HostCallable& predicate, const CellItem& anchor,
                                     const CellItem& candidate, HostTable table) {
  HostCallLock lock;  // declared first: every Ref below goes before the lock
  PyObject* table_object = static_cast<PyObject*>(table);
  if (table_object != nullptr && !is_instance(table_object, table_syntax_type)) {
    raise_argument_type("table", "TableSyntax", table_object);
    return fail(carry_raised());
  }
  PyObject* function = static_cast<PyObject*>(predicate.get());
  if (function == nullptr) return fail(CoreErr("item filter has no callable"));
  const Ref keep_function = Ref::borrow(function);
  const Ref anchor_item = Ref::steal(make_cell_derived_item(anchor, table_object));
  if (!anchor_item) return fail(carry_raised());
  const Ref candidate_item = Ref::steal(make_cell_derived_item(candidate, table_object));
  if (!candidate_item) return fail(carry_raised());
  PyObject* arguments[] = {anchor_item.get(), candidate_item.get()};
  return truth_of_call(PyObject_Vectorcall(function, arguments, 2, nullptr));
}

}  // namespace

bool add_item_filter_classes(PyObject* module) {
  if (!add_term_class(module) || !add_condition_class(module)) return false;
  set_item_filter_hook(&call_python_item_filter);
  return true;
}

bool is_filter_condition(PyObject* object) {
  return condition_type != nullptr && is_instance(object, condition_type);
}

const FilterCond& filter_condition_of(PyObject* object) {
  return payload<ConditionBox>(object).condition;
}

// Signatures make a default value for each parameter before converting it.
static_assert(std::is_default_constructible_v<FilterCondArg::type>);

bool FilterCondArg::convert(PyObject* object, const char* param, type& out) {
  if (!is_filter_condition(object)) {
    return raise_argument_type(param, "ItemFilterConditionSpec", object), false;
  }
  out = filter_condition_of(object);
  return true;
}

}  // namespace pyvorlan::py
