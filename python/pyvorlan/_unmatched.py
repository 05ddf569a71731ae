"""Why a match gave nothing. `AtpMatcher.match` returns None both when the
table's structure does not fit the pattern (the table is left as it was)
and when the structure fits but a cell's text does not (content processing
failed after the matcher had rewritten the table's subtables and subrows).
The rewrite tells them apart."""

from __future__ import annotations

import copy
from typing import Literal, Sequence

from ._core import AtpMatcher, ContextDerivedItem, TablePattern, TableSyntax

# The subtables (row_start, row_end) and, per row, its subrows
# (col_start, col_end), in list order.
Structure = tuple[tuple[tuple[int, int], ...], tuple[tuple[tuple[int, int], ...], ...]]

Unmatched = Literal["structure", "content", "undetermined"]


def structure_of(table: TableSyntax) -> Structure:
    """The partitions of `table`, comparable with those of another moment."""
    subtables = tuple((s.row_start, s.row_end) for s in table.subtables())
    subrows = tuple(tuple((s.col_start, s.col_end) for s in row.subrows()) for row in table.rows())
    return subtables, subrows


def why_unmatched(pattern: TablePattern, table: TableSyntax, before: Structure,
                  context_items: Sequence[ContextDerivedItem] | None = None) -> Unmatched:
    """After `AtpMatcher.match(pattern, table)` gave None, with `before` the
    structure of `table` just before that match: "content" when the
    structure matched, "structure" when it did not, "undetermined" when a
    one-row table cannot say.

    A changed structure answers at once. An unchanged one may be a rewrite
    that happened to equal the old partitions; then a copy of the table
    with other subtables is matched once more: subtables are rewritten
    wholesale and never steer the structural match (subrows do, so they
    stay as they were). A table of one row has only one subtable list."""
    if structure_of(table) != before:
        return "content"
    if table.num_rows < 2:
        return "undetermined"
    probe = copy.copy(table)
    probe.define_subtables(*((0,) if len(before[0]) > 1 else range(probe.num_rows)))
    probe_before = structure_of(probe)
    AtpMatcher.match(pattern, probe, context_items)
    return "content" if structure_of(probe) != probe_before else "structure"
