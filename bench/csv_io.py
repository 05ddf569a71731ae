"""CSV in and out against the standard library and pandas, on ~20 MB of
generated CSV in two shapes: LF line ends with numbers of up to five digits,
and CRLF line ends (what spreadsheet programs export) with numbers of up to
seven digits, which recur less, so fewer fields share a str."""

import csv
import io
import os
import random
import sys
import tempfile

import pandas

import pyvorlan
from _timing import best_time, best_times, exit_code, report, verdict

TARGET_BYTES = 20 * 10**6
WORDS = ["wheat", "barley", "north", "south", "total", "ha", "t/ha", "Region", "n/a", "irrigated"]
SHAPES = [
    # (name, largest number, line end)
    ("LF, numbers up to 5 digits", 99_999, "\n"),
    ("CRLF, numbers up to 7 digits", 9_999_999, "\r\n"),
]
CORE_RATE_FLOOR = 400  # MB/s
CORE_RATE_AIM = 1000  # MB/s


def mixed_field(largest):
    def field(rng):
        kind = rng.random()
        if kind < 0.45:
            return str(rng.randint(0, largest))
        if kind < 0.85:
            return rng.choice(WORDS)
        if kind < 0.93:
            return f"{rng.choice(WORDS)}, {rng.choice(WORDS)}"      # needs quotes: comma
        if kind < 0.97:
            return f'{rng.choice(WORDS)} "{rng.choice(WORDS)}"'     # doubled quotes
        return f"{rng.choice(WORDS)}\n{rng.choice(WORDS)}"          # line break inside
    return field


def generate(field, width=12, line_end="\n"):
    """Rows of `width` fields until the CSV text reaches TARGET_BYTES."""
    rng = random.Random(7)
    rows, size = [], 0
    while size < TARGET_BYTES:
        row = [field(rng) for _ in range(width)]
        rows.append(row)
        size += (sum(len(f) + 1 for f in row) + sum(f.count(",") and 2 for f in row)
                 + len(line_end) - 1)
    out = io.StringIO()
    csv.writer(out, lineterminator=line_end).writerows(rows)
    return rows, out.getvalue()


def read_benchmarks(shape, text, tmp):
    ours, peer = best_times(lambda: pyvorlan.parse_csv(text),
                            lambda: list(csv.reader(io.StringIO(text))), repeat=5)
    report(f"[{shape}] parse_csv vs csv.reader", ours, peer, target=2.3)
    # Context: Python's own str.split making (and freeing) one str per field,
    # the cheapest way to make them one by one; parse_csv shares the strs of
    # recurring short fields and parses on a second thread meanwhile.
    flat = text.replace("\r\n", ",").replace("\n", ",")
    floor = best_time(lambda: flat.split(","), repeat=3)
    report(f"  context: str.split making the same number of strs vs csv.reader", floor, peer)

    path = os.path.join(tmp, "mixed.csv")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    ours, peer = best_times(
        lambda: pyvorlan.TableSyntax.from_csv(path),
        lambda: pandas.read_csv(path, header=None, dtype=str, keep_default_na=False), repeat=3)
    report(f"[{shape}] TableSyntax.from_csv vs pandas.read_csv", ours, peer, target=4)


def write_benchmarks(rows, tmp):
    names = [f"c{i}" for i in range(len(rows[0]))]
    recordset = pyvorlan.Recordset(pyvorlan.Schema(names),
                                   [dict(zip(names, row)) for row in rows])

    def stdlib_text():
        out = io.StringIO()
        writer = csv.writer(out)
        writer.writerow(names)
        writer.writerows(rows)
        return out.getvalue()

    ours, peer = best_times(lambda: recordset.to_csv(), stdlib_text, repeat=3)
    report("Recordset.to_csv() vs csv.writer to StringIO", ours, peer, target=3)

    out_path = os.path.join(tmp, "out.csv")

    def stdlib_file():
        with open(out_path, "w", encoding="utf-8", newline="") as f:
            writer = csv.writer(f)
            writer.writerow(names)
            writer.writerows(rows)

    ours, peer = best_times(lambda: recordset.to_csv(out_path), stdlib_file, repeat=3)
    report("Recordset.to_csv(path) vs csv.writer to a file", ours, peer, target=3)


def core_rate():
    _, plain = generate(lambda rng: str(rng.randint(0, 99999)) if rng.random() < 0.5
                        else rng.choice(WORDS))
    seconds = best_time(lambda: pyvorlan.TableSyntax.from_csv_text(plain), repeat=5)
    rate = len(plain.encode()) / 1e6 / seconds
    ok = verdict(rate >= CORE_RATE_FLOOR, "core parse rate")
    print(f"core parse rate (from_csv_text, unquoted): {rate:.0f} MB/s"
          f"  target >= {CORE_RATE_FLOOR} MB/s: {ok}  (aim: {CORE_RATE_AIM} MB/s)", flush=True)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for shape, largest, line_end in SHAPES:
            rows, text = generate(mixed_field(largest), line_end=line_end)
            megabytes = len(text.encode()) / 2**20
            print(f"[{shape}] mixed CSV: {megabytes:.1f} MiB, {len(rows)} rows", flush=True)
            read_benchmarks(shape, text, tmp)
            if line_end == "\n":
                write_benchmarks(rows, tmp)
            del rows, text
    core_rate()
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
