"""Interpreting matched tables into records: growth with the table's length
(each doubling of the rows may cost at most 2.3 times the time, so provider
lookups stay near-constant per action; each call starts with empty caches),
and the whole road — CSV file to records to CSV file — against the same job
written by hand with pandas, with the peak memory of each side measured in a
process of its own."""

import gc
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

from pyvorlan import (ActionSpec as Act, AnchorAttributeAtPosition, AtomicContentSpec as A,
                      AtpMatcher, CellPattern, CellPredicate as P, FilterTerm as T,
                      ItemFilterConditionSpec as F, ProviderSpec as Prov, RowPattern,
                      SubtablePattern, TableInterpreter, TablePattern, TableSyntax,
                      TraversalOrder)
from _timing import best_times_in_turns, exit_code, verdict

SCALING_SIZES = [25_000, 50_000, 100_000, 200_000]
SCALING_BOUND = 2.3       # time at 2n rows / time at n rows
SCALING_WIDTH = 4
SCALING_TURNS = 15     # calls per size, the fastest one kept
ROAD_ROWS = 1_000_000     # data rows of the multi-block CSV
ROAD_CHECK_ROWS = 2_000   # the size at which both sides' records are compared
ROAD_BLOCK_ROWS = 40      # data rows per region block
ROAD_YEARS = ["2021", "2022", "2023", "2024"]
ROAD_TARGET = 1.5
ROAD_RUNS = 3
CROPS = ["Wheat", "Barley", "Maize", "Rapeseed", "Oats", "Rye", "Sugar beet", "Potatoes"]


# -- scaling ---------------------------------------------------------------

def header_csv(rows, width, seed=3):
    """A header row of names, then data rows of values."""
    rng = random.Random(seed)
    lines = [",".join(f"name{c}" for c in range(width))]
    for r in range(rows):
        lines.append(f"id{r}," + ",".join(str(rng.randint(0, 99_999)) for _ in range(width - 1)))
    return "\n".join(lines) + "\n"


def header_pattern():
    """Each value is named by the first attribute above it (the header); the
    row's first value takes the rest of the row into its record."""
    name_above = Prov.attr(F.above())
    first = A.val(Act.avp(name_above), Act.rec(Prov.val(F.right_of(), cardinality=Prov.UNBOUNDED)))
    header = RowPattern.of(CellPattern.of(A.attr()).one_or_more())
    data = RowPattern.of(CellPattern.of(first), CellPattern.of(A.val(Act.avp(name_above))).one_or_more())
    return TablePattern.of(SubtablePattern.of(header, data.zero_or_more()))


def pairs_csv(rows, width, seed=5):
    """Rows of name/value pairs side by side."""
    rng = random.Random(seed)
    lines = []
    for r in range(rows):
        lines.append(f"key,k{r}," + ",".join(f"name{c},{rng.randint(0, 99_999)}"
                                             for c in range(1, width)))
    return "\n".join(lines) + "\n"


def pairs_pattern():
    """Each value is named by the nearest attribute to its left, searched in
    reverse row-major order; the row's first value takes the rest of the row."""
    name_left = Prov.attr(F.left_of(), traversal_order=TraversalOrder.REVERSE_ROW_MAJOR)
    first = A.val(Act.avp(name_left), Act.rec(Prov.val(F.right_of(), cardinality=Prov.UNBOUNDED)))
    name = CellPattern.of(A.attr())
    cells = [name, CellPattern.of(first)]
    for _ in range(1, SCALING_WIDTH):
        cells += [name, CellPattern.of(A.val(Act.avp(name_left)))]
    return TablePattern.of(SubtablePattern.of(RowPattern.of(*cells).one_or_more()))


def scaling(label, make_csv, pattern):
    # Every size is matched first, then timed one call at a time with the
    # caches emptied before each call, the sizes in turns: all sizes start
    # from the same state, as the tables of a batch do, and a burst of load
    # on the machine slows all of them rather than one. Timed as a loop of
    # back-to-back repeats, a small table finds its data in the cache from
    # the call before and a large one does not, and the ratio measures the
    # cache; that figure is printed as context.
    interpreter = TableInterpreter()
    matches = []
    for rows in SCALING_SIZES:
        table = TableSyntax.from_csv_text(make_csv(rows, SCALING_WIDTH))
        matched = AtpMatcher.match(pattern, table)
        assert matched is not None
        records = len(interpreter.interpret(matched))
        assert records == rows, (records, rows)
        matches.append(matched)
    seconds = cold_times(interpreter, matches, SCALING_TURNS)
    repeated = best_times_in_turns([lambda m=m: interpreter.interpret(m) for m in matches],
                                   repeat=7)
    del matches
    for rows, taken in zip(SCALING_SIZES, seconds):
        print(f"interpret, {label}, {rows} rows: {taken * 1e3:.1f} ms", flush=True)
    for i, (small, large) in enumerate(zip(SCALING_SIZES, SCALING_SIZES[1:])):
        growth = seconds[i + 1] / seconds[i]
        name = f"interpret scaling, {label}, {large}/{small} rows"
        print(f"{name}: {growth:.2f}  target <= {SCALING_BOUND}:"
              f" {verdict(growth <= SCALING_BOUND, name)}"
              f"  (context: {repeated[i + 1] / repeated[i]:.2f} with each size repeated back to"
              f" back)", flush=True)


def cold_times(interpreter, matches, turns):
    """The best time of one call per match over `turns` turns, each call
    made after writing 256 MB elsewhere, so that nothing of the call before
    is left in the cache."""
    junk = bytearray(256 << 20)
    best = [float("inf")] * len(matches)
    gc.collect()
    gc.disable()
    try:
        for _ in range(turns):
            for i, matched in enumerate(matches):
                junk[::64] = b"\x01" * (len(junk) // 64)
                start = time.perf_counter()
                interpreter.interpret(matched)
                best[i] = min(best[i], time.perf_counter() - start)
    finally:
        gc.enable()
    return best


# -- the whole road against pandas ------------------------------------------

def write_road_csv(path, data_rows, seed=11):
    """Blocks of a "Region: <name>" heading row, a header row (Crop and the
    years) and data rows; written in pieces so that the generating process
    stays small (its memory must not count for either side)."""
    rng = random.Random(seed)
    blank = "," * len(ROAD_YEARS)
    header = "Crop," + ",".join(ROAD_YEARS) + "\n"
    with open(path, "w", encoding="utf-8", newline="") as f:
        block = 0
        written = 0
        while written < data_rows:
            lines = [f"Region: District {block}{blank}\n", header]
            for _ in range(min(ROAD_BLOCK_ROWS, data_rows - written)):
                values = ",".join(f"{rng.randint(10, 999) / 10}" for _ in ROAD_YEARS)
                lines.append(f"{rng.choice(CROPS)},{values}\n")
                written += 1
            f.write("".join(lines))
            block += 1


def road_pattern():
    """Per block: the heading's value is the region, the header's years are
    values named "year", each data row's first cell is the crop, and every
    other cell a value that becomes a record with its region, crop and
    year. The providers are written so that the interpreter can narrow each
    lookup: the region is the first item of column 0 in the anchor's
    subtable, the crop is in column 0 of the anchor's row, and the year is
    the first tagged item above the anchor in its subtable."""
    rest_blank = CellPattern(condition=P.blank()).zero_or_more()
    region = A.skip().then(": ", A.val(Act.avp("region")).tagged("region"))
    heading = RowPattern.of(CellPattern(condition=P.regex_matched("Region: .*"),
                                        content_spec=region), rest_blank)
    header = RowPattern.of(CellPattern(condition=P.contains("Crop")),
                           CellPattern.of(A.val(Act.avp("year")).tagged("year")).one_or_more())
    region_of_block = Prov.val(F.and_(T.same_subtable(), T.col_exact(0), T.tagged("#region")))
    crop_of_row = Prov.val(F.and_(T.left_of(), T.col_exact(0)))
    # Searched downwards from the top of the anchor's block, the header is
    # the first candidate; searched upwards, every value above comes first.
    year_above = Prov.val(F.and_(T.above(), T.tagged("#year")))
    value = A.val(Act.avp("value"), Act.rec(region_of_block, crop_of_row, year_above))
    # A data row is one whose first cell does not open the next block; one
    # substring test per row is all the matcher needs to tell them apart.
    crop = CellPattern(condition=P.not_contains("Region: "), content_spec=A.val(Act.avp("crop")))
    data = RowPattern.of(crop, CellPattern.of(value).one_or_more())
    block = SubtablePattern.of(heading, header, data.one_or_more())
    return TablePattern.of(block.one_or_more())


def road_ours(csv_path, out_path):
    """The road, and the seconds each step took (read, match, interpret, write)."""
    steps = [time.perf_counter()]
    table = TableSyntax.from_csv(csv_path)
    steps.append(time.perf_counter())
    matched = AtpMatcher.match(road_pattern(), table)
    steps.append(time.perf_counter())
    interpreter = TableInterpreter().with_transformations([AnchorAttributeAtPosition(3)])
    records = interpreter.interpret(matched)
    steps.append(time.perf_counter())
    records.to_csv(out_path, newline="\n")
    steps.append(time.perf_counter())
    return [later - earlier for earlier, later in zip(steps, steps[1:])]


def road_pandas(csv_path, out_path):
    import pandas

    frame = pandas.read_csv(csv_path, header=None, dtype=str, keep_default_na=False)
    first = frame[0]
    heading = first.str.startswith("Region: ")
    header = first == "Crop"
    region = first.where(heading).str.slice(len("Region: ")).ffill()
    years = frame.loc[header.idxmax(), 1:].tolist()   # every block has the same header
    keep = ~(heading | header)
    data = frame[keep]
    data.columns = ["crop", *years]
    data.insert(0, "region", region[keep])
    records = data.melt(id_vars=["region", "crop"], var_name="year", value_name="value")
    records.to_csv(out_path, index=False)


def run_side(side, csv_path, out_path):
    """Runs one side in a fresh process: its time from reading the CSV to
    the written CSV, its peak resident memory (kB) for the whole run, and
    the time of each of its steps where it reports them."""
    done = subprocess.run([sys.executable, __file__, "--road", side, csv_path, out_path],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"the {side} side failed:\n{done.stderr}")
    seconds, peak, *steps = done.stdout.split()
    return float(seconds), int(peak), [float(s) for s in steps]


def sorted_records(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    return lines[0], sorted(lines[1:])


def road():
    with tempfile.TemporaryDirectory() as tmp:
        csv_path = os.path.join(tmp, "regions.csv")
        ours_out, pandas_out = os.path.join(tmp, "ours.csv"), os.path.join(tmp, "pandas.csv")
        # Both sides produce the same records (pandas in melt order, ours in
        # row order, so they are compared sorted).
        write_road_csv(csv_path, ROAD_CHECK_ROWS)
        run_side("ours", csv_path, ours_out)
        run_side("pandas", csv_path, pandas_out)
        ours_records, pandas_records = sorted_records(ours_out), sorted_records(pandas_out)
        assert ours_records == pandas_records, "the two sides disagree"
        assert len(ours_records[1]) == ROAD_CHECK_ROWS * len(ROAD_YEARS)

        write_road_csv(csv_path, ROAD_ROWS)
        best = {"ours": float("inf"), "pandas": float("inf")}
        peak = {"ours": 0, "pandas": 0}
        steps = {}
        for _ in range(ROAD_RUNS):   # in turns, so load on the machine hits both
            for side, out in (("ours", ours_out), ("pandas", pandas_out)):
                seconds, kb, side_steps = run_side(side, csv_path, out)
                if seconds < best[side]:
                    best[side], steps[side] = seconds, side_steps
                peak[side] = max(peak[side], kb)
    print("road, our steps: " + ", ".join(
        f"{step} {seconds:.2f} s"
        for step, seconds in zip(("read", "match", "interpret", "write"), steps["ours"])),
          flush=True)
    ratio = best["pandas"] / best["ours"]
    name = f"road of {ROAD_ROWS} data rows in region blocks, CSV to records to CSV vs pandas"
    print(f"{name}: {ratio:.2f}  (ours {best['ours']:.2f} s, pandas {best['pandas']:.2f} s;"
          f" peak RSS ours {peak['ours'] / 1024:.0f} MiB, pandas {peak['pandas'] / 1024:.0f} MiB)"
          f"  target >= {ROAD_TARGET}: {verdict(ratio >= ROAD_TARGET, name)}", flush=True)


def road_child(side, csv_path, out_path):
    run = road_ours if side == "ours" else road_pandas
    if side == "pandas":
        import pandas  # noqa: F401  (imported before the clock starts, like pyvorlan)
    start = time.perf_counter()
    steps = run(csv_path, out_path) or []
    seconds = time.perf_counter() - start
    print(seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, *steps)


def main():
    # The road first: its sides run in child processes, which on Linux may
    # count the parent's memory up to their start, so the parent is kept small.
    road()
    scaling("attribute above, rest of the row", header_csv, header_pattern())
    scaling("nearest attribute to the left, reverse row-major", pairs_csv, pairs_pattern())
    return exit_code()


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--road":
        road_child(*sys.argv[2:])
    else:
        sys.exit(main())
