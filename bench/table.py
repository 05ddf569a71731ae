"""Table building and cell access against the obvious Python peers."""

import subprocess
import sys

import pandas

import pyvorlan
from _timing import best_time, report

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


MEMORY_PROBE = """
import pyvorlan
def rss():
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * 4096
rows = [[f'{r % 1000:04d}{c:04d}' for c in range(100)] for r in range(10_000)]
before = rss()
table = pyvorlan.TableSyntax.from_rows(rows)
print((rss() - before) / 2**20)
"""


def memory():
    # A fresh interpreter, so earlier benchmarks' heaps do not blur the figure.
    added = float(subprocess.check_output([sys.executable, "-c", MEMORY_PROBE]))
    status = "met" if added <= 64 else "MISSED"
    print(f"resident size added by a 1,000,000-cell table of 8-char texts: {added:.1f} MiB"
          f"  target <= 64 MiB: {status}", flush=True)


def main():
    rows = [[f"r{r}c{c}" if c % 3 else str(r * c) for c in range(COLS)] for r in range(ROWS)]
    build_vs_pandas(rows)
    read_cells(rows)
    memory()


if __name__ == "__main__":
    main()
