"""Pickling for the classes that cross process boundaries: tables, patterns,
recordsets and schemas, so that process pools and schedulers can ship them.

The reducers are registered with `copyreg` when `pyvorlan` is imported; the
`restore_*` functions rebuild the objects and are what a pickle refers to,
so they stay importable under these names.

The states are compact: texts and values travel as flat lists of strings
(equal texts once, through the pickle memo), and a table's styles as one
column per style field listing only the cells that differ from a fresh cell.
"""

from __future__ import annotations

import copyreg
from collections.abc import Callable, Iterable, Sequence
from operator import attrgetter
from typing import Any, TypeVar

from ._core import (AtpToOpnSerializer, Cell, CellColor, FontFamily, HorizontalAlignment,
                    OpnCompileError, Recordset, Schema, TablePattern, TableSyntax,
                    VerticalAlignment, _merge_cells, compile as compile_opn)

# A style column: the row-major indices of the cells that differ from a fresh
# cell and, for fields that are not flags, their values (enumerations as
# ints, colours as 0xRRGGBB).
StyleColumn = tuple[list[int], list[Any]]
# (num_cols, rows of texts without trailing empty cells, style columns by
# field name, merged ranges, subtable starts, subrow lists by row index)
TableState = tuple[int, list[list[str]], dict[str, StyleColumn],
                   list[tuple[int, int, int, int]], list[int],
                   dict[int, list[tuple[int, int]]]]

_E = TypeVar("_E", FontFamily, HorizontalAlignment, VerticalAlignment)

FLAG_FIELDS = ("font_bold", "font_italic", "font_strikeout", "font_underline",
               "left_border", "top_border", "right_border", "bottom_border")


def _members(enumeration: type[_E]) -> dict[int, _E]:
    return {int(member): member for member in vars(enumeration).values()
            if isinstance(member, enumeration)}


def _color_code(color: CellColor) -> int:
    return color.r << 16 | color.g << 8 | color.b


def _color(code: int) -> CellColor:
    return CellColor(code >> 16 & 0xFF, code >> 8 & 0xFF, code & 0xFF)


# Style fields that are not flags: how a value is written into the state and
# read back from it.
VALUE_FIELDS: dict[str, tuple[Callable[[Any], Any], Callable[[Any], Any]]] = {
    "font_family": (int, _members(FontFamily).__getitem__),
    "horz_align": (int, _members(HorizontalAlignment).__getitem__),
    "vert_align": (int, _members(VerticalAlignment).__getitem__),
    "bg_color": (_color_code, _color),
    "fg_color": (_color_code, _color),
    "rotation": (float, float),
}
STYLE_FIELDS = FLAG_FIELDS + tuple(VALUE_FIELDS)
_read_style = attrgetter(*STYLE_FIELDS)
_read_text = attrgetter("text")


def _shared(texts: Iterable[str | None], seen: dict[str, str]) -> list[str | None]:
    """The texts with equal ones replaced by one object, so that the pickle
    writes each distinct text once and refers back to it."""
    return [text if text is None else seen.setdefault(text, text) for text in texts]


def _rows_of_texts(cells: Sequence[Cell], num_cols: int) -> list[list[str]]:
    seen: dict[str, str] = {}
    texts = list(map(_read_text, cells))
    texts = list(map(seen.setdefault, texts, texts))
    rows = [texts[start:start + num_cols] for start in range(0, len(texts), num_cols)]
    for row in rows:
        while row and not row[-1]:
            row.pop()
    return rows


def _style_columns(cells: Sequence[Cell]) -> tuple[dict[str, StyleColumn],
                                                  list[tuple[int, int, int, int]]]:
    fresh = _read_style(TableSyntax(1, 1).cell(0, 0))
    columns: dict[str, StyleColumn] = {}
    merged = []
    for index, cell in enumerate(cells):
        style = _read_style(cell)
        if style != fresh:
            for name, value, initial in zip(STYLE_FIELDS, style, fresh):
                if value != initial:
                    indices, values = columns.setdefault(name, ([], []))
                    indices.append(index)
                    if name in VALUE_FIELDS:
                        values.append(VALUE_FIELDS[name][0](value))
        if cell.merged:
            box = cell.bbox
            # Merged ranges never overlap: each is recorded at its top left cell.
            if (box.top_row, box.left_col) == (cell.row, cell.col):
                merged.append((box.top_row, box.left_col, box.bottom_row, box.right_col))
    return columns, merged


def table_state(table: TableSyntax) -> TableState:
    """Everything a table holds that Python can set: texts, styles, merged
    ranges, subtables and subrows."""
    num_cols = table.num_cols
    cells = table.all_cells()
    styles, merged = _style_columns(cells)
    starts = [subtable.row_start for subtable in table.subtables()]
    whole_row = [(0, num_cols - 1)]
    subrows = {}
    for row in table.rows():
        spans = [(subrow.col_start, subrow.col_end) for subrow in row.subrows()]
        if spans != whole_row:
            subrows[row.index] = spans
    return (num_cols, _rows_of_texts(cells, num_cols), styles, merged,
            starts if starts != [0] else [], subrows)


def restore_table(num_cols: int, rows: list[list[str]], styles: dict[str, StyleColumn],
                  merged: list[tuple[int, int, int, int]], subtable_starts: list[int],
                  subrows: dict[int, list[tuple[int, int]]]) -> TableSyntax:
    """Rebuilds a table from the state that `table_state` took."""
    table = TableSyntax.from_rows(rows, num_cols=num_cols)
    cells = table.all_cells()
    for name, (indices, values) in styles.items():
        if name in VALUE_FIELDS:
            read = VALUE_FIELDS[name][1]
            for index, value in zip(indices, values, strict=True):
                setattr(cells[index], name, read(value))
        else:
            for index in indices:
                setattr(cells[index], name, True)
    for top_row, left_col, bottom_row, right_col in merged:
        _merge_cells(table, top_row, left_col, bottom_row, right_col)
    if subtable_starts:
        table.define_subtables(*subtable_starts)
    # Replaying a row's subrows in their order gives the same list: the first
    # one replaces the whole-row subrow, the others are appended.
    for row_index, spans in subrows.items():
        for col_start, col_end in spans:
            table.define_subrow(row_index, col_start, col_end)
    return table


def _reduce_table(table: TableSyntax) -> tuple[Callable[..., TableSyntax], TableState]:
    return restore_table, table_state(table)


CALLABLES_MESSAGE = (
    "TablePattern cannot be pickled: it holds Python callables (custom or external "
    "predicates, extractors or filters, or names bound through Bindings), and its OPN "
    "text carries none of them, so names bound through Bindings cannot come back "
    "either; pickle its OPN text (AtpToOpnSerializer.serialize) and compile it "
    "with the bindings where it is used")


def pattern_text(pattern: TablePattern) -> str:
    """The OPN text of `pattern`, checked to compile back to an equal pattern.

    Raises TypeError when it cannot: the pattern holds Python callables, or
    holds something its OPN text does not carry."""
    try:
        text = AtpToOpnSerializer.serialize(pattern)
    except RuntimeError as error:
        if "no OPN analog" in str(error):
            raise TypeError(f"{CALLABLES_MESSAGE} ({error})") from None
        raise TypeError(f"TablePattern cannot be pickled: {error}") from None
    try:
        copy = compile_opn(text)
    except OpnCompileError as error:
        if "Unbound EXT" in str(error):
            raise TypeError(CALLABLES_MESSAGE) from None
        raise TypeError(f"TablePattern cannot be pickled: its OPN text {text!r} "
                        f"does not compile back ({error})") from None
    if copy != pattern:
        raise TypeError(
            f"TablePattern cannot be pickled: its OPN text {text!r} does not carry all "
            "of it (provider kinds, inherited actions, the attributes and template of "
            "a field split, nested extractor chains are not written)")
    return text


def restore_pattern(text: str) -> TablePattern:
    """Rebuilds a pattern from its OPN text."""
    return compile_opn(text)


def _reduce_pattern(pattern: TablePattern) -> tuple[Callable[[str], TablePattern], tuple[str]]:
    return restore_pattern, (pattern_text(pattern),)


def restore_schema(attributes: list[str]) -> Schema:
    """Rebuilds a schema from its attribute names."""
    return Schema(attributes)


def _reduce_schema(schema: Schema) -> tuple[Callable[[list[str]], Schema], tuple[list[str]]]:
    return restore_schema, (schema.attributes,)


def restore_recordset(attributes: list[str], count: int,
                      values: list[str | None]) -> Recordset:
    """Rebuilds a recordset of `count` records from its attribute names and
    its values, record after record, None for a missing value."""
    width = len(attributes)
    records = [dict(zip(attributes, values[index * width:(index + 1) * width]))
               for index in range(count)]
    return Recordset(Schema(attributes), records)


def _reduce_recordset(recordset: Recordset) -> tuple[Callable[..., Recordset],
                                                    tuple[list[str], int, list[str | None]]]:
    seen: dict[str, str] = {}
    values = [value for record in recordset.records
              for value in _shared(record.values().values(), seen)]
    return restore_recordset, (recordset.schema.attributes, len(recordset), values)


def register() -> None:
    """Makes the four classes picklable (and copyable through `copy`)."""
    copyreg.pickle(TableSyntax, _reduce_table)
    copyreg.pickle(TablePattern, _reduce_pattern)
    copyreg.pickle(Schema, _reduce_schema)
    copyreg.pickle(Recordset, _reduce_recordset)
