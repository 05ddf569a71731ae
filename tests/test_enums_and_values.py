"""Enumeration classes and the small value classes GridPosition,
BoundingBox and CellColor."""

import operator

import pytest

from pyvorlan import (
    BoundingBox, CellColor, CellDerivedProviderKind, ContextDerivedProviderKind, FontFamily,
    GridPosition, HorizontalAlignment, ItemDerivationDirective, OperationType, TableSyntax,
    TraversalOrder, VerticalAlignment,
)

ENUMS = {
    FontFamily: ["SERIF", "SANS_SERIF", "MONOSPACED"],
    HorizontalAlignment: ["LEFT", "CENTER", "RIGHT", "JUSTIFY"],
    VerticalAlignment: ["TOP", "CENTER", "BOTTOM", "JUSTIFY"],
    ItemDerivationDirective: ["VAL", "ATTR", "AUX", "SKIP"],
    OperationType: ["FILL", "PREFIX", "SUFFIX", "AVP", "REC", "CONCAT", "JOIN"],
    TraversalOrder: ["ROW_MAJOR", "REVERSE_ROW_MAJOR", "COLUMN_MAJOR", "REVERSE_COLUMN_MAJOR"],
    CellDerivedProviderKind: ["UNRESTRICTED", "VAL", "ATTR", "AUX"],
    ContextDerivedProviderKind: ["UNRESTRICTED", "VAL", "ATTR", "AUX"],
}

# The enumerations that have a docstring; every other one has none.
ENUM_DOCS = {
    CellDerivedProviderKind: "`CellDerivedProviderKind`.",
    ContextDerivedProviderKind: "`ContextDerivedProviderKind`.",
}

MEMBERS = [(cls, name, value)
           for cls, names in ENUMS.items()
           for value, name in enumerate(names)]
MEMBER_IDS = [f"{cls.__name__}.{name}" for cls, name, _ in MEMBERS]

ORDERINGS = [operator.lt, operator.le, operator.gt, operator.ge]


class Idx:
    """An object that converts to an int through the index protocol only."""

    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


# ---------------------------------------------------------------- enumerations

@pytest.mark.parametrize("cls", ENUMS, ids=lambda c: c.__name__)
def test_enum_members_in_declaration_order(cls):
    members = [k for k, v in vars(cls).items() if isinstance(v, cls)]
    assert members == ENUMS[cls]


@pytest.mark.parametrize("cls", ENUMS, ids=lambda c: c.__name__)
def test_enum_has_no_constructor(cls):
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"No constructor defined for {cls.__name__}"


@pytest.mark.parametrize("cls", ENUMS, ids=lambda c: c.__name__)
def test_enum_docstring(cls):
    assert cls.__doc__ == ENUM_DOCS.get(cls)


@pytest.mark.parametrize("cls, name, value", MEMBERS, ids=MEMBER_IDS)
def test_member_value_repr_identity(cls, name, value):
    member = getattr(cls, name)
    assert type(member) is cls
    assert member is getattr(cls, name)
    assert int(member) == value
    assert repr(member) == f"{cls.__name__}.{name}"


@pytest.mark.parametrize("cls, name, value", MEMBERS, ids=MEMBER_IDS)
def test_member_equality_within_class(cls, name, value):
    member = getattr(cls, name)
    for other_value, other_name in enumerate(ENUMS[cls]):
        other = getattr(cls, other_name)
        assert (member == other) is (value == other_value)
        assert (member != other) is (value != other_value)


@pytest.mark.parametrize("cls, name, value", MEMBERS, ids=MEMBER_IDS)
def test_member_equality_with_index_convertibles(cls, name, value):
    member = getattr(cls, name)
    assert member == value
    assert not member != value
    assert member != value + 1
    assert not member == value + 1
    assert member == Idx(value)
    assert member != Idx(value + 1)


@pytest.mark.parametrize("cls, name, value", MEMBERS, ids=MEMBER_IDS)
def test_member_not_equal_to_non_index_objects(cls, name, value):
    member = getattr(cls, name)
    for other in (float(value), str(value), name, None, (value,)):
        assert not member == other
        assert member != other
        assert member.__eq__(other) is NotImplemented


@pytest.mark.parametrize("cls, name, value", MEMBERS, ids=MEMBER_IDS)
def test_member_ordering_not_supported(cls, name, value):
    member = getattr(cls, name)
    for op in ORDERINGS:
        for other in (member, value):
            with pytest.raises(TypeError):
                op(member, other)
    assert member.__lt__(member) is NotImplemented


@pytest.mark.parametrize("cls, name, value", MEMBERS, ids=MEMBER_IDS)
def test_member_unhashable(cls, name, value):
    member = getattr(cls, name)
    with pytest.raises(TypeError):
        hash(member)
    with pytest.raises(TypeError):
        {member}
    with pytest.raises(TypeError):
        {member: 1}


def test_font_family_monospaced():
    assert FontFamily.MONOSPACED == 2
    assert int(FontFamily.MONOSPACED) == 2
    assert repr(FontFamily.MONOSPACED) == "FontFamily.MONOSPACED"


@pytest.mark.parametrize("member, other, equal", [
    (FontFamily.SANS_SERIF, True, True),
    (FontFamily.SERIF, False, True),
    (FontFamily.SERIF, True, False),
    (FontFamily.MONOSPACED, True, False),
])
def test_member_compares_with_bool_as_int(member, other, equal):
    assert (member == other) is equal
    assert (member != other) is (not equal)


@pytest.mark.parametrize("a, b", [
    (VerticalAlignment.CENTER, HorizontalAlignment.CENTER),
    (VerticalAlignment.JUSTIFY, HorizontalAlignment.JUSTIFY),
    (HorizontalAlignment.LEFT, FontFamily.SERIF),
    (FontFamily.MONOSPACED, VerticalAlignment.BOTTOM),
    (CellDerivedProviderKind.VAL, ContextDerivedProviderKind.VAL),
    (ItemDerivationDirective.ATTR, CellDerivedProviderKind.VAL),
    (OperationType.AVP, VerticalAlignment.JUSTIFY),
    (TraversalOrder.ROW_MAJOR, CellDerivedProviderKind.UNRESTRICTED),
])
def test_members_of_different_classes_never_equal(a, b):
    assert int(a) == int(b)
    assert not a == b
    assert a != b
    assert not b == a
    with pytest.raises(TypeError):
        a < b


# --------------------------------------------------------------- GridPosition

class TestGridPosition:
    def test_fields_and_repr(self):
        p = GridPosition(1, 2)
        assert (p.row, p.col) == (1, 2)
        assert repr(p) == "GridPosition(row=1, col=2)"

    def test_keyword_arguments(self):
        assert GridPosition(col=5, row=4) == GridPosition(4, 5)

    @pytest.mark.parametrize("other, equal", [
        (GridPosition(1, 2), True),
        (GridPosition(2, 1), False),
        (GridPosition(1, 3), False),
        (GridPosition(0, 2), False),
    ])
    def test_equality_by_fields(self, other, equal):
        p = GridPosition(1, 2)
        assert (p == other) is equal
        assert (p != other) is (not equal)

    @pytest.mark.parametrize("attr", ["row", "col"])
    def test_fields_read_only(self, attr):
        p = GridPosition(1, 2)
        with pytest.raises(AttributeError):
            setattr(p, attr, 7)

    @pytest.mark.parametrize("kwargs, param", [
        ({"row": -1, "col": 0}, "row"),
        ({"row": 0, "col": -1}, "col"),
        ({"row": 2**64, "col": 0}, "row"),
        ({"row": 0, "col": 2**64}, "col"),
    ])
    def test_out_of_range_raises_overflow(self, kwargs, param):
        with pytest.raises(OverflowError, match=param):
            GridPosition(**kwargs)

    @pytest.mark.parametrize("kwargs, param", [
        ({"row": 1.0, "col": 0}, "row"),
        ({"row": 0, "col": "1"}, "col"),
        ({"row": None, "col": 0}, "row"),
    ])
    def test_non_int_raises_type_error(self, kwargs, param):
        with pytest.raises(TypeError, match=param):
            GridPosition(**kwargs)


# ---------------------------------------------------------------- BoundingBox

@pytest.fixture
def table():
    return TableSyntax(3, 4)


class TestBoundingBox:
    def test_has_no_constructor(self):
        with pytest.raises(TypeError):
            BoundingBox()

    def test_fields_spans_repr(self, table):
        box = table.cell(2, 3).bbox
        assert type(box) is BoundingBox
        assert (box.top_row, box.left_col, box.bottom_row, box.right_col) == (2, 3, 2, 3)
        assert box.row_span() == 1
        assert box.col_span() == 1
        assert repr(box) == "BoundingBox((2, 3)..(2, 3))"

    def test_equality_by_fields(self, table):
        other_table = TableSyntax(3, 4)
        box = table.cell(1, 2).bbox
        assert box == other_table.cell(1, 2).bbox
        assert not box != other_table.cell(1, 2).bbox
        for r, c in [(1, 3), (2, 2), (0, 0)]:
            assert box != table.cell(r, c).bbox
            assert not box == table.cell(r, c).bbox

    @pytest.mark.parametrize("attr", ["top_row", "left_col", "bottom_row", "right_col"])
    def test_fields_read_only(self, table, attr):
        box = table.cell(0, 0).bbox
        with pytest.raises(AttributeError):
            setattr(box, attr, 1)


# ------------------------------------------------------------------ CellColor

class TestCellColor:
    def test_fields_and_repr(self):
        c = CellColor(1, 2, 3)
        assert (c.r, c.g, c.b) == (1, 2, 3)
        assert repr(c) == "CellColor(1, 2, 3)"

    def test_keyword_arguments(self):
        assert CellColor(b=3, g=2, r=1) == CellColor(1, 2, 3)

    @pytest.mark.parametrize("name, rgb", [("BLACK", (0, 0, 0)), ("WHITE", (255, 255, 255))])
    def test_class_constants(self, name, rgb):
        c = getattr(CellColor, name)
        assert type(c) is CellColor
        assert c == CellColor(*rgb)
        assert (c.r, c.g, c.b) == rgb
        assert repr(c) == "CellColor({}, {}, {})".format(*rgb)

    @pytest.mark.parametrize("other, equal", [
        (CellColor(10, 20, 30), True),
        (CellColor(11, 20, 30), False),
        (CellColor(10, 21, 30), False),
        (CellColor(10, 20, 31), False),
        (CellColor(30, 20, 10), False),
    ])
    def test_equality_by_fields(self, other, equal):
        c = CellColor(10, 20, 30)
        assert (c == other) is equal
        assert (c != other) is (not equal)

    @pytest.mark.parametrize("param, index", [("r", 0), ("g", 1), ("b", 2)])
    @pytest.mark.parametrize("bad", [-1, 256, 2**64])
    def test_channel_outside_byte_range_raises_overflow(self, param, index, bad):
        args = [0, 0, 0]
        args[index] = bad
        with pytest.raises(OverflowError, match=f"'{param}'"):
            CellColor(*args)

    @pytest.mark.parametrize("index", [0, 1, 2])
    def test_channel_range_limits_accepted(self, index):
        args = [0, 0, 0]
        args[index] = 255
        c = CellColor(*args)
        assert (c.r, c.g, c.b) == tuple(args)

    @pytest.mark.parametrize("param, index", [("r", 0), ("g", 1), ("b", 2)])
    @pytest.mark.parametrize("bad", [1.0, "1", None])
    def test_non_int_channel_raises_type_error(self, param, index, bad):
        args = [0, 0, 0]
        args[index] = bad
        with pytest.raises(TypeError, match=f"'{param}'"):
            CellColor(*args)

    @pytest.mark.parametrize("attr", ["r", "g", "b"])
    def test_fields_read_only(self, attr):
        with pytest.raises(AttributeError):
            setattr(CellColor(1, 2, 3), attr, 9)


# ------------------------------------------------- shared value-class rules

def _values():
    t = TableSyntax(2, 2)
    return [
        (GridPosition(1, 1), GridPosition(1, 1), (1, 1)),
        (t.cell(1, 1).bbox, TableSyntax(2, 2).cell(1, 1).bbox, (1, 1, 1, 1)),
        (CellColor(1, 1, 1), CellColor(1, 1, 1), (1, 1, 1)),
    ]


VALUE_IDS = ["GridPosition", "BoundingBox", "CellColor"]


@pytest.mark.parametrize("value, same, as_tuple", _values(), ids=VALUE_IDS)
def test_value_not_equal_to_other_types(value, same, as_tuple):
    others = [as_tuple, list(as_tuple), 1, None, "x"]
    # an equal-looking value of another value class
    others += [v for v, _, _ in _values() if type(v) is not type(value)]
    for other in others:
        assert not value == other
        assert value != other
        assert value.__eq__(other) is NotImplemented


@pytest.mark.parametrize("value, same, as_tuple", _values(), ids=VALUE_IDS)
def test_value_ordering_not_supported(value, same, as_tuple):
    for op in ORDERINGS:
        with pytest.raises(TypeError):
            op(value, same)
    assert value.__lt__(same) is NotImplemented


@pytest.mark.parametrize("value, same, as_tuple", _values(), ids=VALUE_IDS)
def test_value_unhashable(value, same, as_tuple):
    assert value == same and value is not same
    with pytest.raises(TypeError):
        hash(value)
    with pytest.raises(TypeError):
        {value}
