"""TableSyntax and its handles: building, lookups, cell properties,
partitions (subtables and subrows) and handle behaviour."""

import gc
import re

import pytest

from pyvorlan import _core
from pyvorlan import (
    BoundingBox, Cell, CellColor, FontFamily, GridPosition, HorizontalAlignment,
    Row, Subrow, Subtable, TableSyntax, VerticalAlignment,
)

# Style properties with a setter: (name, initial value, a different value).
STYLE_PROPS = [
    ("font_family", FontFamily.SERIF, FontFamily.MONOSPACED),
    ("font_bold", False, True),
    ("font_italic", False, True),
    ("font_strikeout", False, True),
    ("font_underline", False, True),
    ("horz_align", HorizontalAlignment.LEFT, HorizontalAlignment.RIGHT),
    ("vert_align", VerticalAlignment.TOP, VerticalAlignment.BOTTOM),
    ("left_border", False, True),
    ("top_border", False, True),
    ("right_border", False, True),
    ("bottom_border", False, True),
    ("bg_color", CellColor.WHITE, CellColor(1, 2, 3)),
    ("fg_color", CellColor.BLACK, CellColor(4, 5, 6)),
    ("rotation", 0.0, 45.5),
]
STYLE_IDS = [p[0] for p in STYLE_PROPS]
BOOL_PROPS = [name for name, initial, _ in STYLE_PROPS if initial is False]
SETTABLE = ["text"] + STYLE_IDS
READ_ONLY = ["row", "col", "pos", "bbox", "merged", "text_blank",
             "text_multiline", "text_indent", "parent_row", "subtable", "subrow"]


def subtable_ranges(t):
    return [(s.row_start, s.row_end) for s in t.subtables()]


def subrow_ranges(t, row):
    return [(s.col_start, s.col_end) for s in t.row(row).subrows()]


def positions(cells):
    return [(c.row, c.col) for c in cells]


def assert_default_cell(cell):
    """A cell that never got a style reads the initial style values."""
    for name, initial, _ in STYLE_PROPS:
        assert getattr(cell, name) == initial, name
    assert cell.merged is False
    assert cell.bbox == own_box(cell.row, cell.col)


def own_box(row, col):
    # BoundingBox has no constructor: take the box of a fresh cell.
    return TableSyntax(row + 1, col + 1).cell(row, col).bbox


def runtime_error(fn, *args, **kwargs):
    with pytest.raises(RuntimeError) as info:
        fn(*args, **kwargs)
    assert type(info.value) is RuntimeError
    return info.value.args


@pytest.fixture
def t34():
    return TableSyntax(3, 4)


@pytest.fixture
def t54():
    return TableSyntax(5, 4)


# ----------------------------------------------------------------- constructor

class TestConstructor:
    def test_sizes_repr_and_partitions(self):
        t = TableSyntax(3, 4)
        assert (t.num_rows, t.num_cols) == (3, 4)
        assert repr(t) == "TableSyntax(3x4)"
        assert subtable_ranges(t) == [(0, 2)]
        assert [subrow_ranges(t, r) for r in range(3)] == [[(0, 3)]] * 3

    def test_keyword_arguments(self):
        t = TableSyntax(num_cols=2, num_rows=1)
        assert (t.num_rows, t.num_cols) == (1, 2)

    def test_empty_cell_defaults(self):
        c = TableSyntax(2, 3).cell(1, 2)
        assert c.text == ""
        assert c.text_blank is True
        assert c.text_multiline is False
        assert c.text_indent == 0
        assert c.font_family == FontFamily.SERIF
        assert c.bg_color == CellColor.WHITE
        assert c.fg_color == CellColor.BLACK
        assert c.rotation == 0.0
        assert c.merged is False
        assert repr(c.bbox) == "BoundingBox((1, 2)..(1, 2))"
        assert_default_cell(c)

    @pytest.mark.parametrize("rows, cols, message", [
        (0, 3, "numRows must be positive: 0"),
        (0, 0, "numRows must be positive: 0"),
        (3, 0, "numCols must be positive: 0"),
    ])
    def test_zero_size(self, rows, cols, message):
        assert runtime_error(TableSyntax, rows, cols) == (message,)

    @pytest.mark.parametrize("args, param", [((-1, 2), "num_rows"), ((2, -1), "num_cols"),
                                             ((2**64, 2), "num_rows")])
    def test_out_of_range_size_raises_overflow(self, args, param):
        with pytest.raises(OverflowError, match=param):
            TableSyntax(*args)

    @pytest.mark.parametrize("args, param", [((2.0, 2), "num_rows"), ((2, "2"), "num_cols"),
                                             ((None, 2), "num_rows")])
    def test_non_int_size_raises_type_error(self, args, param):
        with pytest.raises(TypeError, match=param):
            TableSyntax(*args)

    @pytest.mark.parametrize("attr", ["num_rows", "num_cols"])
    def test_sizes_read_only(self, t34, attr):
        with pytest.raises(AttributeError):
            setattr(t34, attr, 9)


# ------------------------------------------------------------------- from_rows

class TestFromRows:
    def test_pads_short_rows_to_widest(self):
        t = TableSyntax.from_rows([["a"], ["b", "c", "d"]])
        assert (t.num_rows, t.num_cols) == (2, 3)
        assert [c.text for c in t.all_cells()] == ["a", "", "", "b", "c", "d"]
        for col in (1, 2):
            assert t.cell(0, col).text_blank is True
            assert_default_cell(t.cell(0, col))

    def test_partitions(self):
        t = TableSyntax.from_rows([["a", "b"], ["c"], ["d"]])
        assert subtable_ranges(t) == [(0, 2)]
        assert [subrow_ranges(t, r) for r in range(3)] == [[(0, 1)]] * 3

    def test_explicit_num_cols_pads(self):
        t = TableSyntax.from_rows([["a"]], num_cols=3)
        assert (t.num_rows, t.num_cols) == (1, 3)
        assert [c.text for c in t.all_cells()] == ["a", "", ""]
        assert subrow_ranges(t, 0) == [(0, 2)]

    def test_empty_row_with_num_cols(self):
        t = TableSyntax.from_rows([[]], num_cols=2)
        assert (t.num_rows, t.num_cols) == (1, 2)
        assert [(c.text, c.text_blank) for c in t.all_cells()] == [("", True), ("", True)]

    def test_accepts_any_sequences(self):
        t = TableSyntax.from_rows((("a", "b"), ["c"]))
        assert [c.text for c in t.all_cells()] == ["a", "b", "c", ""]

    def test_texts_get_derived_flags(self):
        t = TableSyntax.from_rows([["  x\ny", " "]])
        c0, c1 = t.all_cells()
        assert (c0.text_blank, c0.text_multiline, c0.text_indent) == (False, True, 2)
        assert (c1.text_blank, c1.text_multiline, c1.text_indent) == (True, False, 1)

    def test_cells_carry_no_style(self):
        t = TableSyntax.from_rows([["a", "b"], ["c", "d"]])
        for c in t.all_cells():
            assert_default_cell(c)

    @pytest.mark.parametrize("rows, num_cols, message", [
        ([["a", "b"]], 1, "a row has 2 fields, numCols is 1"),
        ([["a"], ["a", "b", "c"], ["a", "b"]], 2, "a row has 3 fields, numCols is 2"),
        ([["a"]], 0, "a row has 1 fields, numCols is 0"),
        ([], None, "numRows must be positive: 0"),
        ([], 0, "numRows must be positive: 0"),
        ([], 3, "numRows must be positive: 0"),
        ([[]], None, "numCols must be positive: 0"),
        ([[], []], 0, "numCols must be positive: 0"),
    ])
    def test_failures(self, rows, num_cols, message):
        assert runtime_error(TableSyntax.from_rows, rows, num_cols=num_cols) == (message,)

    @pytest.mark.parametrize("rows", ["ab", ["ab"], [["a"], "bc"], ""])
    def test_refuses_bare_str(self, rows):
        with pytest.raises(TypeError, match="Can't extract `str` to `Vec`") as info:
            TableSyntax.from_rows(rows)
        assert "rows" in str(info.value)

    @pytest.mark.parametrize("rows", [[[1]], [["a", None]], [None], 5])
    def test_non_text_raises_type_error(self, rows):
        with pytest.raises(TypeError, match="rows"):
            TableSyntax.from_rows(rows)

    def test_num_cols_is_keyword_only(self):
        with pytest.raises(TypeError):
            TableSyntax.from_rows([["a"]], 2)

    def test_negative_num_cols_raises_overflow(self):
        with pytest.raises(OverflowError, match="num_cols"):
            TableSyntax.from_rows([["a"]], num_cols=-1)

    def test_non_int_num_cols_raises_type_error(self):
        with pytest.raises(TypeError, match="num_cols"):
            TableSyntax.from_rows([["a"]], num_cols="2")


# ------------------------------------------------------------- table lookups

class TestLookups:
    @pytest.mark.parametrize("method", ["cell", "get_cell"])
    def test_cell_handle(self, t34, method):
        c = getattr(t34, method)(2, 3)
        assert type(c) is Cell
        assert (c.row, c.col) == (2, 3)
        assert c.pos == GridPosition(2, 3)

    @pytest.mark.parametrize("method", ["cell", "get_cell"])
    @pytest.mark.parametrize("row, col, message", [
        (3, 0, "row: 3"),
        (9, 0, "row: 9"),
        (0, 4, "col: 4"),
        (2, 17, "col: 17"),
        (9, 9, "row: 9"),
    ])
    def test_cell_out_of_range(self, t34, method, row, col, message):
        assert runtime_error(getattr(t34, method), row, col) == (message,)

    @pytest.mark.parametrize("method", ["cell", "get_cell"])
    @pytest.mark.parametrize("args, param", [((-1, 0), "row"), ((0, -1), "col")])
    def test_cell_negative_raises_overflow(self, t34, method, args, param):
        with pytest.raises(OverflowError, match=param):
            getattr(t34, method)(*args)

    @pytest.mark.parametrize("method", ["cell", "get_cell"])
    @pytest.mark.parametrize("args, param", [((0.0, 0), "row"), ((0, "1"), "col")])
    def test_cell_non_int_raises_type_error(self, t34, method, args, param):
        with pytest.raises(TypeError, match=param):
            getattr(t34, method)(*args)

    def test_cell_keyword_arguments(self, t34):
        assert t34.get_cell(col=1, row=2).pos == GridPosition(2, 1)

    def test_row_handle(self, t34):
        r = t34.row(2)
        assert type(r) is Row
        assert r.index == 2

    @pytest.mark.parametrize("index", [3, 9])
    def test_row_out_of_range_raises_index_error(self, t34, index):
        with pytest.raises(IndexError) as info:
            t34.row(index)
        assert info.value.args == (f"row: {index}",)

    def test_row_negative_raises_overflow(self, t34):
        with pytest.raises(OverflowError, match="index"):
            t34.row(-1)

    def test_rows(self, t34):
        rows = t34.rows()
        assert type(rows) is list
        assert all(type(r) is Row for r in rows)
        assert [r.index for r in rows] == [0, 1, 2]

    def test_all_cells_row_by_row(self):
        t = TableSyntax.from_rows([["a", "b", "c"], ["d", "e", "f"]])
        cells = t.all_cells()
        assert type(cells) is list
        assert positions(cells) == [(0, 0), (0, 1), (0, 2), (1, 0), (1, 1), (1, 2)]
        assert [c.text for c in cells] == list("abcdef")

    def test_subtables_list(self, t54):
        subs = t54.subtables()
        assert type(subs) is list
        assert [type(s) for s in subs] == [Subtable]


# ---------------------------------------------------------------- cell texts

class TestCellText:
    @pytest.mark.parametrize("text, blank, multiline, indent", [
        ("", True, False, 0),
        ("x", False, False, 0),
        ("  ", True, False, 2),
        ("  \tx", False, False, 2),
        ("\t  x", False, False, 0),
        ("\u00a0 x", False, False, 0),
        (" \u00a0x", False, False, 1),
        ("   x  y", False, False, 3),
        ("\r", True, False, 0),
        ("a\r\nb", False, True, 0),
        ("\n", True, True, 0),
        (" a\nb", False, True, 1),
        ("\u2028", True, False, 0),
        ("\u0085\u2028 ", True, False, 0),
        ("\u001c", True, False, 0),
        ("\u3000", True, False, 0),
        ("\u00a0", False, False, 0),
        ("\u2007", False, False, 0),
        ("\u202f", False, False, 0),
        ("\u200b", False, False, 0),
        (" x", False, False, 1),
        ("ä\u00e9", False, False, 0),
    ])
    def test_derived_flags(self, t34, text, blank, multiline, indent):
        c = t34.cell(1, 1)
        c.text = text
        assert c.text == text
        assert (c.text_blank, c.text_multiline, c.text_indent) == (blank, multiline, indent)

    @pytest.mark.parametrize("ch", [
        "\t", "\n", "\u000b", "\u000c", "\r", "\u001c", "\u001d", "\u001e", "\u001f",
        " ", "\u0085", "\u1680", "\u2000", "\u2003", "\u2006", "\u2008", "\u2009",
        "\u200a", "\u2028", "\u2029", "\u205f", "\u3000",
    ])
    def test_blank_characters(self, t34, ch):
        c = t34.cell(0, 0)
        c.text = ch * 2
        assert c.text_blank is True
        c.text = ch + "x"
        assert c.text_blank is False

    @pytest.mark.parametrize("ch", ["\u00a0", "\u2007", "\u202f", "\u200b", "\u0008",
                                    "\u000e", "\u001b", "\u0084", "\u0086", "\u1681",
                                    "\u2027", "\u202a", "\u205e", "\u3001", "x"])
    def test_non_blank_characters(self, t34, ch):
        c = t34.cell(0, 0)
        c.text = ch
        assert c.text_blank is False

    def test_flags_recomputed_on_every_set(self, t34):
        c = t34.cell(0, 0)
        c.text = "a\nb"
        assert (c.text_blank, c.text_multiline, c.text_indent) == (False, True, 0)
        c.set_text("   ")
        assert (c.text_blank, c.text_multiline, c.text_indent) == (True, False, 3)
        c.text = "  y"
        assert (c.text_blank, c.text_multiline, c.text_indent) == (False, False, 2)
        c.set_text("")
        assert (c.text_blank, c.text_multiline, c.text_indent) == (True, False, 0)

    def test_set_text_returns_none(self, t34):
        assert t34.cell(0, 0).set_text("v") is None
        assert t34.cell(0, 0).text == "v"

    def test_set_text_keyword(self, t34):
        t34.cell(0, 0).set_text(text="kw")
        assert t34.cell(0, 0).text == "kw"

    @pytest.mark.parametrize("bad", [1, None, b"x", ["x"]])
    def test_non_str_text_raises_type_error(self, t34, bad):
        c = t34.cell(0, 0)
        with pytest.raises(TypeError, match="text"):
            c.text = bad
        with pytest.raises(TypeError, match="text"):
            c.set_text(bad)
        assert c.text == ""

    def test_text_does_not_touch_style(self, t34):
        c = t34.cell(1, 1)
        c.font_italic = True
        c.text = "z"
        assert c.font_italic is True
        c.text = "w"
        assert c.font_italic is True
        assert_default_cell(t34.cell(1, 2))


# ---------------------------------------------------------------- cell style

class TestCellStyle:
    @pytest.mark.parametrize("name, initial, value", STYLE_PROPS, ids=STYLE_IDS)
    def test_set_and_read_back(self, t34, name, initial, value):
        c = t34.cell(1, 2)
        setattr(c, name, value)
        got = getattr(c, name)
        assert got == value
        assert type(got) is type(value)
        setattr(c, name, initial)
        assert getattr(c, name) == initial

    @pytest.mark.parametrize("name, initial, value", STYLE_PROPS, ids=STYLE_IDS)
    def test_first_setter_creates_style_with_initial_values(self, t34, name, initial, value):
        c = t34.cell(1, 2)
        setattr(c, name, value)
        for other, other_initial, _ in STYLE_PROPS:
            if other != name:
                assert getattr(c, other) == other_initial, other
        assert c.bbox == own_box(1, 2)
        assert c.merged is False
        for cell in t34.all_cells():
            if (cell.row, cell.col) != (1, 2):
                assert_default_cell(cell)

    def test_font_bold_on_unstyled_cell(self, t34):
        c = t34.cell(2, 3)
        c.font_bold = True
        assert c.bg_color == CellColor.WHITE
        assert repr(c.bbox) == "BoundingBox((2, 3)..(2, 3))"
        assert t34.cell(2, 2).font_bold is False
        assert t34.cell(0, 0).font_bold is False

    def test_fields_kept_independently(self, t34):
        c = t34.cell(0, 1)
        for name, _, value in STYLE_PROPS:
            setattr(c, name, value)
        for name, _, value in STYLE_PROPS:
            assert getattr(c, name) == value, name

    @pytest.mark.parametrize("value, expected", [(3, 3.0), (True, 1.0), (-0.25, -0.25),
                                                 (2**70, float(2**70))])
    def test_rotation_accepts_float_convertibles(self, t34, value, expected):
        c = t34.cell(0, 0)
        c.rotation = value
        assert type(c.rotation) is float
        assert c.rotation == expected

    def test_rotation_accepts_object_with_float(self, t34):
        class F:
            def __float__(self):
                return 1.5
        c = t34.cell(0, 0)
        c.rotation = F()
        assert c.rotation == 1.5

    @pytest.mark.parametrize("name", BOOL_PROPS)
    @pytest.mark.parametrize("bad", [1, 0, None, "True", 1.0])
    def test_bool_setters_accept_only_bool(self, t34, name, bad):
        c = t34.cell(0, 0)
        with pytest.raises(TypeError, match="'v'"):
            setattr(c, name, bad)
        assert getattr(c, name) is False

    @pytest.mark.parametrize("name, bad", [
        ("font_family", 2),
        ("font_family", HorizontalAlignment.RIGHT),
        ("font_family", "MONOSPACED"),
        ("horz_align", 1),
        ("horz_align", VerticalAlignment.CENTER),
        ("vert_align", 2),
        ("vert_align", HorizontalAlignment.CENTER),
        ("vert_align", None),
        ("bg_color", (1, 2, 3)),
        ("bg_color", None),
        ("fg_color", [0, 0, 0]),
        ("fg_color", GridPosition(0, 0)),
        ("rotation", "1.0"),
        ("rotation", None),
    ])
    def test_wrong_value_type_raises_type_error_naming_v(self, t34, name, bad):
        c = t34.cell(0, 0)
        before = getattr(c, name)
        with pytest.raises(TypeError, match="'v'"):
            setattr(c, name, bad)
        assert getattr(c, name) == before

    @pytest.mark.parametrize("name", SETTABLE)
    def test_delete_property_raises(self, t34, name):
        with pytest.raises(AttributeError) as info:
            delattr(t34.cell(0, 0), name)
        assert str(info.value) == "can't delete attribute"

    @pytest.mark.parametrize("name", READ_ONLY)
    def test_read_only_properties(self, t34, name):
        c = t34.cell(0, 0)
        with pytest.raises(AttributeError):
            setattr(c, name, getattr(c, name))

    @pytest.mark.parametrize("name", ["pos", "bbox", "bg_color", "fg_color"])
    def test_value_getters_build_new_objects(self, t34, name):
        c = t34.cell(1, 1)
        a, b = getattr(c, name), getattr(c, name)
        assert a == b and a is not b

    def test_color_setter_copies_value(self, t34):
        color = CellColor(9, 8, 7)
        c = t34.cell(0, 0)
        c.bg_color = color
        got = c.bg_color
        assert got == color and got is not color

    def test_enum_getters_return_equal_members(self, t34):
        c = t34.cell(0, 0)
        c.horz_align = HorizontalAlignment.JUSTIFY
        c.vert_align = VerticalAlignment.CENTER
        assert type(c.horz_align) is HorizontalAlignment
        assert c.horz_align == HorizontalAlignment.JUSTIFY
        assert repr(c.horz_align) == "HorizontalAlignment.JUSTIFY"
        assert type(c.vert_align) is VerticalAlignment
        assert c.vert_align == VerticalAlignment.CENTER
        assert c.vert_align != HorizontalAlignment.CENTER


# ----------------------------------------------------------- cell handle data

class TestCellHandle:
    def test_repr(self):
        t = TableSyntax.from_rows([["x", "ab"]])
        assert repr(t.cell(0, 1)) == 'Cell[pos=GridPosition(row=0, col=1), text="ab"]'

    @pytest.mark.parametrize("text", ['a"b', "line1\nline2", "tab\there", "\\n", ""])
    def test_repr_inserts_text_unescaped(self, t34, text):
        c = t34.cell(2, 0)
        c.text = text
        assert repr(c) == f'Cell[pos=GridPosition(row=2, col=0), text="{text}"]'

    def test_pos_and_parent_row(self, t34):
        c = t34.cell(2, 1)
        assert type(c.pos) is GridPosition
        assert repr(c.pos) == "GridPosition(row=2, col=1)"
        assert type(c.bbox) is BoundingBox
        r = c.parent_row
        assert type(r) is Row
        assert r.index == 2
        assert c.parent_row is not r

    def test_text_written_through_one_handle_seen_by_all(self, t34):
        c1 = t34.cell(0, 0)
        t34.cell(0, 0).set_text("x")
        assert c1.text == "x"
        assert t34.all_cells()[0].text == "x"
        assert t34.row(0).subrows()[0].cells()[0].text == "x"
        t34.all_cells()[0].text = "y"
        assert c1.text == "y"
        assert c1.text_blank is False

    def test_style_written_through_one_handle_seen_by_all(self, t34):
        c1 = t34.cell(1, 3)
        t34.get_cell(1, 3).font_underline = True
        t34.cell(1, 3).bg_color = CellColor(5, 5, 5)
        assert c1.font_underline is True
        assert c1.bg_color == CellColor(5, 5, 5)
        assert t34.all_cells()[7].font_underline is True

    def test_subtable_and_subrow_of_default_table(self, t34):
        c = t34.cell(1, 2)
        st = c.subtable
        assert type(st) is Subtable
        assert (st.row_start, st.row_end) == (0, 2)
        sr = c.subrow
        assert type(sr) is Subrow
        assert (sr.col_start, sr.col_end) == (0, 3)

    def test_subtable_is_first_containing(self, t54):
        t54.define_subtables(0, 2)
        assert [(c.subtable.row_start, c.subtable.row_end)
                for c in (t54.cell(r, 0) for r in range(5))] == \
            [(0, 1), (0, 1), (2, 4), (2, 4), (2, 4)]
        assert (t54.row(3).subtable.row_start, t54.row(3).subtable.row_end) == (2, 4)

    def test_subrow_first_containing_or_none(self, t54):
        t54.define_subrow(0, 2, 3)
        assert t54.cell(0, 0).subrow is None
        assert t54.cell(0, 1).subrow is None
        t54.define_subrow(0, 1, 2)
        assert (t54.cell(0, 1).subrow.col_start, t54.cell(0, 1).subrow.col_end) == (1, 2)
        # column 2 lies in both: the first in list order wins
        assert (t54.cell(0, 2).subrow.col_start, t54.cell(0, 2).subrow.col_end) == (2, 3)
        assert t54.cell(0, 0).subrow is None


# ------------------------------------------------------- row, subrow, subtable

class TestPartitionHandles:
    def test_row_subrows_and_subtable(self, t34):
        r = t34.row(1)
        subs = r.subrows()
        assert type(subs) is list
        assert [type(s) for s in subs] == [Subrow]
        st = r.subtable
        assert type(st) is Subtable
        assert (st.row_start, st.row_end) == (0, 2)

    def test_subrow_cells(self, t34):
        t34.define_subrow(1, 1, 2)
        t34.define_subrow(1, 3, 3)
        first, second = t34.row(1).subrows()
        assert positions(first.cells()) == [(1, 1), (1, 2)]
        assert positions(second.cells()) == [(1, 3)]
        assert all(type(c) is Cell for c in first.cells())

    def test_subtable_rows(self, t54):
        t54.define_subtables(0, 3)
        first, second = t54.subtables()
        assert [r.index for r in first.rows()] == [0, 1, 2]
        assert [r.index for r in second.rows()] == [3, 4]
        assert all(type(r) is Row for r in second.rows())

    @pytest.mark.parametrize("get, attrs", [
        (lambda t: t.row(0), ["index", "subtable"]),
        (lambda t: t.row(0).subrows()[0], ["col_start", "col_end"]),
        (lambda t: t.subtables()[0], ["row_start", "row_end"]),
    ], ids=["Row", "Subrow", "Subtable"])
    def test_getters_read_only(self, t34, get, attrs):
        h = get(t34)
        for a in attrs:
            with pytest.raises(AttributeError):
                setattr(h, a, 1)

    def test_subtable_handle_reads_entry_at_its_position(self, t54):
        t54.define_subtables(0, 2)
        s1 = t54.subtables()[1]
        assert (s1.row_start, s1.row_end) == (2, 4)
        t54.define_subtables(0, 1, 3)
        assert (s1.row_start, s1.row_end) == (1, 2)
        assert [r.index for r in s1.rows()] == [1, 2]

    def test_subrow_handle_reads_entry_at_its_position(self, t34):
        sr = t34.row(0).subrows()[0]
        assert (sr.col_start, sr.col_end) == (0, 3)
        t34.define_subrow(0, 1, 2)
        assert (sr.col_start, sr.col_end) == (1, 2)
        assert positions(sr.cells()) == [(0, 1), (0, 2)]

    @pytest.mark.parametrize("read", [
        lambda s: s.row_start, lambda s: s.row_end, lambda s: s.rows(),
    ], ids=["row_start", "row_end", "rows"])
    def test_dangling_subtable_handle_raises(self, t54, read):
        t54.define_subtables(0, 2, 4)
        s2 = t54.subtables()[2]
        t54.define_subtables(0)
        with pytest.raises(IndexError):
            read(s2)
        # the handle is valid again once its position exists
        t54.define_subtables(0, 1, 3)
        assert (s2.row_start, s2.row_end) == (3, 4)

    def test_dangling_subtable_handle_of_cell(self, t54):
        t54.define_subtables(0, 3)
        st = t54.cell(4, 0).subtable
        t54.define_subtables(0)
        with pytest.raises(IndexError):
            st.row_start


# --------------------------------------------------------------- subtables

class TestDefineSubtables:
    @pytest.mark.parametrize("boundaries, message", [
        ((), "At least one boundary is required"),
        ((1,), "First boundary must be 0, got: 1"),
        ((5,), "First boundary must be 0, got: 5"),
        ((1, 0), "First boundary must be 0, got: 1"),
        ((0, 3, 3), "Boundaries must be strictly ascending: 3 >= 3"),
        ((0, 0), "Boundaries must be strictly ascending: 0 >= 0"),
        ((0, 3, 2), "Boundaries must be strictly ascending: 3 >= 2"),
        ((0, 2, 1, 9), "Boundaries must be strictly ascending: 2 >= 1"),
        ((0, 5), "Boundary out of range: 5"),
        ((0, 7, 2), "Boundary out of range: 7"),
        ((0, 2, 9, 3), "Boundary out of range: 9"),
        ((0, 1, 2, 3, 4, 5), "Boundary out of range: 5"),
    ])
    def test_failures_leave_list_unchanged(self, t54, boundaries, message):
        t54.define_subtables(0, 2)
        assert runtime_error(t54.define_subtables, *boundaries) == (message,)
        assert subtable_ranges(t54) == [(0, 1), (2, 4)]

    @pytest.mark.parametrize("boundaries, ranges", [
        ((0,), [(0, 4)]),
        ((0, 2), [(0, 1), (2, 4)]),
        ((0, 4), [(0, 3), (4, 4)]),
        ((0, 1, 2, 3, 4), [(0, 0), (1, 1), (2, 2), (3, 3), (4, 4)]),
    ])
    def test_replaces_list(self, t54, boundaries, ranges):
        t54.define_subtables(0, 1, 2)
        assert t54.define_subtables(*boundaries) is None
        assert subtable_ranges(t54) == ranges

    def test_subrows_unaffected(self, t54):
        t54.define_subrow(1, 1, 2)
        t54.define_subtables(0, 3)
        assert subrow_ranges(t54, 1) == [(1, 2)]
        assert subrow_ranges(t54, 0) == [(0, 3)]

    def test_single_row_table(self):
        t = TableSyntax(1, 1)
        t.define_subtables(0)
        assert subtable_ranges(t) == [(0, 0)]
        assert runtime_error(t.define_subtables, 0, 1) == ("Boundary out of range: 1",)

    def test_negative_boundary_raises_overflow(self, t54):
        with pytest.raises(OverflowError, match="boundaries"):
            t54.define_subtables(0, -1)
        assert subtable_ranges(t54) == [(0, 4)]

    @pytest.mark.parametrize("bad", ["1", 1.0, None])
    def test_non_int_boundary_raises_type_error(self, t54, bad):
        with pytest.raises(TypeError, match="boundaries"):
            t54.define_subtables(0, bad)
        assert subtable_ranges(t54) == [(0, 4)]


# ----------------------------------------------------------------- subrows

class TestDefineSubrow:
    @pytest.mark.parametrize("args, message", [
        ((5, 0, 0), "rowIndex: 5"),
        ((7, 9, 9), "rowIndex: 7"),
        ((0, 4, 4), "colStart: 4"),
        ((0, 4, 2), "colStart: 4"),
        ((0, 3, 2), "colEnd must be in [colStart, numCols-1]: 2"),
        ((0, 2, 4), "colEnd must be in [colStart, numCols-1]: 4"),
        ((4, 0, 4), "colEnd must be in [colStart, numCols-1]: 4"),
    ])
    def test_failures_leave_list_unchanged(self, t54, args, message):
        assert runtime_error(t54.define_subrow, *args) == (message,)
        assert [subrow_ranges(t54, r) for r in range(5)] == [[(0, 3)]] * 5

    def test_first_subrow_replaces_whole_row_then_appends(self, t54):
        assert t54.define_subrow(0, 2, 3) is None
        assert subrow_ranges(t54, 0) == [(2, 3)]
        assert t54.cell(0, 0).subrow is None
        assert t54.cell(0, 1).subrow is None
        t54.define_subrow(0, 0, 1)
        assert subrow_ranges(t54, 0) == [(2, 3), (0, 1)]
        assert [subrow_ranges(t54, r) for r in range(1, 5)] == [[(0, 3)]] * 4

    def test_explicit_whole_row_subrow_is_replaced_by_next(self, t54):
        t54.define_subrow(1, 0, 3)
        assert subrow_ranges(t54, 1) == [(0, 3)]
        t54.define_subrow(1, 1, 2)
        assert subrow_ranges(t54, 1) == [(1, 2)]

    def test_whole_row_subrow_kept_when_list_has_others(self, t54):
        t54.define_subrow(2, 0, 1)
        t54.define_subrow(2, 0, 3)
        t54.define_subrow(2, 1, 2)
        assert subrow_ranges(t54, 2) == [(0, 1), (0, 3), (1, 2)]

    def test_overlaps_and_order_kept(self, t54):
        for cs, ce in [(3, 3), (0, 2), (1, 3), (3, 3)]:
            t54.define_subrow(4, cs, ce)
        assert subrow_ranges(t54, 4) == [(3, 3), (0, 2), (1, 3), (3, 3)]

    def test_single_column_table(self):
        t = TableSyntax(2, 1)
        t.define_subrow(0, 0, 0)
        t.define_subrow(0, 0, 0)
        assert subrow_ranges(t, 0) == [(0, 0)]
        t.define_subrow(1, 0, 0)
        assert subrow_ranges(t, 1) == [(0, 0)]

    def test_subtables_unaffected(self, t54):
        t54.define_subtables(0, 3)
        t54.define_subrow(3, 1, 1)
        assert subtable_ranges(t54) == [(0, 2), (3, 4)]

    def test_keyword_arguments(self, t54):
        t54.define_subrow(col_end=2, col_start=1, row_index=3)
        assert subrow_ranges(t54, 3) == [(1, 2)]

    @pytest.mark.parametrize("args, param", [
        ((-1, 0, 0), "row_index"), ((0, -1, 0), "col_start"), ((0, 0, -1), "col_end"),
    ])
    def test_negative_raises_overflow(self, t54, args, param):
        with pytest.raises(OverflowError, match=param):
            t54.define_subrow(*args)

    @pytest.mark.parametrize("args, param", [
        (("0", 0, 0), "row_index"), ((0, 0.0, 0), "col_start"), ((0, 0, None), "col_end"),
    ])
    def test_non_int_raises_type_error(self, t54, args, param):
        with pytest.raises(TypeError, match=param):
            t54.define_subrow(*args)


# ------------------------------------------------------ identity and lifetime

HANDLE_GETTERS = [
    (lambda t: t.cell(0, 0), Cell),
    (lambda t: t.row(0), Row),
    (lambda t: t.row(0).subrows()[0], Subrow),
    (lambda t: t.subtables()[0], Subtable),
]
HANDLE_IDS = ["Cell", "Row", "Subrow", "Subtable"]


@pytest.mark.parametrize("get, cls", HANDLE_GETTERS, ids=HANDLE_IDS)
def test_handles_compare_and_hash_by_identity(t34, get, cls):
    a, b = get(t34), get(t34)
    assert type(a) is cls
    assert a == a and not a != a
    assert a != b and not a == b
    assert hash(a) == hash(a)
    assert len({a, b, a}) == 2
    with pytest.raises(TypeError):
        a < b


def test_table_compares_and_hashes_by_identity():
    a, b = TableSyntax(1, 1), TableSyntax(1, 1)
    assert a == a and a != b
    assert len({a, b, a}) == 2
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        len(a)
    with pytest.raises(TypeError):
        a[0]


@pytest.mark.parametrize("get, cls", HANDLE_GETTERS[1:], ids=HANDLE_IDS[1:])
def test_partition_handles_have_default_repr(t34, get, cls):
    h = get(t34)
    assert re.fullmatch(rf"<pyvorlan\.{cls.__name__} object at 0x[0-9a-fA-F]+>", repr(h))


def test_cell_keeps_table_alive():
    c = TableSyntax.from_rows([["kept", "b"]]).cell(0, 0)
    gc.collect()
    assert c.text == "kept"
    c.text = "changed"
    assert c.parent_row.subrows()[0].cells()[0].text == "changed"
    assert c.subtable.rows()[0].index == 0


@pytest.mark.parametrize("get, read", [
    (lambda t: t.row(1), lambda h: [c.text for c in h.subrows()[0].cells()]),
    (lambda t: t.row(1).subrows()[0], lambda h: [c.text for c in h.cells()]),
    (lambda t: t.subtables()[0], lambda h: [c.text for c in h.rows()[1].subrows()[0].cells()]),
], ids=["Row", "Subrow", "Subtable"])
def test_partition_handles_keep_table_alive(get, read):
    h = get(TableSyntax.from_rows([["a", "b"], ["c", "d"]]))
    gc.collect()
    assert read(h) == ["c", "d"]


# ------------------------------------------------- short and long cell texts

# Lengths around the size up to which a cell keeps its text inside itself,
# in bytes of UTF-8: ASCII and two-byte characters on both sides.
BOUNDARY_TEXTS = ["", "x" * 15, "x" * 16, "é" * 7, "é" * 8, "  indented\nsecond line", "ü" * 40]


@pytest.mark.parametrize("text", BOUNDARY_TEXTS)
def test_texts_around_inline_size_read_back_exactly(text):
    table = TableSyntax.from_rows([[text, "neighbour"]])
    assert table.cell(0, 0).text == text
    assert table.cell(0, 1).text == "neighbour"
    table.cell(0, 1).text = text
    assert table.cell(0, 1).text == text
    assert table.cell(0, 1).text_indent == len(text) - len(text.lstrip(" "))
    assert table.cell(0, 1).text_multiline == ("\n" in text)


def test_rows_cost_no_allocation_of_their_own(isolated):
    # A row's single whole-row subrow lives inside the row: a table of many
    # one-cell rows costs its cells (24 bytes) and 16 bytes of partition per
    # row, with no heap block per row.
    out = isolated("""
        import pyvorlan

        def resident():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * 4096

        before = resident()
        table = pyvorlan.TableSyntax(4_000_000, 1)
        print((resident() - before) / table.num_rows)
    """)
    assert float(out) <= 44


def test_merge_cells_marks_every_covered_cell_and_nothing_else():
    t = TableSyntax(3, 4)
    _core._merge_cells(t, 0, 1, 1, 2)
    for cell in t.all_cells():
        inside = cell.row <= 1 and 1 <= cell.col <= 2
        assert cell.merged is inside
        box = (cell.bbox.top_row, cell.bbox.left_col, cell.bbox.bottom_row, cell.bbox.right_col)
        assert box == ((0, 1, 1, 2) if inside else (cell.row, cell.col, cell.row, cell.col))


@pytest.mark.parametrize("box, message", [
    ((0, 0, 3, 0), "merged rows must be in [0, numRows-1] and ordered: 0..3"),
    ((2, 0, 1, 0), "merged rows must be in [0, numRows-1] and ordered: 2..1"),
    ((0, 1, 0, 0), "merged columns must be in [0, numCols-1] and ordered: 1..0"),
    ((1, 1, 2, 1), "cell (1, 1) is already in a merged range"),
])
def test_merge_cells_refuses_bad_ranges_and_changes_nothing(box, message):
    t = TableSyntax(3, 2)
    _core._merge_cells(t, 0, 1, 1, 1)
    with pytest.raises(RuntimeError) as raised:
        _core._merge_cells(t, *box)
    assert str(raised.value) == message
    assert [c.merged for c in t.all_cells()] == [False, True, False, True, False, False]
