"""Compiling OPN texts: the time per KB of texts of 1 KB, 100 KB and 10 MB
made of repeated rows and fragment references, which must stay within 1.5x
across the sizes (compilation is linear in the text); and, for a sense of
scale, the compile time of a typical 200-character pattern next to
`re.compile` of a 200-character regex."""

import re
import sys

import pyvorlan
from _timing import best_time, best_times, exit_code, verdict

HEADER = "$c = [ VAL : LT->REC ] $h = [ ATTR = TRIM.UC ] $r = [ [ $h ] [ $c ]+ ] <NORM> "
UNIT = "[ [ $h ] [ VAL #'x' : (LT & !BLANK)*->REC ] [ $c ]* ] [ $r ]+ "

# A pattern as users write them: a header row of attributes, value rows
# with a record per row and units joined from the header.
TYPICAL = ("$name = [ ATTR = TRIM ] <NORM, ANCH(0)> { 'Region.*'? [ [ SKIP ] [ $name ]+ ] "
           "[ [ VAL #'key' = TRIM.UC ] [ (VAL : ^(LT & !BLANK)*->REC){';'} ]+ ]+ "
           "[ [ ~'Total'? SKIP ] [ VAL #'va' : ^AV*->AVP ]* ]? }+")
REGEX = (r"(?P<region>[A-Z][a-z]+(?:[ -][A-Z][a-z]+)*)\s*[,;]\s*(?P<crop>wheat|barley|maize|rye)"
         r"\s*[,;]\s*(?P<area>\d{1,6}(?:[.,]\d+)?)\s*(?:ha|hectares?|acres?)\s*[,;]\s*"
         r"(?P<yield>\d+(?:\.\d+)?)\s*t/ha\s*[.!]?$")


def text_of(size):
    """A text of about `size` characters: the fragment definitions, then one
    subtable of repeated rows."""
    count = max(1, (size - len(HEADER) - 4) // len(UNIT))
    return HEADER + "{ " + UNIT * count + "}"


def main():
    per_kb = {}
    for label, size, repeat in [("1 KB", 1_000, 5), ("100 KB", 100_000, 5),
                                ("10 MB", 10_000_000, 3)]:
        text = text_of(size)
        assert isinstance(pyvorlan.compile(text), pyvorlan.TablePattern)
        seconds = best_time(lambda: pyvorlan.compile(text), repeat=repeat)
        per_kb[label] = seconds / (len(text) / 1024)
        print(f"compile {label} ({len(text)} characters): {seconds * 1e3:.2f} ms, "
              f"{per_kb[label] * 1e6:.1f} us/KB", flush=True)
    spread = max(per_kb.values()) / min(per_kb.values())
    name = "time per KB, largest / smallest across 1 KB, 100 KB, 10 MB"
    print(f"{name}: {spread:.2f}  target <= 1.5: {verdict(spread <= 1.5, name)}", flush=True)

    assert len(TYPICAL) == 200 and len(REGEX) == 200, (len(TYPICAL), len(REGEX))

    def regex_compile():
        # re keeps compiled patterns in a cache; emptying it makes every call
        # compile, as every call of ours does.
        re.purge()
        return re.compile(REGEX)

    ours, peer = best_times(lambda: pyvorlan.compile(TYPICAL), regex_compile)
    print(f"compile a 200-character pattern: {ours * 1e6:.1f} us; "
          f"re.compile of a 200-character regex: {peer * 1e6:.1f} us "
          f"(ratio re / ours {peer / ours:.2f})", flush=True)
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
