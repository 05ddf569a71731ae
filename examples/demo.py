"""Reads the bundled example table and previews the extraction road.

Run with `make demo`. Pattern matching and interpretation are not built
yet, so this is a preview: the CSV becomes a table of cells; the records are
then picked out by hand in Python — the step a table pattern will take over —
and go through the recordset machinery (a transformation, CSV export) that
is already real."""

from pathlib import Path

import pyvorlan

EXAMPLE = Path(__file__).with_name("harvest.csv")


def show_table(table):
    print(f"{EXAMPLE.name} read as {table!r}:")
    for row in table.rows():
        cells = [table.cell(row.index, c) for c in range(table.num_cols)]
        print(f"  row {row.index}: " + " | ".join("·" if c.text_blank else c.text for c in cells))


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
    names, records = records_by_hand(table)
    recordset = pyvorlan.Recordset(pyvorlan.Schema(names), records)
    # The region text keeps the space after the colon; normalise whitespace,
    # then put the region first.
    recordset = pyvorlan.WhitespaceNormalization().apply(recordset)
    recordset = pyvorlan.SchemaReordering(["Region"]).apply(recordset)
    print("\nrecords (picked by hand until table patterns exist):")
    print(recordset.to_csv(missing="n/a", newline="\n"), end="")


if __name__ == "__main__":
    main()
