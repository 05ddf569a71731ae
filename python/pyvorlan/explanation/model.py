"""What a pattern did to one table, gathered in one object: whether it
matched (and if not, why, as far as can be told), the items of every cell,
the subtables and subrows found, each action with its anchor and the items
its providers supplied, and the outcome of interpreting the match.

`explain` never changes the caller's table: it matches a copy, because a
match rewrites the subtables and subrows of the table it is given.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Literal, Sequence

from .. import _core
from .._core import (AtpMatcher, Bindings, ContextDerivedItem, InterpretableTable, Recordset,
                     TableInterpreter, TablePattern, TableSyntax, compile as compile_opn)

ITEM_TYPES = ("VALUE", "ATTRIBUTE", "AUXILIARY")

Outcome = Literal["matched", "structure", "content", "undetermined"]

REASONS: dict[Outcome, str | None] = {
    "matched": None,
    "structure": "the table's structure does not fit the pattern: no arrangement of "
                 "subtables, rows, subrows and cells matches (the table is left as it was)",
    "content": "the structure matched (subtables and subrows were rewritten), but a cell's "
               "text lacks a delimiter that its content pattern expects",
    "undetermined": "the pattern did not match: either the table's structure does not fit, "
                    "or a cell's text lacks a delimiter that its content pattern expects "
                    "(a table of one row cannot tell these apart)",
}


@dataclass(frozen=True)
class ItemView:
    """One cell-derived item; `id` is its position among the match's cell items."""
    id: int
    row: int
    col: int
    type: str
    text: str
    span: tuple[int, int]
    index: int
    tags: tuple[str, ...]


@dataclass(frozen=True)
class ContextItemView:
    """One context item; `position` is its place among the match's context items."""
    position: int
    type: str
    text: str
    const_value: str | None


@dataclass(frozen=True)
class ProvidedItems:
    """What one provider of an action supplied: cell item ids (`source`
    "cell") or context item positions (`source` "context"), or the error
    that failed its lookup."""
    source: Literal["cell", "context"]
    items: tuple[int, ...]
    error: str | None


@dataclass(frozen=True)
class ActionView:
    """One action instance: `number` is its place in derivation order,
    `anchor` the id of the cell item it belongs to."""
    number: int
    operation: str
    anchor: int
    inherited: bool
    delimiter: str
    key_positions: tuple[int, ...]
    key_names: tuple[str, ...]
    providers: tuple[ProvidedItems, ...]

    @property
    def cell_items(self) -> tuple[int, ...]:
        """The ids of the cell items all providers supplied, in order."""
        return tuple(i for p in self.providers if p.source == "cell" for i in p.items)

    @property
    def context_items(self) -> tuple[int, ...]:
        """The positions of the context items all providers supplied, in order."""
        return tuple(i for p in self.providers if p.source == "context" for i in p.items)

    @property
    def errors(self) -> tuple[str, ...]:
        return tuple(p.error for p in self.providers if p.error is not None)

    def parameter(self) -> str:
        """The delimiter of a string action or the key of CONCAT and JOIN, as
        a short text ("" when the action has neither)."""
        if self.operation in ("FILL", "PREFIX", "SUFFIX"):
            return repr(self.delimiter)
        if self.operation in ("CONCAT", "JOIN"):
            parts = [str(p) for p in self.key_positions] + [repr(n) for n in self.key_names]
            return "key {" + ", ".join(parts) + "}"
        return ""


@dataclass(frozen=True)
class DiagnosticView:
    """A CONCAT or JOIN action that had no effect, with its anchor's item id."""
    operation: str
    message: str
    anchor: int
    text: str


@dataclass
class Explanation:
    """What `pattern` did to `table` (a copy of the caller's table)."""
    table: TableSyntax
    outcome: Outcome
    items: tuple[ItemView, ...] = ()
    context_items: tuple[ContextItemView, ...] = ()
    actions: tuple[ActionView, ...] = ()
    diagnostics: tuple[DiagnosticView, ...] = ()
    recordset: Recordset | None = None
    interpretation_error: str | None = None
    subtables: tuple[tuple[int, int], ...] = ()
    subrows: tuple[tuple[tuple[int, int], ...], ...] = ()
    _by_cell: dict[tuple[int, int], tuple[int, ...]] = field(default_factory=dict, repr=False)

    @property
    def matched(self) -> bool:
        return self.outcome == "matched"

    @property
    def reason(self) -> str | None:
        """Why the pattern did not match; None when it did."""
        return REASONS[self.outcome]

    @property
    def num_rows(self) -> int:
        return self.table.num_rows

    @property
    def num_cols(self) -> int:
        return self.table.num_cols

    def text(self, row: int, col: int) -> str:
        return self.table.cell(row, col).text

    def segments(self, row: int, col: int) -> list[tuple[str, str | None]]:
        """The cell's raw text cut into runs, each with the type of the item
        whose segment covers it (a later item wins where segments overlap),
        or None outside every item."""
        raw = self.text(row, col)
        encoded = raw.encode()
        kinds: list[str | None] = [None] * len(raw)
        for item in self.items_at(row, col):
            # Spans are byte offsets into the raw text; runs count characters.
            start = len(encoded[:item.span[0]].decode(errors="ignore"))
            end = len(encoded[:item.span[1]].decode(errors="ignore"))
            kinds[start:end] = [item.type] * (end - start)
        runs: list[tuple[str, str | None]] = []
        for char, kind in zip(raw, kinds):
            if runs and runs[-1][1] == kind:
                runs[-1] = (runs[-1][0] + char, kind)
            else:
                runs.append((char, kind))
        return runs

    def items_at(self, row: int, col: int) -> tuple[ItemView, ...]:
        """The items derived from the cell, in derivation order."""
        return tuple(self.items[i] for i in self._by_cell.get((row, col), ()))

    def actions_anchored_at(self, row: int, col: int) -> tuple[ActionView, ...]:
        ids = set(self._by_cell.get((row, col), ()))
        return tuple(a for a in self.actions if a.anchor in ids)

    def actions_providing_from(self, row: int, col: int) -> tuple[ActionView, ...]:
        """The actions that one of the cell's items was supplied to."""
        ids = set(self._by_cell.get((row, col), ()))
        return tuple(a for a in self.actions if ids.intersection(a.cell_items))

    def subtable_of(self, row: int) -> int | None:
        """The position of the first subtable holding the row."""
        for position, (start, end) in enumerate(self.subtables):
            if start <= row <= end:
                return position
        return None

    def subrow_of(self, row: int, col: int) -> int | None:
        """The position in the row's list of the first subrow holding the cell."""
        for position, (start, end) in enumerate(self.subrows[row]):
            if start <= col <= end:
                return position
        return None

    def describe_item(self, item_id: int) -> str:
        item = self.items[item_id]
        return f'{item.type} "{item.text}" at ({item.row}, {item.col})'

    def describe_context_item(self, position: int) -> str:
        item = self.context_items[position]
        value = "" if item.const_value is None else f" = {item.const_value!r}"
        return f'context {item.type} "{item.text}"{value}'


def explain(pattern: TablePattern | str, table: TableSyntax, *, bindings: Bindings | None = None,
            context_items: Sequence[ContextDerivedItem] | None = None) -> Explanation:
    """Matches `pattern` (a `TablePattern`, or OPN text compiled with
    `bindings`) against a copy of `table`, interprets the match without
    strict preconditions, and gathers what happened. Errors of matching
    (a predicate that raises, a bad regular expression) are raised; an
    interpretation error is kept in `interpretation_error`."""
    if isinstance(pattern, str):
        pattern = compile_opn(pattern, bindings)
    elif bindings is not None:
        raise TypeError("bindings apply to OPN text only; the pattern is already compiled")
    if not isinstance(table, TableSyntax):
        raise TypeError(f"table: expected TableSyntax, got {type(table).__name__}")
    work = copy_table(table)
    before = structure_of(work)
    matched = AtpMatcher.match(pattern, work, context_items)
    if matched is None:
        outcome = _why_not(pattern, table, work, before, context_items)
        return _with_structure(Explanation(work, outcome))
    return _with_structure(_explain_match(matched))


def _why_not(pattern: TablePattern, original: TableSyntax, work: TableSyntax,
             before: Structure, context_items: Sequence[ContextDerivedItem] | None) -> Outcome:
    # A match that fails only in content processing has already rewritten
    # the structure. When the structure it found equals the one the table
    # had, a second copy with other subtables tells: subtables are rewritten
    # wholesale and do not steer the structural match (subrows do, so they
    # stay as they were). A table of one row has only one subtable list.
    if structure_of(work) != before:
        return "content"
    if work.num_rows < 2:
        return "undetermined"
    probe = copy_table(original)
    one = (0,) if len(before[0]) > 1 else tuple(range(probe.num_rows))
    probe.define_subtables(*one)
    probe_before = structure_of(probe)
    AtpMatcher.match(pattern, probe, context_items)
    return "content" if structure_of(probe) != probe_before else "structure"


def _explain_match(matched: InterpretableTable) -> Explanation:
    table = matched.syntax
    semantics = matched.semantics
    items = tuple(
        ItemView(i, item.cell.row, item.cell.col, ITEM_TYPES[int(item.type_)], item.str,
                 item.span, item.index, tuple(item.tags))
        for i, item in enumerate(semantics.cell_derived_items()))
    context = tuple(
        ContextItemView(p, ITEM_TYPES[int(item.type_)], item.str, item.const_value)
        for p, item in enumerate(semantics.context_derived_items()))
    actions = tuple(
        ActionView(n, operation, anchor, inherited, delimiter, tuple(positions), tuple(names),
                   tuple(ProvidedItems(source, tuple(ids), error)  # type: ignore[arg-type]
                         for source, ids, error in providers))
        for n, (operation, anchor, inherited, delimiter, positions, names, providers)
        in enumerate(_core._trace_actions(matched)))

    interpreter = TableInterpreter()
    recordset: Recordset | None = None
    error: str | None = None
    diagnostics: tuple[DiagnosticView, ...] = ()
    try:
        recordset = interpreter.interpret(matched)
    except RuntimeError as failure:
        error = str(failure)
    except Exception as failure:  # a filter callback can raise anything
        error = f"{type(failure).__name__}: {failure}"
    else:
        by_position = {(it.row, it.col, it.index, it.span): it.id for it in reversed(items)}
        diagnostics = tuple(
            DiagnosticView(d.operation, d.message,
                           by_position[(d.anchor.cell.row, d.anchor.cell.col, d.anchor.index,
                                        d.anchor.span)], str(d))
            for d in interpreter.diagnostics())
    return Explanation(table, "matched", items, context, actions, diagnostics, recordset, error)


def _with_structure(explanation: Explanation) -> Explanation:
    subtables, subrows = structure_of(explanation.table)
    explanation.subtables = subtables
    explanation.subrows = subrows
    by_cell: dict[tuple[int, int], list[int]] = {}
    for item in explanation.items:
        by_cell.setdefault((item.row, item.col), []).append(item.id)
    explanation._by_cell = {pos: tuple(ids) for pos, ids in by_cell.items()}
    return explanation


# ---- copying a table ----

Structure = tuple[tuple[tuple[int, int], ...], tuple[tuple[tuple[int, int], ...], ...]]


def structure_of(table: TableSyntax) -> Structure:
    """The subtables (row_start, row_end) and, per row, its subrows
    (col_start, col_end), in list order."""
    subtables = tuple((s.row_start, s.row_end) for s in table.subtables())
    subrows = tuple(tuple((s.col_start, s.col_end) for s in row.subrows()) for row in table.rows())
    return subtables, subrows


# The style fields a cell can be given, with the value a cell without a
# style reads; only fields that differ are copied, so that a copy of a
# plain table stays without styles.
_DEFAULTS = TableSyntax(1, 1).cell(0, 0)
_STYLE_FIELDS = ("font_family", "font_bold", "font_italic", "font_strikeout", "font_underline",
                 "horz_align", "vert_align", "left_border", "top_border", "right_border",
                 "bottom_border", "bg_color", "fg_color", "rotation")
_STYLE_DEFAULTS = {name: getattr(_DEFAULTS, name) for name in _STYLE_FIELDS}


def copy_table(table: TableSyntax) -> TableSyntax:
    """A new table with the texts, styles, merged ranges, subtables and
    subrows of `table`."""
    cells = table.all_cells()
    width = table.num_cols
    copy = TableSyntax.from_rows(
        [[c.text for c in cells[r * width:(r + 1) * width]] for r in range(table.num_rows)],
        num_cols=width)
    merged: set[tuple[int, int, int, int]] = set()
    for cell, twin in zip(cells, copy.all_cells()):
        for name, default in _STYLE_DEFAULTS.items():
            value = getattr(cell, name)
            if value != default:
                setattr(twin, name, value)
        if cell.merged:
            box = cell.bbox
            merged.add((box.top_row, box.left_col, box.bottom_row, box.right_col))
    for top, left, bottom, right in sorted(merged):
        _core._merge_cells(copy, top, left, bottom, right)
    subtables, subrows = structure_of(table)
    copy.define_subtables(*(start for start, _ in subtables))
    whole = ((0, width - 1),)
    for row, runs in enumerate(subrows):
        if runs != whole:
            for start, end in runs:
                copy.define_subrow(row, start, end)
    return copy
