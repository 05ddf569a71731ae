"""Reads the bundled example table and shows what pyvorlan holds for it.

Run with `make demo`. Pattern matching and interpretation are not built yet,
so this shows the first step of the road: a messy CSV as a table of cells
with their derived text flags."""

import csv
from pathlib import Path

import pyvorlan

EXAMPLE = Path(__file__).with_name("harvest.csv")


def main():
    with EXAMPLE.open(newline="", encoding="utf-8") as f:
        rows = [row for row in csv.reader(f)]
    table = pyvorlan.TableSyntax.from_rows(rows)
    print(f"{EXAMPLE.name}: {table!r}")
    for row in table.rows():
        cells = [table.cell(row.index, c) for c in range(table.num_cols)]
        shown = " | ".join("·" if cell.text_blank else cell.text for cell in cells)
        print(f"  row {row.index}: {shown}")
    labels = [c for c in table.all_cells() if ":" in c.text]
    print("cells holding an 'attribute: value' pair:")
    for cell in labels:
        name, value = (part.strip() for part in cell.text.split(":", 1))
        print(f"  {cell.pos}: {name} = {value}")


if __name__ == "__main__":
    main()
