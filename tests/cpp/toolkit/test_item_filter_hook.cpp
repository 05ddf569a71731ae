// Python item filters called from core work, as interpretation will call
// them: the items the callable receives, its answer and what it raises, from
// the calling thread and from one that does not hold the lock; and the
// groups `ItemFilterConditionSpec.or_` builds, which Python cannot see.
#include <Python.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "../kept_text.hpp"
#include "pattern/item_filter.hpp"
#include "py/item_filters.hpp"
#include "py/table_syntax.hpp"
#include "py/toolkit/gil.hpp"
#include "py/toolkit/ref.hpp"

// Declared here so core_module can build the module by calling its init function directly, without
// going through an import.
extern "C" PyObject* PyInit__core();

namespace pyvorlan::py {
namespace {

using Kind = FilterTerm::Kind;

// The whole module, made once in the embedded interpreter.
PyObject* core_module() {
  // The lambda runs once per process, so every test shares one interpreter and one module object;
  // a null result is kept too, and SetUp's assertion then fails each test rather than retrying.
  static PyObject* module = [] {
    if (!Py_IsInitialized()) Py_InitializeEx(0);
    return PyInit__core();
  }();
  return module;
}

// A namespace holding the module's names, in which test code runs.
class ItemFilterHook : public testing::Test {
 protected:
  // Each test gets a fresh dictionary copied from the module's, so names bound by one test's code
  // never reach another; the shared module dictionary itself is not written to.
  void SetUp() override {
    ASSERT_NE(core_module(), nullptr);
    names_ = Ref::steal(PyDict_New());
    PyDict_Update(names_.get(), PyModule_GetDict(core_module()));
    PyDict_SetItemString(names_.get(), "__builtins__", PyEval_GetBuiltins());
  }

  // Runs statements; fails the test with the exception they raised.
  void run(const char* code) {
    // Py_file_input accepts several statements, and passing the same dictionary as globals and
    // locals makes `def`, `global` and plain assignments all land in names_, where name() later
    // finds them.
    Ref result = Ref::steal(PyRun_String(code, Py_file_input, names_.get(), names_.get()));
    if (!result) FAIL() << "Python raised: " << raised_text() << "\nin:\n" << code;
  }

  // Returns a borrowed reference, or null without setting an error when the key is absent; it
  // stays valid only while names_ holds the value.
  PyObject* name(const char* key) { return PyDict_GetItemString(names_.get(), key); }

  // PyErr_Fetch clears the pending error, and normalizing turns a bare type or tuple into an
  // exception instance before taking its repr; all three parts are owned so they are released. The
  // UTF-8 is copied into the returned string before `text` is released, and "?" stands in when
  // repr itself fails.
  static std::string raised_text() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref owned_type = Ref::steal(type), owned_value = Ref::steal(value);
    Ref owned_traceback = Ref::steal(traceback);
    Ref text = Ref::steal(PyObject_Repr(value));
    return text ? PyUnicode_AsUTF8(text.get()) : "?";
  }

  // Evaluates the condition held by the Python object `condition` for two
  // items of the table object `table` (or of a table of `table`'s structure
  // with no object, when `bind` is false).
  Result<bool> evaluate_named(const char* condition, const CellItem& anchor,
                              const CellItem& candidate, const char* table = "t",
                              PyObject* bound = nullptr, bool bind = true) {
    // With `bind` false the context carries no table object, which gives items without a cell; a
    // non-null `bound` replaces the table object, which lets a test pass an object of the wrong
    // class.
    PyObject* table_object = name(table);
    const FilterContext context{core_of_table(table_object),
                                bind ? (bound != nullptr ? bound : table_object) : nullptr};
    return evaluate(filter_condition_of(name(condition)), anchor, candidate, context);
  }

  // Declared before names_, so the lock is taken before the dictionary exists and names_ is
  // released while the lock is still held.
  LockHeld held_;
  Ref names_;
};

// The span covers the whole text from 1, so "12" gives (1, 3), the span the first test expects.
// `tags` is not owned: the caller keeps the list alive for as long as the item is used, and null
// means an empty tag list.
CellItem item(std::uint32_t row, std::uint32_t col, const char* text, std::uint32_t index,
              ItemType type, const Vec<SharedStr>* tags = nullptr) {
  CellItem out;
  out.row = row;
  out.col = col;
  out.text = kept_text(text);
  out.span_start = 1;
  out.span_end = 1 + static_cast<std::uint32_t>(std::char_traits<char>::length(text));
  out.index = index;
  out.type = type;
  out.tags = tags;
  return out;
}

// Each C string becomes a SharedStr, in the order given.
Vec<SharedStr> tags_of(std::initializer_list<const char*> tags) {
  Vec<SharedStr> list;
  for (const char* tag : tags) list.emplace_back(tag);
  return list;
}

// The callable answers with the candidate's index, so index 2 passes and index 0 is refused, which
// shows the answer is judged by its truth value.
TEST_F(ItemFilterHook, TheCallableGetsTheAnchorThenTheCandidateAsItemsOfTheTable) {
  run("t = TableSyntax.from_rows([['a', ' 12;x'], ['c', 'd']])\n"
      "seen = []\n"
      "def f(a, c):\n"
      "    seen.append((a, c))\n"
      "    return c.index\n"
      "cond = ItemFilterConditionSpec.and_(FilterTerm.external('n', f))\n");
  // Held in an optional so the list can be destroyed while Python still holds items that were
  // built from it.
  std::optional<Vec<SharedStr>> anchor_tags = tags_of({"#a", "#b"});
  const CellItem anchor = item(0, 1, "12", 0, ItemType::value, &*anchor_tags);
  Result<bool> passed = evaluate_named("cond", anchor, item(1, 0, "c", 2, ItemType::attribute));
  ASSERT_TRUE(passed);
  EXPECT_TRUE(*passed);
  Result<bool> refused = evaluate_named("cond", anchor, item(1, 1, "d", 0, ItemType::auxiliary));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  // The items the callable kept hold tag lists of their own.
  anchor_tags.reset();
  // After the cell is edited, `a.str` still reads '12' while `a.cell.text` reads 'new': the item's
  // string is fixed when the item is made, but its cell reads the table's current text.
  run("(a, c), (_, c2) = seen\n"
      "assert repr(a) == 'CellDerivedItem[str=\"12\", index=0, cell=(0, 1), type=Value]', repr(a)\n"
      "assert repr(c) == 'CellDerivedItem[str=\"c\", index=2, cell=(1, 0), type=Attribute]'\n"
      "assert repr(c2) == 'CellDerivedItem[str=\"d\", index=0, cell=(1, 1), type=Auxiliary]'\n"
      "assert a.str == '12' and a.index == 0 and a.span == (1, 3)\n"
      "assert a.type_ == ItemType.VALUE and c.type_ == ItemType.ATTRIBUTE\n"
      "assert a.tags == ['#a', '#b'] and c.tags == []\n"
      "assert a.has_tag('#b') and not a.has_tag('#B') and not a.has_tag('b')\n"
      "assert a.cell.text == ' 12;x' and (a.cell.row, a.cell.col) == (0, 1)\n"
      "t.cell(0, 1).text = 'new'\n"
      "assert a.str == '12' and a.cell.text == 'new'\n"
      "assert type(a).span.__doc__ == ('Byte range of the item\\'s source segment within the'\n"
      "    ' raw cell text\\n(before extractors).')\n"
      "assert a is not c\n");
}

// `append` returns None, so `or True` makes the lambda both record the candidate and pass it.
TEST_F(ItemFilterHook, ItemsWithoutATableHaveNoCell) {
  run("t = TableSyntax(1, 2)\n"
      "seen = []\n"
      "cond = ItemFilterConditionSpec.custom('d', lambda a, c: seen.append(c) or True)\n");
  // With no table object bound, the callable still runs and sees the item's string; only reading
  // `.cell` raises.
  Result<bool> passed = evaluate_named("cond", item(0, 0, "x", 0, ItemType::value),
                                       item(0, 1, "y", 0, ItemType::value), "t", nullptr, false);
  ASSERT_TRUE(passed);
  EXPECT_TRUE(*passed);
  run("try:\n"
      "    seen[0].cell\n"
      "except RuntimeError as e:\n"
      "    assert e.args == ('item has no bound table',), e.args\n"
      "else:\n"
      "    raise AssertionError('no error')\n"
      "assert seen[0].str == 'y'\n");
}

// Each failing path stores what it raises in the global `raised`, so the check can compare
// identity and show that the carried exception is that very object.
TEST_F(ItemFilterHook, WhatTheCallableRaisesIsCarriedUnchanged) {
  run("t = TableSyntax(1, 2)\n"
      "class Falsy:\n"
      "    def __bool__(self):\n"
      "        global raised\n"
      "        raised = KeyError('from bool')\n"
      "        raise raised\n"
      "def fails(a, c):\n"
      "    global raised\n"
      "    raised = ValueError('boom')\n"
      "    raise raised\n"
      "by_call = ItemFilterConditionSpec.bare(FilterTerm.custom('d', fails))\n"
      "by_truth = ItemFilterConditionSpec.custom('d', lambda a, c: Falsy())\n"
      "not_callable = ItemFilterConditionSpec.bare(FilterTerm.external('n', 42))\n");
  // The second condition fails inside `__bool__` of the callable's answer rather than in the call,
  // and its error is carried in the same way.
  for (const char* condition : {"by_call", "by_truth"}) {
    Result<bool> passed = evaluate_named(condition, item(0, 0, "x", 0, ItemType::value),
                                         item(0, 1, "y", 0, ItemType::value));
    ASSERT_FALSE(passed) << condition;
    ASSERT_EQ(passed.error().kind(), CoreErr::Kind::carried_exception);
    EXPECT_EQ(passed.error().exception()->get(), static_cast<void*>(name("raised")));
  }
  // 42 cannot be called, so there is no object to compare; only the kind of the carried exception
  // is checked.
  Result<bool> passed = evaluate_named("not_callable", item(0, 0, "x", 0, ItemType::value),
                                       item(0, 1, "y", 0, ItemType::value));
  ASSERT_FALSE(passed);
  ASSERT_EQ(passed.error().kind(), CoreErr::Kind::carried_exception);
  EXPECT_TRUE(PyErr_GivenExceptionMatches(static_cast<PyObject*>(passed.error().exception()->get()),
                                          PyExc_TypeError));
}

// The bound object is a list, so the refusal names the expected class.
TEST_F(ItemFilterHook, ATableObjectOfAnotherClassIsRefused) {
  run("t = TableSyntax(1, 2)\n"
      "calls = []\n"
      "cond = ItemFilterConditionSpec.custom('d', lambda a, c: calls.append(1))\n"
      "not_a_table = []\n");
  Result<bool> passed =
      evaluate_named("cond", item(0, 0, "x", 0, ItemType::value),
                     item(0, 1, "y", 0, ItemType::value), "t", name("not_a_table"));
  ASSERT_FALSE(passed);
  ASSERT_EQ(passed.error().kind(), CoreErr::Kind::carried_exception);
  Ref text = Ref::steal(PyObject_Str(static_cast<PyObject*>(passed.error().exception()->get())));
  EXPECT_STREQ(PyUnicode_AsUTF8(text.get()), "argument 'table': expected TableSyntax, got list");
  // `calls` is still empty, so the refusal comes before the callable is ever invoked.
  run("assert calls == []\n");
}

TEST_F(ItemFilterHook, AThreadWithoutTheLockTakesItForTheCall) {
  run("import threading\n"
      "t = TableSyntax(1, 2)\n"
      "threads = []\n"
      "def f(a, c):\n"
      "    threads.append(threading.get_ident())\n"
      "    return c.str == 'y'\n"
      "cond = ItemFilterConditionSpec.custom('d', f)\n");
  // Everything Python is read before the lock goes; the worker runs core
  // code alone, as interpretation does.
  const FilterCond condition = filter_condition_of(name("cond"));
  // Built while the lock is held; the worker thread only reads these values.
  const FilterContext context{core_of_table(name("t")), name("t")};
  const CellItem anchor = item(0, 0, "x", 0, ItemType::value);
  const CellItem candidate = item(0, 1, "y", 0, ItemType::value);
  std::optional<Result<bool>> passed;
  {
    // The lock is dropped for this scope, so the worker starts without it, and evaluate must take
    // it to run the callable. The join happens inside the scope, so the lock is held again only
    // after the worker is done.
    ReleasedLock released;
    std::thread worker([&] { passed.emplace(evaluate(condition, anchor, candidate, context)); });
    worker.join();
  }
  // Checks that the optional was filled and that the Result holds a value before reading the
  // answer.
  ASSERT_TRUE(passed && *passed);
  EXPECT_TRUE(**passed);
  // The recorded thread id differs from this thread's, so the callable really ran on the worker.
  run("assert threads and threads[0] != threading.get_ident()\n");
}

// The six arguments give six groups: and_ gives one group, bare one term, the nested or_ adds its
// own two groups in place, and_() an empty group, and right_of() a one-term group.
TEST_F(ItemFilterHook, OrTakesTheGroupsOfEachArgumentInOrder) {
  run("C, T = ItemFilterConditionSpec, FilterTerm\n"
      "cond = C.or_(C.and_(T.left_of(), T.above()), C.bare(T.col_exact(3)),\n"
      "             C.or_(C.and_(T.tagged('#x')), C.and_()), C.and_(), C.right_of())\n"
      "empty = C.or_()\n");
  const auto* any = std::get_if<FilterCond::Or>(&filter_condition_of(name("cond")).get());
  ASSERT_NE(any, nullptr);
  const Vec<FilterTerms>& groups = *any->groups;
  ASSERT_EQ(groups.size(), 6u);
  EXPECT_EQ(groups[0], (FilterTerms{FilterTerm(Kind::left_of), FilterTerm(Kind::above)}));
  EXPECT_EQ(groups[1], (FilterTerms{FilterTerm(Kind::col_exact, 3)}));
  EXPECT_EQ(groups[2], (FilterTerms{FilterTerm(Kind::tagged, SharedStr("#x"))}));
  EXPECT_TRUE(groups[3].empty());
  EXPECT_TRUE(groups[4].empty());
  EXPECT_EQ(groups[5], (FilterTerms{FilterTerm(Kind::right_of)}));
  // An or_ with no arguments still yields the Or kind, with an empty group list.
  const auto* none = std::get_if<FilterCond::Or>(&filter_condition_of(name("empty")).get());
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->groups->empty());
}

// An omitted bound, None, and the int64 maximum are all stored as kUnbounded; an empty string for
// not_contains is kept as a term.
TEST_F(ItemFilterHook, FactoriesStoreTheirArgumentsAndOpenBounds) {
  run("T = FilterTerm\n"
      "made = [T.col_range(-1, 1), T.col_range(2), T.pos_range(1, None),\n"
      "        T.row_absolute_range(lo=0, hi=9223372036854775807), T.pos_offset(-3),\n"
      "        T.not_contains(''), T.same_str()]\n"
      "conds = [ItemFilterConditionSpec.bare(x) for x in made]\n");
  const FilterTerm expected[] = {
      FilterTerm(Kind::col_range, -1, 1),
      FilterTerm(Kind::col_range, 2, kUnbounded),
      FilterTerm(Kind::pos_range, 1, kUnbounded),
      FilterTerm(Kind::row_absolute_range, 0, kUnbounded),
      FilterTerm(Kind::pos_offset, -3),
      FilterTerm(Kind::not_contains, SharedStr("")),
      FilterTerm(Kind::same_str),
  };
  PyObject* conds = name("conds");
  // `expected` is indexed in step with `made`, so the two lists must keep the same order and
  // length.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(conds); ++i) {
    const auto* bare =
        std::get_if<FilterCond::Bare>(&filter_condition_of(PyList_GET_ITEM(conds, i)).get());
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->term, expected[i]) << i;
  }
}

}  // namespace
}  // namespace pyvorlan::py
