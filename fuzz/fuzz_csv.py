"""Fuzzes the CSV reader: parse_csv and TableSyntax.from_csv_text take any
text, lone surrogates included, and give rows, a table or a clean error,
never a crash; both read the same rows."""

import atheris

with atheris.instrument_imports():
    import pyvorlan

from _harness import CSV_WORDS, run, text_of

CSV_SEEDS = ['a,b\n1,2\n', '"x ""y""",z\r\n,\n', 'a;b\n"open', '\ufeffh\n\n,,,\n"a\nb",c']


def test_one(data):
    text = text_of(data)
    try:
        rows = pyvorlan.parse_csv(text)
    except (ValueError, RuntimeError, MemoryError):
        rows = None  # a lone surrogate is a UnicodeError, a ValueError
    try:
        table = pyvorlan.TableSyntax.from_csv_text(text)
    except (ValueError, RuntimeError, MemoryError):
        assert rows is None or rows == [], text
        return
    assert rows is not None, text
    # The table holds the rows, shorter ones padded with empty cells.
    assert table.num_rows == len(rows), text
    for r, row in enumerate(rows):
        for c in range(table.num_cols):
            assert table.cell(r, c).text == (row[c] if c < len(row) else ""), text


if __name__ == "__main__":
    run(test_one, CSV_SEEDS, CSV_WORDS)
