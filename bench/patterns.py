"""Cell predicates against the Python tests they stand for, on the cells of
one generated table: `CellPredicate.test(cell)` per cell against `re`,
`str.strip` and `in` applied to `cell.text`. Both sides receive the same
Cell handles, so each pays for reaching the cell; ours then tests the text
in place, the peer first makes it a str."""

import random
import re
import sys

import pyvorlan
from _timing import best_times, exit_code, report

ROWS, COLS = 2_000, 50
WORDS = ["wheat", "barley", "north", "south", "total", "ha", "t/ha", "Region", "n/a", "irrigated"]
# The regex predicate's target: what the pattern language's typical value
# conditions look like, a number or a word with a unit.
PATTERN = r"\d+(?:[.,]\d+)?|[A-Za-z]+ ?\(?(?:ha|t/ha)\)?"


def cell_text(rng):
    kind = rng.random()
    if kind < 0.15:
        return rng.choice(["", " ", "  ", "\t"])
    if kind < 0.55:
        return str(rng.randint(0, 99_999))
    if kind < 0.65:
        return f"{rng.randint(0, 999)}.{rng.randint(0, 99)}"
    if kind < 0.9:
        return rng.choice(WORDS)
    return f"{rng.choice(WORDS)} ({rng.choice(WORDS)}) {rng.choice(WORDS)}"


def main():
    rng = random.Random(11)
    table = pyvorlan.TableSyntax.from_rows(
        [[cell_text(rng) for _ in range(COLS)] for _ in range(ROWS)])
    cells = table.all_cells()
    n = len(cells)
    P = pyvorlan.CellPredicate
    print(f"{n} cells", flush=True)

    cases = [
        ("regex_matched(p).test(c) vs re.fullmatch(p, c.text)",
         P.regex_matched(PATTERN).test,
         lambda c, fullmatch=re.fullmatch: fullmatch(PATTERN, c.text) is not None),
        ("blank().test(c) vs not c.text.strip()",
         P.blank().test,
         lambda c: not c.text.strip()),
        ("contains(s).test(c) vs s in c.text",
         P.contains("ha").test,
         lambda c: "ha" in c.text),
    ]
    for name, ours_test, peer_test in cases:
        # The same answers, or the comparison would mean nothing.
        ours_result = [ours_test(c) for c in cells]
        assert ours_result == [peer_test(c) for c in cells], name
        ours, peer = best_times(lambda: [ours_test(c) for c in cells],
                                lambda: [peer_test(c) for c in cells])
        print(f"  {sum(ours_result)} of {n} cells pass; "
              f"{n / ours / 1e6:.1f} M tests/s", flush=True)
        report(name, ours, peer, target=1)

    # Context: the peer with the pattern compiled once by the caller, which
    # saves it the lookup in re's cache that ours makes in its own.
    compiled = re.compile(PATTERN)
    regex_test = P.regex_matched(PATTERN).test
    ours, peer = best_times(lambda: [regex_test(c) for c in cells],
                            lambda: [compiled.fullmatch(c.text) is not None for c in cells])
    report("  context: regex_matched(p).test(c) vs re.compile(p).fullmatch(c.text)", ours, peer)
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
