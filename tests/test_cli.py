"""The command line: `pyvorlan extract` over batches of tables into CSV,
JSON lines or Parquet, `pyvorlan check`, the failure report, exit
statuses, one-line errors for bad input, and outputs that are never left
half-written."""

import json
import os
import subprocess
import sys

import pytest
from click.testing import CliRunner

import pyvorlan
from pyvorlan import OpnCompileError, compile as compile_opn
from pyvorlan.cli import main
from pyvorlan.cli import _output, _run
from pyvorlan.cli._common import caret_under

# Names above their values: the first value of a row opens the record and
# takes the rest of the row; an empty cell gives no value.
HEADER_OPN = "[ [ ATTR ]+ ] [ [ VAL : AV->AVP, RT*->REC ] [ BLANK? SKIP | VAL : AV->AVP ]+ ]+"

WEATHER = ("Date,Station,Max temp\n"
           "2025-06-01,Hillside,24.1\n"
           '2025-06-02,"Hill, upper",\n')
RAIN = ("Date,Rain (mm),Station\n"
        "2025-06-03,4.2,Riverbank\n")

# The records of WEATHER (in a/) then RAIN (in b/), over the union of their
# attributes in first-seen order.
COLUMNS = ["source", "Date", "Station", "Max temp", "Rain (mm)"]
ROWS = [
    [os.path.join("in", "a", "weather.csv"), "2025-06-01", "Hillside", "24.1", None],
    [os.path.join("in", "a", "weather.csv"), "2025-06-02", "Hill, upper", None, None],
    [os.path.join("in", "b", "rain.csv"), "2025-06-03", "Riverbank", None, "4.2"],
]


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return path


def invoke(*args):
    return CliRunner().invoke(main, [str(arg) for arg in args])


@pytest.fixture
def batch(tmp_path, monkeypatch):
    """A working directory with the header pattern and in/a/weather.csv,
    in/b/rain.csv, plus files no reader reads (skipped in directories)."""
    monkeypatch.chdir(tmp_path)
    write(tmp_path / "header.opn", HEADER_OPN + "\n")
    write(tmp_path / "in" / "b" / "rain.csv", RAIN)
    write(tmp_path / "in" / "a" / "weather.csv", WEATHER)
    write(tmp_path / "in" / "notes.txt", "not a table")
    write(tmp_path / "in" / ".hidden.csv", "x")
    write(tmp_path / "in" / "a" / "~$weather.csv", "x")
    return tmp_path


def read_csv(path):
    import csv
    with open(path, encoding="utf-8", newline="") as file:
        header, *rows = list(csv.reader(file))
    return header, [[value or None for value in row] for row in rows]


def read_jsonl(path):
    objects = [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]
    return list(objects[0]), [list(obj.values()) for obj in objects]


def read_parquet(path):
    import pyarrow.parquet
    table = pyarrow.parquet.read_table(path)
    return table.column_names, [list(row.values()) for row in table.to_pylist()]


@pytest.mark.parametrize("out, options, reader", [
    ("out.csv", [], read_csv),
    ("out.jsonl", [], read_jsonl),
    ("out.parquet", [], read_parquet),
    ("out.data", ["--format", "jsonl"], read_jsonl),
    ("out.data", [], read_csv),
])
def test_extract_writes_all_records_with_their_source(batch, out, options, reader):
    result = invoke("extract", "header.opn", "in", "-o", out, *options)
    assert (result.exit_code, result.stderr) == (0, f"3 records from 2 tables written to {out}\n")
    assert result.stdout == ""
    assert reader(batch / out) == (COLUMNS, ROWS)


def test_combined_csv_is_rfc4180_with_empty_missing_values(batch):
    invoke("extract", "header.opn", "in/b/rain.csv", "in/a", "-o", "out.csv")
    assert (batch / "out.csv").read_bytes() == (
        b"source,Date,Rain (mm),Station,Max temp\r\n"
        b"in/b/rain.csv,2025-06-03,4.2,Riverbank,\r\n"
        b"in/a/weather.csv,2025-06-01,,Hillside,24.1\r\n"
        b'in/a/weather.csv,2025-06-02,,"Hill, upper",\r\n')


def test_an_attribute_named_source_keeps_its_values_under_a_new_name(batch):
    write(batch / "s.csv", "source,x\nfield,1\n")
    write(batch / "t.csv", "source.1,source\nA,B\n")
    assert invoke("extract", "header.opn", "s.csv", "t.csv", "-o", "out.csv").exit_code == 0
    assert read_csv(batch / "out.csv") == (
        ["source", "source.2", "x", "source.1"],
        [["s.csv", "field", "1", None], ["t.csv", "B", None, "A"]])


def test_split_writes_one_output_per_table_with_distinct_names(batch):
    write(batch / "in" / "c" / "Weather.csv", "Day,Sky\nMon,clear\n")
    result = invoke("extract", "header.opn", "in", "--split", "-o", "out")
    assert result.exit_code == 0, result.stderr
    assert sorted(os.listdir(batch / "out")) == ["Weather-2.csv", "rain.csv", "weather.csv"]
    assert (batch / "out" / "weather.csv").read_bytes().decode() == (
        "Date,Station,Max temp\r\n2025-06-01,Hillside,24.1\r\n2025-06-02,\"Hill, upper\",\r\n")
    assert (batch / "out" / "Weather-2.csv").read_bytes().decode() == "Day,Sky\r\nMon,clear\r\n"


def test_split_in_jsonl_has_only_the_tables_own_attributes(batch):
    assert invoke("extract", "header.opn", "in/b", "--split", "-o", "out", "--format", "jsonl").exit_code == 0
    assert (batch / "out" / "rain.jsonl").read_text(encoding="utf-8") == (
        '{"Date": "2025-06-03", "Rain (mm)": "4.2", "Station": "Riverbank"}\n')


def test_sheet_is_passed_to_the_reader_and_named_in_the_source(batch, monkeypatch):
    asked = []

    def read_table(path, sheet=None):
        asked.append((path, sheet))
        return pyvorlan.TableSyntax.from_csv(path)

    monkeypatch.setattr(_run, "read_table", read_table)
    assert invoke("extract", "header.opn", "in/b/rain.csv", "--sheet", "May: 1", "-o", "o.csv").exit_code == 0
    assert asked == [("in/b/rain.csv", "May: 1")]
    assert read_csv(batch / "o.csv")[1][0][0] == "in/b/rain.csv#May: 1"
    assert invoke("extract", "header.opn", "in/b/rain.csv", "--sheet", "May: 1", "--split", "-o", "o").exit_code == 0
    assert os.listdir(batch / "o") == ["rain-May_ 1.csv"]


def test_workbooks_are_read_sheet_by_name(batch):
    from openpyxl import Workbook
    book = Workbook()
    book.active.title = "Notes"
    book.active.append(["nothing to see"])
    book.create_sheet("May").append(["Date", "Rain (mm)", "Station"])
    book["May"].append(["2025-05-03", 1.5, "Hillside"])
    book.save(batch / "in" / "b" / "spring.xlsx")
    result = invoke("extract", "header.opn", "in/b", "--sheet", "May", "-o", "o.csv",
                    "--errors", "errors.jsonl")
    # The CSV file has no sheets: asking for one fails that table alone.
    assert result.exit_code == 1
    assert read_csv(batch / "o.csv")[1] == [
        [os.path.join("in", "b", "spring.xlsx") + "#May", "2025-05-03", "1.5", "Hillside"]]
    failed = [json.loads(line) for line in (batch / "errors.jsonl").read_text().splitlines()]
    assert [(f["source"], f["kind"]) for f in failed] == [
        (os.path.join("in", "b", "rain.csv") + "#May", "read")]
    assert invoke("extract", "header.opn", "in/b/spring.xlsx", "--sheet", "June",
                  "-o", "o.csv", "--errors", "errors.jsonl").exit_code == 1
    (failure,) = [json.loads(line) for line in (batch / "errors.jsonl").read_text().splitlines()]
    assert "June" in failure["reason"] and "May" in failure["reason"]


def test_tables_are_read_and_matched_batch_by_batch(batch, monkeypatch):
    events = []
    real_read, real_match_many = _run.read_table, _run.AtpMatcher.match_many

    class Matcher:
        @staticmethod
        def match_many(pattern, tables):
            events.append(f"match {len(tables)}")
            return real_match_many(pattern, tables)

    def read_table(path, sheet=None):
        events.append("read")
        return real_read(path, sheet)

    monkeypatch.setattr(_run, "AtpMatcher", Matcher)
    monkeypatch.setattr(_run, "read_table", read_table)
    tables = ["in/a/weather.csv", "in/b/rain.csv"] * 2 + ["in/a/weather.csv"]
    assert invoke("extract", "header.opn", *tables, "--batch-size", "2", "-o", "o.csv").exit_code == 0
    assert events == ["read", "read", "match 2", "read", "read", "match 2", "read", "match 1"]


UNITS_OPN = "[ [ ATTR ] [ VAL : LT->AVP, RT*->REC ] [ VAL : 'Qty'->AVP \" \" VAL : 'Unit'->AVP ] ]+"


# (pattern, a table that gives records, a table that gives none, kind, reason)
@pytest.mark.parametrize("opn, good, bad, kind, reason", [
    (UNITS_OPN, "Item,apple,3 kg\n", "Item,apple\nItem,pear\n",
     "no_match", "the pattern does not fit the table"),
    (UNITS_OPN, "Item,apple,3 kg\n", "Item,apple,3 kg\nItem,pear,5kg\n",
     "content_mismatch", "the layout matched, but a cell's text lacks a delimiter the pattern expects"),
    (UNITS_OPN, "Item,apple,3 kg\n", "Item,apple,3 kg\nFruit,pear,5 g\n",
     "interpretation", "interpretation failed: Working state is not recordset-consistent"),
    ("[ [ VAL : RT*->REC ] [ \"(\"? VAL ]* ]+", "apple\n", "apple,3\n",
     "match_error", "matching failed: Invalid regex '^(?:()$': missing ): ^(?:()$"),
    ("[ [ VAL : RT*->REC ] [ VAL ]* ]+ [ [ VAL ]+ ]*", "apple\n", "",
     "read", "reading failed: no rows: the file is empty or holds only empty lines"),
    ("[ [ VAL : RT*->REC ] ]* [ [ VAL ] [ VAL ] ]*", "apple\n", "pear,3\n",
     "no_records", "the pattern matched, but gave no records"),
])
def test_a_table_without_records_is_reported_and_the_run_goes_on(tmp_path, monkeypatch, opn, good, bad,
                                                                  kind, reason):
    monkeypatch.chdir(tmp_path)
    write(tmp_path / "p.opn", opn)
    for name, text in [("1.csv", good), ("2.csv", bad), ("3.csv", good)]:
        write(tmp_path / "t" / name, text)
    result = invoke("extract", "p.opn", "t", "-o", "out.jsonl", "--errors", "errors.jsonl")
    source = os.path.join("t", "2.csv")
    assert result.exit_code == 1
    assert result.stderr == (f"1 of 3 tables produced no records:\n  {source}: {reason}\n"
                             f"{2 * good.count(chr(10))} records from 3 tables written to out.jsonl\n")
    assert [json.loads(line) for line in (tmp_path / "errors.jsonl").read_text().splitlines()] == [
        {"source": source, "kind": kind, "reason": reason}]
    assert {row[0] for row in read_jsonl(tmp_path / "out.jsonl")[1]} == {
        os.path.join("t", "1.csv"), os.path.join("t", "3.csv")}


def test_errors_file_is_empty_when_every_table_gave_records(batch):
    write(batch / "errors.jsonl", "stale\n")
    assert invoke("extract", "header.opn", "in", "-o", "o.csv", "--errors", "errors.jsonl").exit_code == 0
    assert (batch / "errors.jsonl").read_text() == ""


def test_strict_preconditions_fail_the_table(tmp_path, monkeypatch):
    # Two records sharing the named attribute "Qty": CONCAT would merge them.
    monkeypatch.chdir(tmp_path)
    write(tmp_path / "p.opn", "[ [ VAL : 'Qty'->AVP, ()->REC, BW->CONCAT ] ]+")
    write(tmp_path / "t.csv", "3\n4\n")
    lenient = invoke("extract", "p.opn", "t.csv", "-o", "o.csv")
    assert (lenient.exit_code, read_csv(tmp_path / "o.csv")) == (0, (["source", "Qty"], [["t.csv", "3"], ["t.csv", "4"]]))
    strict = invoke("extract", "p.opn", "t.csv", "-o", "o.csv", "--strict")
    assert strict.exit_code == 1
    assert strict.stderr.splitlines()[1] == (
        "  t.csv: interpretation failed: CONCAT skipped at CellDerivedItem[str=\"3\", index=0, cell=(0, 0), "
        "type=Value]: named attribute 'Qty' occurs in more than one of the concatenated records")


def test_pattern_settings_transform_the_records(batch):
    write(batch / "norm.opn", "<NORM> " + HEADER_OPN)
    write(batch / "t.csv", "Name,Note\nx,a   b\n")
    assert invoke("extract", "norm.opn", "t.csv", "-o", "o.csv").exit_code == 0
    assert read_csv(batch / "o.csv")[1] == [["t.csv", "x", "a b"]]


BINDINGS_MODULE = '''
from pyvorlan import Bindings

def is_code(cell):
    if cell.text == "boom":
        raise ValueError("cannot judge boom")
    return cell.text.isupper()

bindings = Bindings.of().cell("code", is_code)
not_bindings = 42

def make():
    return bindings
'''


@pytest.mark.parametrize("name", ["bindings", "make"])
def test_bindings_supply_the_patterns_callables(tmp_path, monkeypatch, name):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(sys, "path", [p for p in sys.path if p not in ("", os.getcwd())])
    write(tmp_path / "codes_for_cli.py", BINDINGS_MODULE)
    monkeypatch.delitem(sys.modules, "codes_for_cli", raising=False)
    write(tmp_path / "p.opn", "[ [ EXT('code')? VAL : RT*->REC ] [ VAL ]* ]+")
    write(tmp_path / "a.csv", "AB,x\nCD,y\n")
    write(tmp_path / "b.csv", "AB,x\nboom,y\n")
    write(tmp_path / "c.csv", "ab,x\n")
    result = invoke("extract", "p.opn", "a.csv", "b.csv", "c.csv", "a.csv", "-o", "o.csv",
                    "--bind", f"codes_for_cli:{name}")
    assert result.exit_code == 1
    assert result.stderr.splitlines()[1:3] == [
        "  b.csv: matching failed: ValueError: cannot judge boom",
        "  c.csv: the pattern does not fit the table"]
    assert [row[:2] for row in read_csv(tmp_path / "o.csv")[1]] == [
        ["a.csv", "AB"], ["a.csv", "CD"], ["a.csv", "AB"], ["a.csv", "CD"]]


def usage_cases():
    compile_error = ("Error: bad.opn: OPN compile error at 2:10: token recognition error at: '%'\n"
                     "[ [ VAL\t] % ]\n"
                     "       \t  ^\n")
    return [
        (["extract", "missing.opn", "in", "-o", "o.csv"], "missing.opn: no such file"),
        (["extract", "in", "in", "-o", "o.csv"], "in: is a directory, not a pattern file"),
        (["extract", "latin1.opn", "in", "-o", "o.csv"],
         "latin1.opn: not UTF-8 text (byte 5: invalid continuation byte)"),
        (["extract", "bad.opn", "in", "-o", "o.csv"], compile_error),
        (["extract", "header.opn", "in", "nothing.csv", "-o", "o.csv"], "nothing.csv: no such file or directory"),
        (["extract", "header.opn", "empty", "-o", "o.csv"],
         "empty: no tables in this directory (looked for .csv, .xlsx, .xlsm, .xls, .ods, .xlsb)"),
        (["extract", "header.opn", "in/notes.txt", "-o", "o.csv"],
         "in/notes.txt: not a table file (expected one of .csv, .xlsx, .xlsm, .xls, .ods, .xlsb)"),
        (["extract", "header.opn", "in", "-o", "no/dir/o.csv"],
         "--output no/dir/o.csv: directory no/dir does not exist"),
        (["extract", "header.opn", "in", "-o", "in"], "--output in: is a directory"),
        (["extract", "header.opn", "in", "-o", "o.csv", "--errors", "no/e.jsonl"],
         "--errors no/e.jsonl: directory no does not exist"),
        (["extract", "header.opn", "in", "--split", "-o", "header.opn"],
         "--output header.opn: exists and is not a directory (--split writes one file per table into it)"),
        (["extract", "header.opn", "in", "-o", "o.csv", "--bind", "nocolon"], "--bind nocolon: expected module:name"),
        (["extract", "header.opn", "in", "-o", "o.csv", "--bind", "no_such_module_here:b"],
         "--bind no_such_module_here:b: ModuleNotFoundError: No module named 'no_such_module_here'"),
        (["extract", "header.opn", "in", "-o", "o.csv", "--bind", "os:sep"], "--bind os:sep: expected Bindings, got str"),
        (["extract", "header.opn", "in", "-o", "o.csv", "--bind", "os:nothing_here"],
         "--bind os:nothing_here: AttributeError: module 'os' has no attribute 'nothing_here'"),
        (["check", "missing.opn"], "missing.opn: no such file"),
        (["check", "header.opn", "--bind", "nocolon"], "--bind nocolon: expected module:name"),
    ]


@pytest.mark.parametrize("args, message", usage_cases())
def test_bad_input_is_one_error_with_status_2(batch, args, message):
    write(batch / "bad.opn", "[ [ ATTR ] ]\n[ [ VAL\t] % ]\n")
    (batch / "latin1.opn").write_bytes(b"[ [ V\xe9L ] ]")
    (batch / "empty" / "sub").mkdir(parents=True)
    write(batch / "empty" / "sub" / "notes.txt", "")
    result = invoke(*args)
    expected = message if message.startswith("Error: ") else f"Error: {message}\n"
    assert (result.exit_code, result.stderr, result.stdout) == (2, expected, "")
    assert not (batch / "o.csv").exists()


def test_parquet_without_pyarrow_names_the_extra(batch, monkeypatch):
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    result = invoke("extract", "header.opn", "in", "-o", "o.parquet")
    assert (result.exit_code, result.stderr) == (
        2, "Error: --format parquet needs pyarrow: pip install pyvorlan[parquet]\n")


@pytest.mark.parametrize("position", ["before", "after"])
def test_debug_shows_the_traceback_of_bad_input(batch, position):
    args = ["extract", "header.opn", "in", "-o", "o.csv", "--bind", "no_such_module_here:b"]
    args = ["--debug", *args] if position == "before" else [*args, "--debug"]
    result = invoke(*args)
    assert result.exit_code == 2
    assert result.stderr.startswith("Traceback (most recent call last):\n")
    assert result.stderr.endswith("ModuleNotFoundError: No module named 'no_such_module_here'\n"
                                  "Error: --bind no_such_module_here:b: ModuleNotFoundError: "
                                  "No module named 'no_such_module_here'\n")


class Interrupted(BaseException):
    """Stands for an interrupt or a crash in the middle of a run."""


@pytest.mark.parametrize("split", [False, True])
@pytest.mark.parametrize("stop", [KeyboardInterrupt, Interrupted])
def test_an_interrupted_run_leaves_no_half_written_output(batch, monkeypatch, stop, split):
    out = batch / ("out" if split else "out.csv")
    if not split:
        write(out, "the previous run's output\n")
    real_read = _run.read_table
    calls = []

    def read_table(path, sheet=None):
        calls.append(path)
        if len(calls) == 3:
            raise stop()
        return real_read(path, sheet)

    monkeypatch.setattr(_run, "read_table", read_table)
    tables = ["in/a/weather.csv", "in/b/rain.csv"] * 3
    options = ["--split"] if split else []
    try:
        # click turns an interrupt into exit status 1; other BaseExceptions go through.
        assert invoke("extract", "header.opn", *tables, "--batch-size", "1", "-o", out, *options).exit_code == 1
    except Interrupted:
        pass
    assert len(calls) == 3
    if split:
        # The tables finished before the interrupt are complete files.
        assert sorted(os.listdir(out)) == ["rain.csv", "weather.csv"]
        assert (out / "rain.csv").read_bytes().decode() == "Date,Rain (mm),Station\r\n2025-06-03,4.2,Riverbank\r\n"
    else:
        assert out.read_text() == "the previous run's output\n"
    assert sorted(os.listdir(batch)) == ["header.opn", "in", out.name]


def test_unexpected_failure_is_one_line_unless_debug(batch, monkeypatch):
    def disk_full(path, columns, rows):
        raise OSError(28, "No space left on device")

    monkeypatch.setitem(_output.WRITERS, "csv", disk_full)
    result = invoke("extract", "header.opn", "in", "-o", "o.csv")
    assert (result.exit_code, result.stderr) == (
        1, "Error: OSError: [Errno 28] No space left on device (run with --debug for the traceback)\n")
    debug = invoke("extract", "header.opn", "in", "-o", "o.csv", "--debug")
    assert isinstance(debug.exception, OSError)
    assert sorted(os.listdir(batch)) == ["header.opn", "in"]


def test_check_prints_the_normalised_pattern(tmp_path):
    path = write(tmp_path / "p.opn", "// names above\n[[ATTR]+]\n[ [VAL:AV->AVP,RT*->REC] [BLANK?SKIP|VAL:AV->AVP]+ ]+\n")
    result = invoke("check", path)
    assert (result.exit_code, result.stdout, result.stderr) == (0, HEADER_OPN + "\n", "")


@pytest.mark.parametrize("text, message", [
    ("[ [ VAL ]\n  [ VAL ] %", "OPN compile error at 2:10: token recognition error at: '%'\n  [ VAL ] %\n          ^"),
    ("[ [ VAL : LT->REC(1) ] [ VAL : LT->REC(2) ] ]", "OPN compile error: Conflicting REC(n) anchor positions: [1, 2]"),
    ("", "OPN compile error at 1:0: expected subtable pattern, found Eof\n\n^"),
])
def test_check_shows_a_compile_error_under_its_line(tmp_path, text, message):
    path = write(tmp_path / "p.opn", text)
    result = invoke("check", path)
    assert (result.exit_code, result.stdout, result.stderr) == (1, "", f"{path}: {message}\n")


@pytest.mark.parametrize("text, shown", [
    ("[ [ VAL ]\n", "\n^"),                       # the end of the text, past the last line
    ("[ [ VAL ] ]\r\n%", "%\n^"),                # CRLF: a line feed ends the line
    ("[ [ VAL ] ]\r %", "[ [ VAL ] ]  %\n             ^"),  # a lone CR is a column
    ("\t[ [ VAL ] ] %", "\t[ [ VAL ] ] %\n\t            ^"),
    ("[ [ \"日本\" ] ] %", "[ [ \"日本\" ] ] %\n               ^"),  # wide characters take two columns
])
def test_caret_stands_under_the_offending_character(text, shown):
    with pytest.raises(OpnCompileError) as raised:
        compile_opn(text)
    assert caret_under(text, raised.value) == shown


def run_module(*args, cwd):
    return subprocess.run([sys.executable, "-m", "pyvorlan", *args], cwd=cwd,
                          capture_output=True, text=True, timeout=120)


def test_python_dash_m_runs_the_command_line(batch):
    done = run_module("extract", "header.opn", "in", "-o", "out.csv", cwd=batch)
    assert (done.returncode, done.stderr) == (0, "3 records from 2 tables written to out.csv\n")
    assert read_csv(batch / "out.csv") == (COLUMNS, ROWS)
    bad = run_module("extract", "header.opn", "in", "missing", "-o", "out.csv", cwd=batch)
    assert (bad.returncode, bad.stdout, bad.stderr) == (2, "", "Error: missing: no such file or directory\n")
    write(batch / "bad.opn", "[ [ VAL ] ] %")
    check = run_module("check", "bad.opn", cwd=batch)
    assert (check.returncode, check.stderr) == (
        1, "bad.opn: OPN compile error at 1:12: token recognition error at: '%'\n[ [ VAL ] ] %\n            ^\n")


@pytest.mark.parametrize("out, options", [("in/out.csv", ["--errors", "in/errors.csv"]), ("in/out", ["--split"])])
def test_a_second_run_into_the_input_folder_does_not_read_its_own_output(batch, out, options):
    first = invoke("extract", "header.opn", "in", "-o", out, *options)
    again = invoke("extract", "header.opn", "in", "-o", out, *options)
    assert first.stderr == again.stderr == f"3 records from 2 tables written to {out}\n"


def test_progress_bar_only_on_a_terminal(batch):
    import fcntl
    import pty
    import struct
    import termios
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))  # a new pty has no size
    with os.fdopen(leader, "rb", buffering=0) as terminal:
        done = subprocess.run([sys.executable, "-m", "pyvorlan", "extract", "header.opn", "in", "-o", "o.csv"],
                              cwd=batch, stdout=subprocess.PIPE, stderr=follower, timeout=120)
        os.close(follower)
        shown = b""
        while True:
            try:
                chunk = terminal.read(4096)
            except OSError:  # the other end is closed: all was read
                break
            if not chunk:
                break
            shown += chunk
    assert done.returncode == 0
    assert b"2/2" in shown and b"table" in shown
    assert shown.endswith(b"3 records from 2 tables written to o.csv\r\n")
