"""Reads the bundled example table, matches a table pattern against it, and
previews the rest of the extraction road.

Run with `make demo`. The CSV becomes a table of cells; a pattern describes
its layout (a title row, then blocks of a region row, a header row and data
rows) and the match cuts the table into those blocks and derives the items
of every cell. Interpretation is not built yet, so the records are then
picked out by hand in Python — the step the interpreter will take over — and
go through the recordset machinery (a transformation, CSV export) that is
already real."""

from pathlib import Path

import pyvorlan
from pyvorlan import (AtomicContentSpec as A, AtpMatcher, CellPattern, CellPredicate as P,
                      ConditionalContentSpec, Quantifier, RowPattern, SubtablePattern,
                      TablePattern)

EXAMPLE = Path(__file__).with_name("harvest.csv")


def show_table(table):
    print(f"{EXAMPLE.name} read as {table!r}:")
    for row in table.rows():
        cells = [table.cell(row.index, c) for c in range(table.num_cols)]
        print(f"  row {row.index}: " + " | ".join("·" if c.text_blank else c.text for c in cells))


def harvest_pattern():
    """A title row; then one or more blocks, each a "Region: X" row, a header
    row of attribute names and data rows of values (blank cells give none)."""
    rest_blank = CellPattern(condition=P.blank()).zero_or_more()
    title = RowPattern.of(CellPattern.of(A.aux()), rest_blank)
    region_cell = CellPattern(condition=P.regex_matched("Region: .*"),
                              content_spec=A.attr().then(": ", A.val()))
    region = RowPattern.of(region_cell, rest_blank)
    header = RowPattern.of(CellPattern.of(A.attr()).one_or_more())
    value = ConditionalContentSpec(P.blank(), A.skip(), A.val())
    # A data row is any row that neither opens a block nor names the columns.
    data = RowPattern.of(P.not_regex_matched("Region: .*|Crop"), Quantifier.one_or_more(),
                         CellPattern.of(value).one_or_more())
    return TablePattern.of(SubtablePattern.of(title),
                           SubtablePattern.of(region, header, data).one_or_more())


def show_match(table):
    result = AtpMatcher.match(harvest_pattern(), table)
    if result is None:
        print("\nthe pattern does not match the table")
        return
    print("\nmatched: subtables", [(s.row_start, s.row_end) for s in table.subtables()])
    print("items and their cells:")
    for item in result.semantics.cell_derived_items():
        print(f"  {item!r:58} <- {item.cell.text!r}")


def records_by_hand(table):
    """What a pattern will express: a 'Region: X' row opens a block, a header
    row names the columns, data rows follow until the next block."""
    records, region, header = [], None, None
    for row in table.rows():
        texts = [c.text for c in row.subrows()[0].cells()]
        if texts[0].startswith("Region:"):
            region, header = texts[0].split(":", 1)[1], None
        elif region is not None and header is None:
            header = texts
        elif header is not None:
            record = dict(zip(header, texts))
            record["Region"] = region
            records.append({k: (v if v.strip() else None) for k, v in record.items()})
    return header + ["Region"], records


def main():
    table = pyvorlan.TableSyntax.from_csv(EXAMPLE)
    show_table(table)
    show_match(table)
    names, records = records_by_hand(table)
    recordset = pyvorlan.Recordset(pyvorlan.Schema(names), records)
    # The region text keeps the space after the colon; normalise whitespace,
    # then put the region first.
    recordset = pyvorlan.WhitespaceNormalization().apply(recordset)
    recordset = pyvorlan.SchemaReordering(["Region"]).apply(recordset)
    print("\nrecords (picked by hand until the interpreter exists):")
    print(recordset.to_csv(missing="n/a", newline="\n"), end="")


if __name__ == "__main__":
    main()
