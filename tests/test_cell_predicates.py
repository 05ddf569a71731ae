"""CellPredicate and CellMatchCondition: every kind of test on cells, errors
at test time, Python callables, and garbage collection of the callables."""

import gc
import inspect
import weakref

import pytest

from pyvorlan._core import CellMatchCondition, CellPredicate, TableSyntax

P = CellPredicate


def cell_of(text):
    return TableSyntax.from_rows([[text]]).cell(0, 0)


@pytest.mark.parametrize("predicate, text, expected", [
    (P.blank(), "", True),
    (P.blank(), "  ", True),
    (P.blank(), "\t\r\n\u3000\u2028", True),
    (P.blank(), "\u00a0", False),
    (P.blank(), "\u200b", False),
    (P.blank(), " x", False),
    (P.not_blank(), "  ", False),
    (P.not_blank(), "\u00a0", True),
    (P.regex_matched("a"), "ab", False),
    (P.regex_matched("a.*"), "ab", True),
    (P.regex_matched("a|b"), "ab", False),
    (P.regex_matched("abc"), "abc\n", False),
    (P.regex_matched(""), "", True),
    (P.regex_matched("a"), "A", False),
    (P.regex_matched("(?i)a"), "A", True),
    (P.regex_matched(r"\d+"), "١٢", True),
    (P.regex_matched("h.llo"), "héllo", True),
    (P.regex_matched("^x$"), "x", True),
    (P.not_regex_matched("a"), "ab", True),
    (P.not_regex_matched("a.*"), "ab", False),
    (P.contains(""), "", True),
    (P.contains("b"), "abc", True),
    (P.contains("B"), "abc", False),
    (P.contains("é"), "café au lait", True),
    (P.contains("e"), "café", False),
    (P.contains(" a"), "  a", True),
    (P.not_contains("x"), "", True),
    (P.not_contains(""), "", False),
    (P.not_contains(""), "abc", False),
    (P.not_contains("b"), "abc", False),
])
def test_built_in_predicates(predicate, text, expected):
    cell = cell_of(text)
    assert predicate.test(cell) is expected
    assert CellMatchCondition(predicate).test(cell) is expected
    assert predicate.test(cell=cell) is expected


def test_predicates_read_the_cell_text_at_test_time():
    table = TableSyntax(1, 1)
    cell = table.cell(0, 0)
    predicate = P.contains("x")
    assert predicate.test(cell) is False
    table.cell(0, 0).text = "axb"
    assert predicate.test(cell) is True


@pytest.mark.parametrize("make", [P.regex_matched, P.not_regex_matched])
def test_bad_regex_fails_each_test_not_the_creation(make):
    predicate = make("a(b")
    for _ in range(2):
        with pytest.raises(RuntimeError) as info:
            predicate.test(cell_of("ab"))
        assert type(info.value) is RuntimeError
        assert info.value.args[0].startswith("Invalid regex '^(?:a(b)$': ")
    with pytest.raises(RuntimeError, match=r"^Invalid regex '\^\(\?:\(\?=a\)\)\$': "):
        make("(?=a)").test(cell_of("a"))


# ---- Python callables ----

CALLBACKS = [P.custom, P.external]


@pytest.mark.parametrize("make", CALLBACKS)
@pytest.mark.parametrize("returned, expected", [
    (0, False), ("", False), ([], False), (None, False),
    ([1], True), ("x", True), (2, True), (True, True),
])
def test_callable_result_is_read_by_its_truth_value(make, returned, expected):
    predicate = make("d", lambda cell: returned)
    assert predicate.test(cell_of("a")) is expected


@pytest.mark.parametrize("make", CALLBACKS)
def test_callable_receives_the_tested_cell(make):
    table = TableSyntax.from_rows([["a", "b", "c"], ["d", "e", "f"]])
    seen = []
    predicate = make("d", lambda cell: seen.append(cell) or cell.text == "f")
    assert predicate.test(table.cell(1, 2)) is True
    assert predicate.test(table.cell(0, 1)) is False
    assert [(c.row, c.col, type(c).__name__) for c in seen] == [(1, 2, "Cell"), (0, 1, "Cell")]
    # The handle refers to the tested table itself: it sees a later change.
    table.cell(1, 2).text = "changed"
    assert seen[0].text == "changed"


@pytest.mark.parametrize("make", CALLBACKS)
def test_exception_of_the_callable_comes_back_unchanged(make):
    raised = KeyError("missing")

    def fail(cell):
        raise raised

    with pytest.raises(KeyError) as info:
        make("d", fail).test(cell_of("a"))
    assert info.value is raised
    assert info.traceback[-1].name == "fail"


def test_exception_of_the_truth_test_comes_back_unchanged():
    raised = ValueError("no truth")

    class Undecided:
        def __bool__(self):
            raise raised

    with pytest.raises(ValueError) as info:
        P.custom("d", lambda cell: Undecided()).test(cell_of("a"))
    assert info.value is raised


@pytest.mark.parametrize("make", CALLBACKS)
def test_object_that_is_not_callable_fails_when_called(make):
    predicate = make("d", 5)  # accepted when made
    with pytest.raises(TypeError, match="'int' object is not callable"):
        predicate.test(cell_of("a"))


def test_callable_cannot_change_the_table_it_is_tested_on():
    table = TableSyntax(1, 2)

    def write(cell):
        cell.text = "x"

    with pytest.raises(BaseException) as info:
        P.custom("d", write).test(table.cell(0, 0))
    assert not isinstance(info.value, Exception)
    assert str(info.value) == "the table cannot be changed while another call is reading it"
    # The read is over: the table takes changes again.
    table.cell(0, 0).text = "y"
    assert table.cell(0, 0).text == "y"


def test_callable_may_test_other_predicates_on_the_same_table():
    table = TableSyntax.from_rows([["", "x"]])
    inner = P.blank()
    outer = P.custom("d", lambda cell: inner.test(cell.parent_row.subrows()[0].cells()[0]))
    assert outer.test(table.cell(0, 1)) is True


# ---- arguments and the classes' surface ----

@pytest.mark.parametrize("call, text", [
    (lambda: P.regex_matched(5), "argument 'pattern'"),
    (lambda: P.not_regex_matched(None), "argument 'pattern'"),
    (lambda: P.contains(b"x"), "argument 'substring'"),
    (lambda: P.not_contains(1), "argument 'substring'"),
    (lambda: P.external(1, print), "argument 'name'"),
    (lambda: P.custom(None, print), "argument 'description'"),
    (lambda: P.blank().test("a"), "argument 'cell'"),
    (lambda: P.blank().test(TableSyntax(1, 1).row(0)), "argument 'cell'"),
    (lambda: CellMatchCondition(P.blank()).test(None), "argument 'cell'"),
    (lambda: CellMatchCondition("blank"), "argument 'cell_predicate'"),
    (lambda: CellMatchCondition(CellMatchCondition(P.blank())), "argument 'cell_predicate'"),
    (lambda: P.blank(1), "blank() takes 0 positional arguments but 1 were given"),
])
def test_wrong_arguments_raise_type_error_naming_them(call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert text in str(info.value)


@pytest.mark.parametrize("cls", [CellPredicate])
def test_no_constructor(cls):
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"No constructor defined for {cls.__name__}"


def test_predicates_compare_and_hash_by_identity():
    a, b = P.blank(), P.blank()
    assert a != b
    assert a == a
    assert len({a, b}) == 2


def test_condition_gives_a_new_predicate_each_time():
    condition = CellMatchCondition(P.contains("x"))
    first, second = condition.cell_predicate, condition.cell_predicate
    assert type(first) is CellPredicate
    assert first is not second
    assert first.test(cell_of("axe")) is True
    assert condition.test(cell_of("y")) is False


def test_condition_keeps_the_callable_of_its_predicate():
    f = lambda cell: cell.text == "x"  # noqa: E731
    condition = CellMatchCondition(P.custom("d", f))
    assert condition.test(cell_of("x")) is True
    assert condition.cell_predicate.test(cell_of("y")) is False


@pytest.mark.parametrize("get, signature", [
    (lambda: CellMatchCondition, "(cell_predicate)"),
    (lambda: P.blank, "()"),
    (lambda: P.regex_matched, "(pattern)"),
    (lambda: P.not_contains, "(substring)"),
    (lambda: P.external, "(name, predicate)"),
    (lambda: P.custom, "(description, predicate)"),
    (lambda: P.blank().test, "(cell)"),
    (lambda: CellMatchCondition(P.blank()).test, "(cell)"),
])
def test_text_signatures(get, signature):
    assert str(inspect.signature(get())) == signature


# ---- garbage collection ----

class Callable:
    def __call__(self, *args):
        return True


@pytest.mark.parametrize("wrap", [
    lambda f: P.custom("d", f),
    lambda f: P.external("n", f),
    lambda f: CellMatchCondition(P.custom("d", f)),
])
def test_cycle_through_the_callable_is_collected(wrap):
    f = Callable()
    f.holder = wrap(f)
    alive = weakref.ref(f)
    del f
    gc.collect()
    assert alive() is None


def test_shared_callable_is_not_collected_while_reachable():
    # The callable is held by two predicates; neither may report it to the
    # collector as its own, or the collector would count it unreachable.
    f = Callable()
    first = P.custom("d", f)
    second = CellMatchCondition(first)
    f.holders = [first, second]
    del first, second
    gc.collect()
    first, second = f.holders
    assert second.test(cell_of("a")) is True
    assert first.test(cell_of("a")) is True
