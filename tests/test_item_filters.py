"""Filter terms and item filter conditions: factories, their text signatures
and conversion errors, OR's refusal of custom conditions, and the garbage
collection of conditions whose callable refers back to them."""

import gc
import weakref

import pytest

from pyvorlan._core import FilterTerm, ItemFilterConditionSpec

C = ItemFilterConditionSpec
T = FilterTerm
INT64_MAX = 2**63 - 1
INT64_MIN = -2**63


def noop(anchor, candidate):
    return True


PLAIN_TERMS = ["left_of", "right_of", "above", "below", "same_subrow", "same_subcol",
               "same_subtable", "same_row", "same_col", "not_same_cell", "same_cell",
               "same_str", "blank", "not_blank"]
SHORTCUTS = ["left_of", "right_of", "above", "below", "same_row", "same_col", "same_cell",
             "same_subrow", "same_subcol", "same_subtable"]


@pytest.mark.parametrize("cls, name, signature", [
    *[(T, name, "()") for name in PLAIN_TERMS],
    (T, "col_exact", "(n)"), (T, "row_exact", "(n)"), (T, "pos_exact", "(n)"),
    (T, "col_offset", "(delta)"), (T, "row_offset", "(delta)"), (T, "pos_offset", "(delta)"),
    (T, "col_range", "(from, to=None)"),
    (T, "col_absolute_range", "(lo, hi=None)"),
    (T, "row_absolute_range", "(lo, hi=None)"),
    (T, "pos_range", "(lo, hi=None)"),
    (T, "regex_matched", "(pattern)"), (T, "not_regex_matched", "(pattern)"),
    (T, "contains", "(substring)"), (T, "not_contains", "(substring)"),
    (T, "tagged", "(tag)"), (T, "not_tagged", "(tag)"),
    (T, "external", "(name, predicate)"), (T, "custom", "(description, predicate)"),
    (C, "bare", "(constraint)"), (C, "and_", "(*terms)"), (C, "or_", "(*groups)"),
    (C, "custom", "(description, predicate)"),
    *[(C, name, "()") for name in SHORTCUTS],
])
def test_factory_text_signatures(cls, name, signature):
    assert getattr(cls, name).__text_signature__ == signature


@pytest.mark.parametrize("cls", [FilterTerm, ItemFilterConditionSpec])
def test_no_constructor(cls):
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"No constructor defined for {cls.__name__}"


def test_no_shortcut_for_not_same_cell():
    assert not hasattr(C, "not_same_cell")


@pytest.mark.parametrize("make", [
    lambda: T.col_exact(INT64_MIN),
    lambda: T.row_offset(INT64_MAX),
    lambda: T.col_range(INT64_MIN, INT64_MAX),
    lambda: T.col_range(-1, to=1),
    lambda: T.col_range(**{"from": 2}),
    lambda: T.pos_range(hi=None, lo=0),
    lambda: T.col_absolute_range(5, 2),  # never matches, but is a term
    lambda: T.regex_matched("("),  # compiled only when evaluated
    lambda: T.contains(""),
    lambda: T.external("n", 42),  # called only when evaluated
    lambda: T.custom("", None),
])
def test_factories_accept_their_arguments(make):
    assert type(make()) is FilterTerm


@pytest.mark.parametrize("make", [
    lambda: C.bare(T.same_str()),
    lambda: C.and_(),
    lambda: C.and_(T.left_of(), T.external("n", noop)),
    lambda: C.or_(),
    lambda: C.or_(C.and_(), C.bare(T.blank()), C.or_(C.left_of())),
    lambda: C.custom("d", noop),
    *[lambda name=name: getattr(C, name)() for name in SHORTCUTS],
])
def test_condition_factories_make_conditions(make):
    assert type(make()) is ItemFilterConditionSpec


@pytest.mark.parametrize("make, error, message", [
    (lambda: T.col_exact("1"), TypeError,
     "argument 'n': 'str' object cannot be interpreted as an integer"),
    (lambda: T.row_exact(1.0), TypeError,
     "argument 'n': 'float' object cannot be interpreted as an integer"),
    (lambda: T.pos_exact(INT64_MAX + 1), OverflowError, "argument 'n': int too large to convert"),
    (lambda: T.col_offset(INT64_MIN - 1), OverflowError,
     "argument 'delta': int too large to convert"),
    (lambda: T.col_range(None), TypeError,
     "argument 'from': 'NoneType' object cannot be interpreted as an integer"),
    (lambda: T.col_range(0, "1"), TypeError,
     "argument 'to': 'str' object cannot be interpreted as an integer"),
    (lambda: T.row_absolute_range(0, INT64_MAX + 1), OverflowError,
     "argument 'hi': int too large to convert"),
    (lambda: T.pos_range("0"), TypeError,
     "argument 'lo': 'str' object cannot be interpreted as an integer"),
    (lambda: T.regex_matched(b"x"), TypeError, "argument 'pattern': expected str, got bytes"),
    (lambda: T.not_contains(None), TypeError,
     "argument 'substring': expected str, got NoneType"),
    (lambda: T.tagged(1), TypeError, "argument 'tag': expected str, got int"),
    (lambda: T.external(1, noop), TypeError, "argument 'name': expected str, got int"),
    (lambda: T.custom(None, noop), TypeError,
     "argument 'description': expected str, got NoneType"),
    (lambda: T.col_offset(), TypeError, "col_offset() missing required argument 'delta'"),
    (lambda: T.col_range(0, 1, 2), TypeError,
     "col_range() takes 2 positional arguments but 3 were given"),
    (lambda: T.left_of(1), TypeError, "left_of() takes 0 positional arguments but 1 were given"),
    (lambda: C.bare(C.left_of()), TypeError,
     "argument 'constraint': expected FilterTerm, got ItemFilterConditionSpec"),
    (lambda: C.and_(T.left_of(), C.left_of()), TypeError,
     "argument 'terms': expected FilterTerm, got ItemFilterConditionSpec"),
    (lambda: C.or_(C.left_of(), T.left_of()), TypeError,
     "argument 'groups': expected ItemFilterConditionSpec, got FilterTerm"),
    (lambda: C.custom(b"d", noop), TypeError,
     "argument 'description': expected str, got bytes"),
    (lambda: C.and_(terms=T.left_of()), TypeError,
     "and_() got an unexpected keyword argument 'terms'"),
])
def test_conversion_errors_name_the_parameter(make, error, message):
    with pytest.raises(error) as info:
        make()
    assert type(info.value) is error
    assert str(info.value) == message


@pytest.mark.parametrize("groups", [
    lambda custom: [custom],
    lambda custom: [C.left_of(), custom],
    lambda custom: [C.and_(T.blank()), C.or_(C.above()), custom, C.below()],
])
def test_or_refuses_a_custom_condition(groups):
    with pytest.raises(ValueError) as info:
        C.or_(*groups(C.custom("d", noop)))
    assert info.value.args == ("Custom spec cannot be used in OR",)


def test_a_custom_term_is_welcome_in_or():
    # Only a custom condition has no terms to give; custom terms are terms.
    assert type(C.or_(C.bare(T.custom("d", noop)))) is ItemFilterConditionSpec


def test_terms_and_conditions_compare_by_identity():
    assert T.left_of() != T.left_of()
    assert C.left_of() != C.left_of()
    term = T.left_of()
    assert term == term
    assert len({term, T.left_of()}) == 2


class SelfReferring:
    """A filter callable whose state refers back to what holds it."""

    def __call__(self, anchor, candidate):
        return True


@pytest.mark.parametrize("make", [
    lambda f: T.external("n", f),
    lambda f: T.custom("d", f),
    lambda f: C.custom("d", f),
    lambda f: C.bare(T.external("n", f)),
    lambda f: C.and_(T.left_of(), T.custom("d", f)),
    lambda f: C.or_(C.left_of(), C.and_(T.external("n", f))),
])
def test_a_callable_in_a_cycle_with_its_holder_is_collected(make):
    f = SelfReferring()
    f.holder = make(f)
    gone = weakref.ref(f)
    del f
    gc.collect()
    assert gone() is None


def test_holders_report_a_callable_they_hold_alone():
    f = SelfReferring()
    cond = C.or_(C.and_(T.external("a", f)), C.bare(T.custom("b", noop)))
    assert gc.is_tracked(cond)
    assert gc.get_referents(cond)[1:] == [f, noop]
    assert not gc.is_tracked(C.or_(C.left_of(), C.and_(T.blank())))
