"""The CSV reader: parse_csv, TableSyntax.from_csv and from_csv_text, and the
round trip from the recordset writer back through the reader."""

import csv
import gc
import inspect
import io
import pathlib
import random
from concurrent.futures import ThreadPoolExecutor

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import names_and_records
from pyvorlan import Recordset, Schema, TableSyntax, parse_csv


def reference_parse(text):
    """The reader's rules, one character at a time (the oracle for the
    property test; the real reader scans in blocks)."""
    rows, row, field = [], [], []
    in_quotes = saw_quote = False
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if in_quotes:
            if c != '"':
                field.append(c)
            elif i + 1 < n and text[i + 1] == '"':
                field.append('"')
                i += 1
            else:
                in_quotes = False
        elif c == '"':
            in_quotes = saw_quote = True
        elif c == ",":
            row.append("".join(field))
            field = []
        elif c in "\r\n":
            if c == "\r" and i + 1 < n and text[i + 1] == "\n":
                i += 1
            if row or field or saw_quote:
                row.append("".join(field))
                rows.append(row)
            row, field, saw_quote = [], [], False
        else:
            field.append(c)
        i += 1
    if row or field or saw_quote:
        row.append("".join(field))
        rows.append(row)
    return rows


# ---- parse_csv ----

@pytest.mark.parametrize("text, rows", [
    ("", []),
    ("a,b\r\nc", [["a", "b"], ["c"]]),
    ("a,b\n", [["a", "b"]]),
    ("\n\n\n", []),
    ("\r\n\r\n", []),
    (",", [["", ""]]),
    ("a,\n", [["a", ""]]),
    ('"', [[""]]),
    ('""', [[""]]),
    ('""\n', [[""]]),
    ('"x,\ny"', [["x,\ny"]]),
    ('a,"b\r\nc",d', [["a", "b\r\nc", "d"]]),
    ('"b\rc"', [["b\rc"]]),
    ('"a""b"', [['a"b']]),
    ('ab"cd"ef', [["abcdef"]]),
    ('a""b', [["ab"]]),
    ('"a"b"c"', [["abc"]]),
    ('"ab"cd,e', [["abcd", "e"]]),
    ('"abc\nd', [["abc\nd"]]),
    ('x"', [["x"]]),
    ('"a"\r\n"b"', [["a"], ["b"]]),
    ("a\rb", [["a"], ["b"]]),
    ("a\nb", [["a"], ["b"]]),
    ("a\r\nb", [["a"], ["b"]]),
    ("a\r\rb", [["a"], ["b"]]),
    ("a\n\r\nb\r", [["a"], ["b"]]),
    (" a ,  ", [[" a ", "  "]]),
    ("  \n", [["  "]]),
    ("a;b\tc", [["a;b\tc"]]),
    ("1,2,3\nx", [["1", "2", "3"], ["x"]]),
    ("\ufeffa,b", [["\ufeffa", "b"]]),
    ("é,日本\n€", [["é", "日本"], ["€"]]),
    ("x" * 100 + "," + "y" * 70, [["x" * 100, "y" * 70]]),
    ('"' + "q," * 80 + '"\n' + "z" * 64, [["q," * 80], ["z" * 64]]),
])
def test_parse_csv(text, rows):
    assert parse_csv(text) == rows
    assert reference_parse(text) == rows


@given(st.text(st.sampled_from(',"\r\n ab')))
@settings(max_examples=500)
def test_parse_csv_follows_the_character_rules(text):
    assert parse_csv(text) == reference_parse(text)


@given(st.lists(st.text(st.sampled_from(',"\r\nab'), max_size=30), max_size=8)
       .map("".join))
def test_parse_csv_long_inputs(text):
    # Joined pieces get past the reader's 64-byte blocks.
    text = text * 5
    assert parse_csv(text) == reference_parse(text)


@pytest.mark.parametrize("repeats", [2000, 120000])  # the larger is read ahead on a thread
def test_parse_csv_from_threads(repeats):
    texts = [f'{i},"q\n{i}"\r\n' * repeats for i in range(6)]
    with ThreadPoolExecutor(3) as pool:
        results = list(pool.map(parse_csv, texts))
    assert results == [[[str(i), f"q\n{i}"]] * repeats for i in range(6)]


# Near-equal short fields: the same first and last bytes and length, or
# 8- and 16-byte boundaries; the reader shares one str per recurring short
# field and must never confuse two of them.
NEAR_EQUAL_FIELDS = ["abcdefghij", "abcdeXghij", "abcdefghi", "abcdefgh", "abcdefg",
                     "0123456789abcdef", "0123456789abcdeF", "0123456789abcdefg",
                     "ab", "ba", "a", "aba", "aca", "n/a", "é", "éa", "ae", "日本", " ", "x y"]


def test_parse_csv_large_text_with_recurring_fields():
    # Over a megabyte, so batches are read ahead on a second thread.
    rng = random.Random(3)
    pool = NEAR_EQUAL_FIELDS + ['say "hi"', "a,b", "line\nbreak", "x" * 40]
    rows = [[rng.choice(pool) if rng.random() < 0.7 else str(rng.randrange(10**6))
             for _ in range(rng.randint(1, 9))] for _ in range(60000)]
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerows(rows)
    assert len(out.getvalue()) > 1 << 20
    assert parse_csv(out.getvalue()) == rows


@pytest.mark.parametrize("repeats", [1, 200000])  # the larger is read ahead on a thread
def test_parse_csv_returns_new_lists_of_str(repeats):
    rows = parse_csv("a,b\nc\n" * repeats)
    assert type(rows) is list and all(type(r) is list for r in rows)
    assert all(type(f) is str for r in rows for f in r)
    assert parse_csv("a") is not parse_csv("a")
    # Hidden from the garbage collector while they were built, the lists
    # are in its sight again: a cycle made through them later is collected.
    assert gc.is_tracked(rows) and all(gc.is_tracked(r) for r in rows)


@pytest.mark.parametrize("text", [b"a,b", None, ["a"], 1])
def test_parse_csv_needs_str(text):
    with pytest.raises(TypeError, match="'text'"):
        parse_csv(text)


def test_parse_csv_text_signature():
    assert parse_csv.__text_signature__ == "(text)"
    assert str(inspect.signature(parse_csv)) == "(text)"


# ---- from_csv_text ----

def cells(table):
    return [[table.cell(r, c).text for c in range(table.num_cols)]
            for r in range(table.num_rows)]


def test_from_csv_text_pads_ragged_rows():
    table = TableSyntax.from_csv_text("a\n1,2,3")
    assert (table.num_rows, table.num_cols) == (2, 3)
    assert cells(table) == [["a", "", ""], ["1", "2", "3"]]


@pytest.mark.parametrize("text", ["", "\n", "\r\n\r\n\n"])
def test_from_csv_text_without_rows(text):
    with pytest.raises(RuntimeError) as info:
        TableSyntax.from_csv_text(text)
    assert info.value.args == ("numRows must be positive: 0",)


def test_from_csv_text_keeps_newlines_in_quotes():
    assert cells(TableSyntax.from_csv_text('"a\r\nb","c\rd"')) == [["a\r\nb", "c\rd"]]


def test_from_csv_text_needs_str():
    with pytest.raises(TypeError, match="'text'"):
        TableSyntax.from_csv_text(b"a")


# ---- from_csv ----

@pytest.fixture
def write(tmp_path):
    def write(data, name="t.csv"):
        path = tmp_path / name
        path.write_bytes(data)
        return path
    return write


@pytest.mark.parametrize("as_path", [str, pathlib.Path])
def test_from_csv(write, as_path):
    table = TableSyntax.from_csv(as_path(write("h1,h2\n1\n".encode())))
    assert cells(table) == [["h1", "h2"], ["1", ""]]


@pytest.mark.parametrize("data, expected", [
    (b'"a\r\nb",c\r\n', [["a\nb", "c"]]),
    (b'"a\rb",c\r', [["a\nb", "c"]]),
    (b'"a\r\r\nb"', [["a\n\nb"]]),
    (b'"a\nb"', [["a\nb"]]),
    (b"x\r\r\ny", [["x"], ["y"]]),
])
def test_from_csv_translates_newlines(write, data, expected):
    assert cells(TableSyntax.from_csv(write(data))) == expected


def test_from_csv_and_from_csv_text_differ_inside_quotes(write):
    text = 'k,"line1\r\nline2"\r\n'
    assert TableSyntax.from_csv(write(text.encode())).cell(0, 1).text == "line1\nline2"
    assert TableSyntax.from_csv_text(text).cell(0, 1).text == "line1\r\nline2"


def test_from_csv_keeps_a_byte_order_mark(write):
    table = TableSyntax.from_csv(write(b"\xef\xbb\xbfa,b\n"))
    assert table.cell(0, 0).text == "\ufeffa"


@pytest.mark.parametrize("data", [b"", b"\n\r\n", b"\r\r\n\n"])
def test_from_csv_without_rows(write, data):
    with pytest.raises(RuntimeError) as info:
        TableSyntax.from_csv(write(data))
    assert info.value.args == ("numRows must be positive: 0",)


@pytest.mark.parametrize("data", [
    b"ab,\xff\n",
    b"\x80",
    b"ok\xc0\x80",
    b"a,\xed\xa0\x80",
    b"a\xf4\x90\x80\x80",
    b"\xe2\x82",
    b"caf\xc3\xa9,\xe2\x82\xac,\xe2(\xa1",
])
def test_from_csv_invalid_utf8(write, data):
    with pytest.raises(UnicodeDecodeError) as info:
        TableSyntax.from_csv(write(data))
    error = info.value
    with pytest.raises(UnicodeDecodeError) as python:
        data.decode("utf-8")
    assert (error.encoding, error.object, error.reason) == ("utf-8", data, "invalid utf-8")
    assert (error.start, error.end) == (python.value.start, python.value.start + 1)


def test_from_csv_invalid_utf8_message(write):
    with pytest.raises(UnicodeDecodeError) as info:
        TableSyntax.from_csv(write(b"ab\xff"))
    assert str(info.value) == "'utf-8' codec can't decode byte 0xff in position 2: invalid utf-8"


@pytest.mark.parametrize("where, error, errno, text", [
    ("absent.csv", FileNotFoundError, 2, "No such file or directory (os error 2)"),
    (".", IsADirectoryError, 21, "Is a directory (os error 21)"),
    ("a\0b", OSError, 22, "Invalid argument (os error 22)"),
])
@pytest.mark.parametrize("as_path", [str, pathlib.Path])
def test_from_csv_file_errors(tmp_path, where, error, errno, text, as_path):
    path = str(tmp_path / where)
    with pytest.raises(error) as info:
        TableSyntax.from_csv(as_path(path) if "\0" not in path else path)
    assert type(info.value) is error
    assert info.value.errno == errno
    assert info.value.filename == path
    assert info.value.strerror == f"cannot read {path}: {text}"


@pytest.mark.parametrize("path", [b"t.csv", 1, None])
def test_from_csv_path_type(path):
    with pytest.raises(TypeError, match="'path'"):
        TableSyntax.from_csv(path)


def test_from_csv_fspath_must_give_str():
    class BytesPath:
        def __fspath__(self):
            return b"t.csv"

    with pytest.raises(TypeError, match="'path'"):
        TableSyntax.from_csv(BytesPath())


@pytest.mark.parametrize("name, signature, doc", [
    ("from_csv", "(path)",
     "Reads a CSV file (UTF-8, universal newlines as `Path.read_text`) and\n"
     "builds the table with the CLI runner's parsing rules (`parse_csv`):\n"
     "RFC 4180, empty lines skipped, ragged rows padded with empty cells."),
    ("from_csv_text", "(text)",
     "`from_csv` for CSV text already in memory (no newline translation)."),
])
def test_static_method_signatures_and_docs(name, signature, doc):
    method = getattr(TableSyntax, name)
    assert str(inspect.signature(method)) == signature
    assert method.__doc__ == doc
    assert isinstance(inspect.getattr_static(TableSyntax, name), staticmethod)


# ---- writer to reader ----

def written_rows(names, records):
    """The rows the writer puts out, missing values as empty fields."""
    return [list(names)] + [["" if v is None else v for v in r] for r in records]


def readable(rows):
    """What the reader can give back: a row of no fields (a recordset without
    attributes) is written as an empty line, which is skipped like any."""
    return [r for r in rows if r != []]


@given(names_and_records(), st.sampled_from(["\r\n", "\n", "\r"]))
@settings(max_examples=300)
def test_writer_output_reads_back(data, newline):
    names, records = data
    rs = Recordset(Schema(names), [dict(zip(names, r)) for r in records])
    text = rs.to_csv(newline=newline, quote_all=False)
    assert parse_csv(text) == readable(written_rows(names, records))


@pytest.mark.parametrize("names, records, rows", [
    # A lone CR, inside quotes, survives parse_csv.
    (["a"], [["x\ry"]], [["a"], ["x\ry"]]),
    # One attribute: an empty or missing value is written as "" and read back.
    (["a"], [[""], [None], ["v"]], [["a"], [""], [""], ["v"]]),
    # No attributes: every line is empty.
    ([], [[], []], []),
    # An empty name alone is a header line of "".
    ([""], [["v"]], [[""], ["v"]]),
    # Two attributes never make an empty line.
    (["a", "b"], [[None, None]], [["a", "b"], ["", ""]]),
])
def test_writer_to_reader_edges(names, records, rows):
    rs = Recordset(Schema(names), [dict(zip(names, r)) for r in records])
    assert parse_csv(rs.to_csv()) == rows


def test_lone_cr_in_a_value_reads_back_as_lf_from_a_file(tmp_path):
    rs = Recordset(Schema(["a"]), [{"a": "x\ry"}])
    path = tmp_path / "cr.csv"
    rs.to_csv(path)
    assert cells(TableSyntax.from_csv(path)) == [["a"], ["x\ny"]]
