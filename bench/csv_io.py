"""CSV in and out against the standard library and pandas, on ~20 MB of
generated CSV."""

import csv
import io
import os
import random
import tempfile

import pandas

import pyvorlan
from _timing import best_time, report

TARGET_BYTES = 20 * 10**6
WORDS = ["wheat", "barley", "north", "south", "total", "ha", "t/ha", "Region", "n/a", "irrigated"]


def mixed_field(rng):
    kind = rng.random()
    if kind < 0.45:
        return str(rng.randint(0, 99999))
    if kind < 0.85:
        return rng.choice(WORDS)
    if kind < 0.93:
        return f"{rng.choice(WORDS)}, {rng.choice(WORDS)}"           # needs quotes: comma
    if kind < 0.97:
        return f'{rng.choice(WORDS)} "{rng.choice(WORDS)}"'          # doubled quotes
    return f"{rng.choice(WORDS)}\n{rng.choice(WORDS)}"               # line break inside


def generate(field, width=12):
    """Rows of `width` fields until the CSV text reaches TARGET_BYTES."""
    rng = random.Random(7)
    rows, size = [], 0
    while size < TARGET_BYTES:
        row = [field(rng) for _ in range(width)]
        rows.append(row)
        size += sum(len(f) + 1 for f in row) + sum(f.count(",") and 2 for f in row)
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerows(rows)
    return rows, out.getvalue()


def main():
    rows, text = generate(mixed_field)
    megabytes = len(text.encode()) / 2**20
    print(f"mixed CSV: {megabytes:.1f} MiB, {len(rows)} rows", flush=True)

    ours = best_time(lambda: pyvorlan.parse_csv(text), repeat=5)
    peer = best_time(lambda: list(csv.reader(io.StringIO(text))), repeat=5)
    report("parse_csv vs csv.reader", ours, peer, target=2)
    # Context: Python's own str.split making (and freeing) one str per field,
    # the cheapest way to make them one by one; parse_csv shares the strs of
    # recurring short fields and parses on a second thread meanwhile.
    flat = text.replace("\n", ",")
    floor = best_time(lambda: flat.split(","), repeat=3)
    report("  context: str.split making the same number of strs vs csv.reader", floor, peer)

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "mixed.csv")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        ours = best_time(lambda: pyvorlan.TableSyntax.from_csv(path), repeat=3)
        peer = best_time(lambda: pandas.read_csv(path, header=None, dtype=str,
                                                 keep_default_na=False), repeat=3)
        report("TableSyntax.from_csv vs pandas.read_csv", ours, peer, target=4)

        names = [f"c{i}" for i in range(len(rows[0]))]
        recordset = pyvorlan.Recordset(pyvorlan.Schema(names),
                                       [dict(zip(names, row)) for row in rows])

        def stdlib_text():
            out = io.StringIO()
            writer = csv.writer(out)
            writer.writerow(names)
            writer.writerows(rows)
            return out.getvalue()

        ours = best_time(lambda: recordset.to_csv(), repeat=3)
        peer = best_time(stdlib_text, repeat=3)
        report("Recordset.to_csv() vs csv.writer to StringIO", ours, peer, target=3)

        out_path = os.path.join(tmp, "out.csv")

        def stdlib_file():
            with open(out_path, "w", encoding="utf-8", newline="") as f:
                writer = csv.writer(f)
                writer.writerow(names)
                writer.writerows(rows)

        ours = best_time(lambda: recordset.to_csv(out_path), repeat=3)
        peer = best_time(stdlib_file, repeat=3)
        report("Recordset.to_csv(path) vs csv.writer to a file", ours, peer, target=3)

    _, plain = generate(lambda rng: str(rng.randint(0, 99999)) if rng.random() < 0.5
                        else rng.choice(WORDS))
    seconds = best_time(lambda: pyvorlan.TableSyntax.from_csv_text(plain), repeat=3)
    rate = len(plain.encode()) / 2**20 / seconds
    print(f"core parse rate (from_csv_text, unquoted): {rate:.0f} MiB/s  (aim: 1 GB/s)", flush=True)


if __name__ == "__main__":
    main()
