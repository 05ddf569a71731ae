"""Quantifier: factories, bounds, repr, and value equality without hashing."""

import inspect

import pytest

from pyvorlan import _core
from pyvorlan._core import UNBOUNDED, Quantifier


@pytest.mark.parametrize("make, kind, n, low, high", [
    (Quantifier.one, "ONE", 0, 1, 1),
    (Quantifier.zero_or_one, "ZERO_OR_ONE", 0, 0, 1),
    (Quantifier.one_or_more, "ONE_OR_MORE", 0, 1, UNBOUNDED),
    (Quantifier.zero_or_more, "ZERO_OR_MORE", 0, 0, UNBOUNDED),
    (lambda: Quantifier.exactly(3), "EXACTLY", 3, 3, 3),
    (lambda: Quantifier.exactly(0), "EXACTLY", 0, 0, 0),
    (lambda: Quantifier.exactly(UNBOUNDED), "EXACTLY", UNBOUNDED, UNBOUNDED, UNBOUNDED),
])
def test_kind_count_and_bounds(make, kind, n, low, high):
    q = make()
    assert (q.kind, q.n, q.min(), q.max()) == (kind, n, low, high)
    assert repr(q) == f"Quantifier({kind})"
    assert all(type(v) is int for v in (q.n, q.min(), q.max()))


def test_unbounded_is_the_largest_signed_64_bit_int():
    assert Quantifier.one_or_more().max() == 9223372036854775807 == _core.UNBOUNDED


@pytest.mark.parametrize("n, error, text", [
    (-1, RuntimeError, "EXACTLY requires n >= 0, got: -1"),
    (-2**63, RuntimeError, "EXACTLY requires n >= 0, got: -9223372036854775808"),
    (2**63, OverflowError, "argument 'n'"),
    (-2**63 - 1, OverflowError, "argument 'n'"),
    ("3", TypeError, "argument 'n'"),
    (3.0, TypeError, "argument 'n'"),
])
def test_exactly_refuses(n, error, text):
    with pytest.raises(error) as info:
        Quantifier.exactly(n)
    assert type(info.value) is error
    if error is RuntimeError:
        assert info.value.args == (text,)
    else:
        assert text in str(info.value)


def test_exactly_takes_the_index_protocol():
    class Three:
        def __index__(self):
            return 3
    assert Quantifier.exactly(Three()).n == 3
    assert Quantifier.exactly(n=True).n == 1


@pytest.mark.parametrize("a, b, equal", [
    (Quantifier.exactly(2), Quantifier.exactly(2), True),
    (Quantifier.exactly(2), Quantifier.exactly(3), False),
    (Quantifier.one(), Quantifier.one(), True),
    (Quantifier.one(), Quantifier.exactly(1), False),
    (Quantifier.zero_or_more(), Quantifier.one_or_more(), False),
    (Quantifier.exactly(0), Quantifier.zero_or_one(), False),
])
def test_equality_compares_kind_and_count(a, b, equal):
    assert (a == b) is equal
    assert (a != b) is not equal


@pytest.mark.parametrize("other", [1, "ONE", None, (1, 0)])
def test_equality_with_other_objects_is_not_implemented(other):
    q = Quantifier.one()
    assert q.__eq__(other) is NotImplemented
    assert (q == other) is False
    assert (q != other) is True


@pytest.mark.parametrize("compare", [
    lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b, lambda a, b: a >= b,
])
def test_ordering_is_not_implemented(compare):
    with pytest.raises(TypeError):
        compare(Quantifier.one(), Quantifier.one_or_more())


def test_unhashable():
    with pytest.raises(TypeError):
        hash(Quantifier.one())
    with pytest.raises(TypeError):
        {Quantifier.exactly(1)}


def test_no_constructor():
    with pytest.raises(TypeError) as info:
        Quantifier()
    assert str(info.value) == "No constructor defined for Quantifier"


@pytest.mark.parametrize("name", ["kind", "n"])
def test_properties_are_read_only(name):
    with pytest.raises(AttributeError):
        setattr(Quantifier.one(), name, 1)


@pytest.mark.parametrize("get, signature", [
    (lambda: Quantifier.exactly, "(n)"),
    (lambda: Quantifier.one, "()"),
    (lambda: Quantifier.zero_or_more, "()"),
    (lambda: Quantifier.one().min, "()"),
    (lambda: Quantifier.one().max, "()"),
])
def test_text_signatures(get, signature):
    assert str(inspect.signature(get())) == signature
