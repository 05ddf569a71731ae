"""The five recordset transformations: constructor checks, apply on
recordsets, and the failures apply reports."""

import inspect
import re

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from pyvorlan import (
    AnchorAttributeAtPosition,
    DelimitedFieldSplit,
    FieldSplitting,
    Recordset,
    Schema,
    SchemaReordering,
    WhitespaceNormalization,
)

CLASSES = [WhitespaceNormalization, AnchorAttributeAtPosition, DelimitedFieldSplit,
           FieldSplitting, SchemaReordering]


def make(names, *rows):
    """A recordset from positional rows (None: missing)."""
    return Recordset(Schema(names), [dict(zip(names, row)) for row in rows])


def content(rs):
    """(attribute names, records as tuples) of a recordset."""
    return rs.schema.attributes, [tuple(r.values().values()) for r in rs.records]


ABCD = make(["a", "b", "c", "d"], ["1", "2", "3", "4"], [None, "y", None, "w"])


# ---- anchor ----

@pytest.mark.parametrize("position, names, rows", [
    (2, ["b", "c", "a", "d"], [("2", "3", "1", "4"), ("y", None, None, "w")]),
    (1, ["b", "a", "c", "d"], [("2", "1", "3", "4"), ("y", None, None, "w")]),
    (3, ["b", "c", "d", "a"], [("2", "3", "4", "1"), ("y", None, "w", None)]),
    (0, ["a", "b", "c", "d"], [("1", "2", "3", "4"), (None, "y", None, "w")]),
    (4, ["a", "b", "c", "d"], [("1", "2", "3", "4"), (None, "y", None, "w")]),
    (2**63 - 1, ["a", "b", "c", "d"], [("1", "2", "3", "4"), (None, "y", None, "w")]),
])
def test_anchor(position, names, rows):
    assert content(AnchorAttributeAtPosition(position).apply(ABCD)) == (names, rows)


def test_anchor_on_one_attribute_is_unchanged():
    one = make(["a"], ["1"])
    assert content(AnchorAttributeAtPosition(3).apply(one)) == (["a"], [("1",)])


@pytest.mark.parametrize("position", [-1, -(2**63)])
def test_anchor_negative_position(position):
    with pytest.raises(ValueError) as info:
        AnchorAttributeAtPosition(position)
    assert info.value.args == (f"position must be non-negative: {position}",)


@pytest.mark.parametrize("position, exc", [("1", TypeError), (1.0, TypeError),
                                           (2**63, OverflowError)])
def test_anchor_position_type(position, exc):
    with pytest.raises(exc, match="'position'"):
        AnchorAttributeAtPosition(position)


# ---- whitespace ----

@pytest.mark.parametrize("value, normalized", [
    ("  x\t\ty", "x y"),
    (" \n lone\r\n\x0bline  end ", "lone line end"),
    ("\u3000a\u3000", "a"),
    ("a\u3000\u3000b", "a\u3000\u3000b"),
    ("\u00a0a", "\u00a0a"),
    (" \t ", ""),
    (None, None),
])
def test_whitespace_normalization(value, normalized):
    rs = make(["k", "v"], ["key", value])
    assert content(WhitespaceNormalization().apply(rs)) == (["k", "v"], [("key", normalized)])


def test_whitespace_takes_no_arguments():
    with pytest.raises(TypeError):
        WhitespaceNormalization(1)


# ---- delimited split ----

AB = make(["a", "b"], ["x;y", "p"], ["z", None])


@pytest.mark.parametrize("kwargs, names, rows", [
    ({}, ["$a_1", "$a_2", "$a_3"], [("x", "y", "p"), ("z", "", "")]),
    ({"only_attributes": {"b"}}, ["a", "b"], [("x;y", "p"), ("z", None)]),
    ({"only_attributes": frozenset({"a", "zz"})}, ["$a_1", "$a_2", "$a_3"],
     [("x", "y", "p"), ("z", "", "")]),
    ({"only_attributes": set()}, ["a", "b"], [("x;y", "p"), ("z", None)]),
    ({"anonymous_attribute_template": "c%i_%i"}, ["c1_1", "c2_2", "c3_3"],
     [("x", "y", "p"), ("z", "", "")]),
])
def test_delimited_split(kwargs, names, rows):
    assert content(DelimitedFieldSplit(";", **kwargs).apply(AB)) == (names, rows)


def test_delimited_split_pads_to_the_widest_value():
    rs = make(["a", "b"], ["1;;2", "q"], [";", "r;s"])
    assert content(DelimitedFieldSplit(";").apply(rs)) == (
        ["$a_1", "$a_2", "$a_3", "$a_4", "$a_5"],
        [("1", "", "2", "q", ""), ("", "", "", "r", "s")])


def test_delimited_split_multi_character_delimiter():
    rs = make(["a"], ["1<>2<3"])
    assert content(DelimitedFieldSplit("<>").apply(rs)) == (["$a_1", "$a_2"], [("1", "2<3")])


@pytest.mark.parametrize("args, kwargs, message", [
    (("",), {}, "delimiter must be non-empty"),
    (("",), {"anonymous_attribute_template": "col"}, "delimiter must be non-empty"),
    ((";",), {"anonymous_attribute_template": "col"},
     "Anonymous attribute template must contain the placeholder %i"),
    ((";", None, "%"), {}, "Anonymous attribute template must contain the placeholder %i"),
])
def test_delimited_split_invalid(args, kwargs, message):
    with pytest.raises(ValueError) as info:
        DelimitedFieldSplit(*args, **kwargs)
    assert info.value.args == (message,)


@pytest.mark.parametrize("args, param", [
    ((1,), "'delimiter'"),
    ((";", ["a"]), "'only_attributes'"),
    ((";", "a"), "'only_attributes'"),
    ((";", {1}), "'only_attributes'"),
    ((";", None, None), "'anonymous_attribute_template'"),
])
def test_delimited_split_argument_types(args, param):
    with pytest.raises(TypeError, match=param):
        DelimitedFieldSplit(*args)


# ---- field split ----

ADDR = make(["id", "addr", "z"], ["1", "a, b", "p"], ["2", "c", None], ["3", None, "r"])


@pytest.mark.parametrize("args, names, rows", [
    (("addr", ",\\s*"), ["id", "addr_1", "addr_2", "z"],
     [("1", "a", "b", "p"), ("2", "c", None, None), ("3", None, None, "r")]),
    (("addr", ",\\s*", ["street", "city"]), ["id", "street", "city", "z"],
     [("1", "a", "b", "p"), ("2", "c", None, None), ("3", None, None, "r")]),
    (("addr", ";"), ["id", "addr", "z"],
     [("1", "a, b", "p"), ("2", "c", None), ("3", None, "r")]),
    (("addr", ";", ["x", "y", "w"]), ["id", "addr", "z"],
     [("1", "a, b", "p"), ("2", "c", None), ("3", None, "r")]),
    (("nope", ","), ["id", "addr", "z"],
     [("1", "a, b", "p"), ("2", "c", None), ("3", None, "r")]),
])
def test_field_split(args, names, rows):
    assert content(FieldSplitting(*args).apply(ADDR)) == (names, rows)


def test_field_split_keyword_part_names():
    out = FieldSplitting("addr", ",", part_attribute_names=("s", "c")).apply(ADDR)
    assert out.schema.attributes == ["id", "s", "c", "z"]


@pytest.mark.parametrize("args, message", [
    (("addr", ",", ["x"]), "partAttributeNames size (1) must equal split part count (2)"),
    (("addr", ",", ["x", "y", "w"]),
     "partAttributeNames size (3) must equal split part count (2)"),
    (("addr", ",", ["id", "y"]), "Duplicate attribute: id"),
    (("addr", ",", ["y", "y"]), "Duplicate attribute: y"),
])
def test_field_split_failures(args, message):
    with pytest.raises(RuntimeError) as info:
        FieldSplitting(*args).apply(ADDR)
    assert info.value.args == (message,)


def test_field_split_invalid_regex():
    with pytest.raises(RuntimeError) as info:
        FieldSplitting("addr", "(").apply(ADDR)
    assert info.value.args[0].startswith("Invalid regex '(': ")


def test_field_split_regex_is_not_checked_when_made():
    assert isinstance(FieldSplitting("addr", "("), FieldSplitting)


@pytest.mark.parametrize("args, param, text", [
    ((1, ","), "'attribute'", None),
    (("a", None), "'delimiter'", None),
    (("a", ",", "xy"), "'part_attribute_names'", "Can't extract `str` to `Vec`"),
    (("a", ",", [1]), "'part_attribute_names'", None),
])
def test_field_split_argument_types(args, param, text):
    with pytest.raises(TypeError) as info:
        FieldSplitting(*args)
    assert param in str(info.value)
    assert text is None or text in str(info.value)


# ---- reorder ----

@pytest.mark.parametrize("order, names, row", [
    (["c", "zz", "a", "c"], ["c", "a", "b"], ("3", "1", None)),
    ([], ["a", "b", "c"], ("1", None, "3")),
    (("b",), ["b", "a", "c"], (None, "1", "3")),
])
def test_schema_reordering(order, names, row):
    rs = make(["a", "b", "c"], ["1", None, "3"])
    assert content(SchemaReordering(order).apply(rs)) == (names, [row])


def test_schema_reordering_refuses_a_bare_str():
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        SchemaReordering("abc")


# ---- common to all ----

ARGS = {
    WhitespaceNormalization: (),
    AnchorAttributeAtPosition: (1,),
    DelimitedFieldSplit: (";",),
    FieldSplitting: ("a", ";"),
    SchemaReordering: (["b"],),
}
ALL = [cls(*args) for cls, args in ARGS.items()]


@pytest.mark.parametrize("t", ALL, ids=lambda t: type(t).__name__)
def test_apply_leaves_its_input_unchanged(t):
    before = content(AB)
    out = t.apply(AB)
    assert out is not AB
    assert content(AB) == before


@pytest.mark.parametrize("t", ALL, ids=lambda t: type(t).__name__)
def test_empty_recordset(t):
    out = t.apply(Recordset(Schema(["a", "b"]), []))
    assert len(out) == 0
    assert sorted(out.schema.attributes) == ["a", "b"]


@pytest.mark.parametrize("t", ALL, ids=lambda t: type(t).__name__)
@pytest.mark.parametrize("rs", [None, Schema(["a"]), [{"a": "1"}]])
def test_apply_needs_a_recordset(t, rs):
    with pytest.raises(TypeError, match="'rs'"):
        t.apply(rs)


@pytest.mark.parametrize("t", ALL, ids=lambda t: type(t).__name__)
def test_apply_by_keyword(t):
    assert len(t.apply(rs=AB)) == 2


@pytest.mark.parametrize("cls, signature", [
    (WhitespaceNormalization, "()"),
    (AnchorAttributeAtPosition, "(position)"),
    (DelimitedFieldSplit, "(delimiter, only_attributes=None, anonymous_attribute_template=...)"),
    (FieldSplitting, "(attribute, delimiter, part_attribute_names=...)"),
    (SchemaReordering, "(order)"),
])
def test_text_signatures(cls, signature):
    assert cls.__text_signature__ == signature
    assert cls.apply.__text_signature__ == "($self, rs)"
    assert str(inspect.signature(cls.apply)) == "(self, /, rs)"


@pytest.mark.parametrize("cls", CLASSES)
def test_classes_compare_by_identity_and_have_no_getters(cls):
    a = cls(*ARGS[cls])
    assert a == a
    assert a != cls(*ARGS[cls])
    assert hash(a) == hash(a)
    assert [n for n in dir(a) if not n.startswith("_")] == ["apply"]
    assert cls.__module__ == "pyvorlan"


# ---- against the rules, on random recordsets ----

values = st.none() | st.text(st.sampled_from("ab;, \t"), max_size=6)


@st.composite
def recordsets(draw, min_width=0):
    names = draw(st.lists(st.sampled_from("abcdef"), unique=True, min_size=min_width,
                          max_size=5))
    rows = draw(st.lists(st.lists(values, min_size=len(names), max_size=len(names)),
                         max_size=4))
    return names, rows


def expected_permutation(names, rows, order):
    return ([names[i] for i in order], [tuple(row[i] for i in order) for row in rows])


@given(recordsets(), st.integers(0, 7))
def test_anchor_moves_the_first_attribute(data, position):
    names, rows = data
    n = len(names)
    order = list(range(n))
    if 0 < position < n and n >= 2:
        order = list(range(1, position + 1)) + [0] + list(range(position + 1, n))
    out = AnchorAttributeAtPosition(position).apply(make(names, *rows))
    assert content(out) == expected_permutation(names, rows, order)


@given(recordsets(), st.lists(st.sampled_from("abcdefxy"), max_size=6))
def test_reordering_puts_the_named_attributes_first(data, order):
    names, rows = data
    first = [n for i, n in enumerate(order) if n in names and n not in order[:i]]
    new = first + [n for n in names if n not in first]
    out = SchemaReordering(order).apply(make(names, *rows))
    assert content(out) == expected_permutation(names, rows, [names.index(n) for n in new])


@given(recordsets(), st.sampled_from([";", ",", ", ", "ab"]),
       st.none() | st.sets(st.sampled_from("abcxy")))
@settings(max_examples=200)
def test_delimited_split_widens_every_attribute(data, delimiter, only):
    names, rows = data
    splits = [only is None or n in only for n in names]
    widths = [max([len((row[a] or "").split(delimiter)) if splits[a] else 1 for row in rows],
                  default=1) for a in range(len(names))]
    out = DelimitedFieldSplit(delimiter, only_attributes=only).apply(make(names, *rows))
    if all(w == 1 for w in widths):
        assert content(out) == (names, [tuple(r) for r in rows])
        return
    expected_rows = []
    for row in rows:
        cells = []
        for a, w in enumerate(widths):
            text = row[a] or ""
            parts = text.split(delimiter) if w > 1 else [text]
            cells += parts + [""] * (w - len(parts))
        expected_rows.append(tuple(cells))
    names_out = [f"$a_{k + 1}" for k in range(sum(widths))]
    assert content(out) == (names_out, expected_rows)


@given(recordsets(min_width=1), st.sampled_from([";", ",", ",\\s*", "\\s+"]))
@settings(max_examples=200)
def test_field_split_replaces_the_attribute(data, delimiter):
    # Python's re agrees with the module's dialect on these patterns.
    names, rows = data
    attribute = names[-1]
    at = names.index(attribute)
    parts = [re.split(delimiter, row[at]) if row[at] is not None else None for row in rows]
    m = max((len(p) for p in parts if p is not None), default=0)
    out = FieldSplitting(attribute, delimiter).apply(make(names, *rows))
    if m <= 1:
        assert content(out) == (names, [tuple(r) for r in rows])
        return
    new_names = names[:at] + [f"{attribute}_{k}" for k in range(1, m + 1)] + names[at + 1:]
    expected = [tuple(row[:at]) + tuple((p or []) + [None] * (m - len(p or []))) +
                tuple(row[at + 1:]) for row, p in zip(rows, parts)]
    assert content(out) == (new_names, expected)
