"""What a pattern did to one table, gathered in one object: whether it
matched (and if not, why, as far as can be told), the items of every cell,
the subtables and subrows found, each action with its anchor and the items
its providers supplied, and the outcome of interpreting the match.

`explain` never changes the caller's table: it matches a copy, because a
match rewrites the subtables and subrows of the table it is given.
"""

from __future__ import annotations

import copy
from dataclasses import dataclass, field
from typing import Literal, Sequence

from .. import _core
from .._core import (AtpMatcher, Bindings, ContextDerivedItem, InterpretableTable, Recordset,
                     TableInterpreter, TablePattern, TableSyntax, compile as compile_opn)
from .._unmatched import Structure, structure_of, why_unmatched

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
    work = copy.copy(table)
    before = structure_of(work)
    matched = AtpMatcher.match(pattern, work, context_items)
    if matched is None:
        outcome = why_unmatched(pattern, work, before, context_items)
        return _with_structure(Explanation(work, outcome))
    return _with_structure(_explain_match(matched))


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
