"""Table building and cell access against the obvious Python peers, and the
memory a table takes per cell and per row."""

import subprocess
import sys

import pandas

import pyvorlan
from _timing import best_time, exit_code, report, verdict

ROWS, COLS = 1_000, 100


def build_vs_pandas(rows):
    ours = best_time(lambda: pyvorlan.TableSyntax.from_rows(rows))
    peer = best_time(lambda: pandas.DataFrame(rows))
    report("from_rows vs pandas.DataFrame", ours, peer, target=3)


def read_cells(rows):
    table = pyvorlan.TableSyntax.from_rows(rows)

    def ours():
        for r in range(ROWS):
            for c in range(COLS):
                table.cell(r, c).text

    def peer():
        for r in range(ROWS):
            for c in range(COLS):
                rows[r][c]

    # Binding-layer call overhead: how much slower a cell read through a
    # handle is than indexing a list of lists.
    report("cell(r, c).text vs rows[r][c]", best_time(ours), best_time(peer), target=4,
           lower_is_ok=True)


# Resident memory added by building one table, in a fresh interpreter so
# that earlier benchmarks' heaps do not blur the figure. The rows exist
# before the first reading, so only the table is counted.
MEMORY_PROBE = """
import sys
import pyvorlan
def rss():
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * 4096
num_rows, num_cols, width = map(int, sys.argv[1:])
texts = [f'{i:0{width}d}'[-width:] for i in range(1000)]
rows = [[texts[(r + c) % 1000] for c in range(num_cols)] for r in range(num_rows)]
before = rss()
table = pyvorlan.TableSyntax.from_rows(rows)
print(rss() - before)
"""

# (name, rows, columns, characters per text, target in MiB for the whole table)
MEMORY_SHAPES = [
    ("tiny rows", 2_000_000, 1, 1, None),
    ("wide", 10_000, 100, 8, 64),
]


def memory():
    for name, num_rows, num_cols, width, target in MEMORY_SHAPES:
        added = int(subprocess.check_output(
            [sys.executable, "-c", MEMORY_PROBE, str(num_rows), str(num_cols), str(width)]))
        cells = num_rows * num_cols
        line = (f"resident size added by a {name} table ({num_rows:,} x {num_cols}, "
                f"{width}-char texts): {added / 2**20:.1f} MiB, "
                f"{added / cells:.1f} bytes/cell, {added / num_rows:.1f} bytes/row")
        if target is not None:
            line += f"  target <= {target} MiB: {verdict(added <= target * 2**20, name + ' memory')}"
        print(line, flush=True)


def main():
    rows = [[f"r{r}c{c}" if c % 3 else str(r * c) for c in range(COLS)] for r in range(ROWS)]
    build_vs_pandas(rows)
    read_cells(rows)
    memory()
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
