"""read_xlsx against pandas.read_excel (openpyxl engine, every cell as str)
on one generated 50,000-row workbook: text, integer, decimal and date
columns, a bold yellow cell every 50 rows and a few merged ranges. pandas
reads values only; read_xlsx also renders number formats and reads styles
and merged ranges, and must not be slower."""

import datetime
import os
import random
import sys
import tempfile
import warnings

import pandas
from openpyxl import Workbook
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Font, PatternFill

from pyvorlan.readers import read_xlsx
from _timing import best_times, exit_code, report

ROWS = 50_000
WORDS = ["wheat", "barley", "north", "south", "total", "Region", "n/a", "irrigated"]


def generate(path):
    """Writes the workbook in openpyxl's write-only mode (streaming rows)."""
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("data")
    rng = random.Random(11)
    bold, fill = Font(bold=True), PatternFill("solid", fgColor="FFFF00")
    start = datetime.datetime(2020, 1, 1)
    for first in range(1, ROWS, ROWS // 5):
        ws.merged_cells.add(f"F{first}:G{first + 1}")
    for r in range(ROWS):
        row = [rng.choice(WORDS), rng.randint(0, 99_999), round(rng.random() * 1000, 2),
               start + datetime.timedelta(days=rng.randint(0, 2000)), f"{rng.choice(WORDS)} {r}"]
        if r % 50 == 0:
            heading = WriteOnlyCell(ws, value=row[0])
            heading.font, heading.fill = bold, fill
            row[0] = heading
        ws.append(row)
    wb.save(path)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "rows.xlsx")
        generate(path)
        table = read_xlsx(path)
        print(f"workbook: {ROWS} rows, {os.path.getsize(path) / 2**20:.1f} MiB; "
              f"table {table.num_rows}x{table.num_cols}", flush=True)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # pandas' notices about its default engine
            ours, peer = best_times(
                lambda: read_xlsx(path),
                lambda: pandas.read_excel(path, header=None, dtype=str, engine="openpyxl"),
                repeat=3)
        report("read_xlsx vs pandas.read_excel", ours, peer, target=1.0)
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
