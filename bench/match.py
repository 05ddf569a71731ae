"""Matching a pattern against tables: growth with the table's length, the
failure memo against an unlucky pattern, batch matching on all processors
against a loop, and matching a table against reading its CSV with pandas."""

import os
import random
import sys
import tempfile
import time

import pandas

from pyvorlan import (AtomicContentSpec as A, AtpMatcher, CellPattern, CellPredicate as P,
                      RowPattern, SubrowPattern, SubtablePattern, TablePattern, TableSyntax)
from _timing import best_times, best_times_in_turns, exit_code, report, verdict

WIDTH = 4
WORDS = ["wheat", "barley", "north", "south", "total", "ha", "t/ha", "n/a"]
LINEAR_SIZES = [10_000, 100_000, 1_000_000]
LINEAR_BOUND = 1.3        # time per row, largest table over smallest
MEMO_ELEMENTS = 20        # ZERO_OR_MORE row elements before a row that never matches
MEMO_ROWS = 40
MEMO_LIMIT = 1.0          # seconds
CURVE_ELEMENTS = [4, 6, 8]
CURVE_ROWS = 20
BATCH_TABLES, BATCH_ROWS, BATCH_COLS = 2_000, 200, 12
BATCH_TARGET = 1.8
PANDAS_ROWS = 100_000


def header_and_data():
    """A header row of attribute names, then any number of data rows."""
    header = RowPattern.of(CellPattern.of(A.attr()).one_or_more())
    data = RowPattern.of(CellPattern.of(A.val()).one_or_more())
    return TablePattern.of(SubtablePattern.of(header, data.zero_or_more()))


def csv_text(rows, width, seed=7):
    rng = random.Random(seed)
    lines = [",".join(f"c{c}" for c in range(width))]
    for _ in range(rows):
        lines.append(",".join(str(rng.randint(0, 99_999)) if rng.random() < 0.5
                              else rng.choice(WORDS) for _ in range(width)))
    return "\n".join(lines) + "\n"


def linear_growth(pattern):
    # The sizes are timed in turns, so that a burst of load on the machine
    # slows all of them rather than one.
    tables = [TableSyntax.from_csv_text(csv_text(rows, WIDTH)) for rows in LINEAR_SIZES]
    times = best_times_in_turns([lambda t=t: AtpMatcher.match(pattern, t) for t in tables],
                                repeat=3)
    per_row = {}
    for rows, seconds in zip(LINEAR_SIZES, times):
        per_row[rows] = seconds / rows
        print(f"match, {rows} rows x {WIDTH} columns: {seconds * 1e3:.1f} ms"
              f"  ({per_row[rows] * 1e9:.0f} ns per row)", flush=True)
    del tables
    smallest, largest = LINEAR_SIZES[0], LINEAR_SIZES[-1]
    growth = per_row[largest] / per_row[smallest]
    name = "linear growth"
    print(f"{name}: time per row at {largest} rows / at {smallest} rows = {growth:.2f}"
          f"  target <= {LINEAR_BOUND}: {verdict(growth <= LINEAR_BOUND, name)}", flush=True)


def unlucky_pattern(elements, never):
    """`elements` ZERO_OR_MORE rows of anything, then a row that never comes:
    without the memo every split of the rows among the elements is tried."""
    anything = RowPattern.of(CellPattern.skip()).zero_or_more()
    last = RowPattern(condition=never, subrow_patterns=[SubrowPattern.of(CellPattern.skip())])
    return TablePattern.of(SubtablePattern.of(*[anything] * elements, last))


def one_column(rows):
    return TableSyntax.from_rows([[f"r{r}"] for r in range(rows)])


def timed_once(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def memo_curve():
    # Without Python callbacks the matcher remembers failed sub-searches; a
    # pattern with a callback is matched exactly as written, without the
    # memo, so the same pattern with its last condition in Python shows the
    # search the memo saves.
    fast_never = P.contains("never")
    slow_never = P.custom("never", lambda cell: False)
    table = one_column(CURVE_ROWS)
    for elements in CURVE_ELEMENTS:
        with_memo, result = timed_once(
            lambda: AtpMatcher.match(unlucky_pattern(elements, fast_never), table))
        assert result is None
        without, result = timed_once(
            lambda: AtpMatcher.match(unlucky_pattern(elements, slow_never), table))
        assert result is None
        print(f"memo curve, {elements} elements over {CURVE_ROWS} rows: with memo"
              f" {with_memo * 1e3:.2f} ms, without (Python condition) {without * 1e3:.1f} ms",
              flush=True)
    seconds, result = timed_once(
        lambda: AtpMatcher.match(unlucky_pattern(MEMO_ELEMENTS, fast_never),
                                 one_column(MEMO_ROWS)))
    assert result is None
    name = "memo"
    print(f"{name}: {MEMO_ELEMENTS} elements over {MEMO_ROWS} rows in {seconds * 1e3:.1f} ms"
          f"  target < {MEMO_LIMIT:.0f} s: {verdict(seconds < MEMO_LIMIT, name)}", flush=True)


def batch_speedup(pattern):
    tables = [TableSyntax.from_csv_text(csv_text(BATCH_ROWS - 1, BATCH_COLS, seed=i))
              for i in range(BATCH_TABLES)]
    ours, peer = best_times(lambda: AtpMatcher.match_many(pattern, tables),
                            lambda: [AtpMatcher.match(pattern, t) for t in tables], repeat=5)
    print(f"match_many runs on up to {os.cpu_count()} processors", flush=True)
    report(f"match_many of {BATCH_TABLES} tables of {BATCH_ROWS}x{BATCH_COLS}"
           " vs a loop of match", ours, peer, target=BATCH_TARGET)


def against_pandas(pattern):
    text = csv_text(PANDAS_ROWS - 1, WIDTH)
    table = TableSyntax.from_csv_text(text)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "table.csv")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        ours, peer = best_times(
            lambda: AtpMatcher.match(pattern, table),
            lambda: pandas.read_csv(path, header=None, dtype=str, keep_default_na=False),
            repeat=5)
    report(f"match with semantics of {PANDAS_ROWS} rows vs pandas.read_csv of its CSV",
           ours, peer, target=1)


def main():
    pattern = header_and_data()
    linear_growth(pattern)
    memo_curve()
    batch_speedup(pattern)
    against_pandas(pattern)
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
