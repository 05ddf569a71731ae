"""The `pyvorlan extract` command: one pattern over many tables, their
records in one output (or one output per table), and a report of the
tables that gave none."""

from __future__ import annotations

import json
import os
import sys
from collections.abc import Sequence
from typing import IO

import click
from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]

from ._common import EXIT_INCOMPLETE, debug_option, load_bindings, load_pattern, usage_error
from ._inputs import collect_tables
from ._output import (FORMATS, CombinedRecords, SplitNames, atomic_path, recordset_rows,
                      require_parquet, write_records)
from ._run import Extracted, Extraction, Failure

_FORMAT_OF_SUFFIX = {".csv": "csv", ".jsonl": "jsonl", ".parquet": "parquet"}


def _choose_format(format_: str | None, out: str, split: bool) -> str:
    if format_ is not None:
        return format_
    if split:
        return "csv"
    return _FORMAT_OF_SUFFIX.get(os.path.splitext(out)[1].lower(), "csv")


def _existing_parent(path: str, option: str) -> str:
    """The directory `path` goes into; ends the command with status 2 when
    it does not exist or `path` is a directory itself."""
    if os.path.isdir(path):
        usage_error(f"{option} {path}: is a directory")
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        usage_error(f"{option} {path}: directory {os.path.dirname(path)} does not exist")
    return directory


def _prepare_split_directory(out: str) -> None:
    if os.path.exists(out) and not os.path.isdir(out):
        usage_error(f"--output {out}: exists and is not a directory (--split writes one file per table into it)")
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as error:
        usage_error(f"--output {out}: cannot create the directory: {error.strerror or error}")


def _open_combined(directory: str, out: str) -> CombinedRecords:
    try:
        return CombinedRecords(directory)
    except OSError as error:
        usage_error(f"--output {out}: cannot write in {directory}: {error.strerror or error}")


def _write_errors(path: str, failures: Sequence[Failure]) -> None:
    with atomic_path(path) as temporary, open(temporary, "w", encoding="utf-8", newline="\n") as file:
        for failure in failures:
            file.write(json.dumps({"source": failure.source, "kind": failure.kind,
                                   "reason": failure.reason}, ensure_ascii=False))
            file.write("\n")


def _report(failures: Sequence[Failure], total: int, records: int, out: str, stream: IO[str]) -> None:
    tables = f"{total} table{'' if total == 1 else 's'}"
    if failures:
        click.echo(f"{len(failures)} of {tables} produced no records:", file=stream)
        for failure in failures:
            click.echo(f"  {failure.source}: {failure.reason}", file=stream)
    click.echo(f"{records} record{'' if records == 1 else 's'} from {tables} written to {out}",
               file=stream)


@click.command()
@click.argument("pattern", metavar="PATTERN.opn")
@click.argument("tables", nargs=-1, required=True, metavar="TABLES...")
@click.option("-o", "--output", "out", required=True, metavar="OUT",
              help="The output file; with --split, a directory.")
@click.option("--format", "format_", type=click.Choice(FORMATS),
              help="Output format [default: from OUT's suffix, else csv].")
@click.option("--sheet", metavar="NAME", help="The sheet to read from each workbook [default: the first].")
@click.option("--bind", metavar="MODULE:NAME",
              help="Bindings for the pattern's EXT names: a Bindings object or a function returning one.")
@click.option("--split", is_flag=True, help="One output per table in the directory OUT.")
@click.option("--errors", "errors_path", metavar="FILE",
              help="Write one JSON object per table without records (source, kind, reason).")
@click.option("--batch-size", type=click.IntRange(min=1), default=64, show_default=True,
              help="Tables read and matched together.")
@click.option("--strict", is_flag=True, help="A violated CONCAT/JOIN precondition fails the table.")
@debug_option
def extract(pattern: str, tables: tuple[str, ...], out: str, format_: str | None, sheet: str | None,
            bind: str | None, split: bool, errors_path: str | None, batch_size: int,
            strict: bool) -> None:
    """Extract the records of TABLES with the pattern in PATTERN.opn.

    TABLES are table files (.csv, .xlsx, .xlsm, .xls, .ods, .xlsb) or
    directories, searched recursively in sorted order (hidden files are
    skipped, and so are office lock files). All records go to one output with a leading `source` column,
    the table's path (and #sheet with --sheet); attributes are the union
    of all tables' attributes, missing values empty (CSV) or null.

    Exit status: 0 when every table produced records, 1 when some did not
    (listed on stderr), 2 on bad input.
    """
    format_ = _choose_format(format_, out, split)
    if format_ == "parquet":
        require_parquet()
    if split:
        _prepare_split_directory(out)
        directory = out
    else:
        directory = _existing_parent(out, "--output")
    if errors_path is not None:
        _existing_parent(errors_path, "--errors")
    compiled = load_pattern(pattern, load_bindings(bind))
    paths = collect_tables(tables, [out] + ([] if errors_path is None else [errors_path]))

    failures: list[Failure] = []
    records = 0
    names = SplitNames(f".{format_}")
    extraction = Extraction(compiled, sheet=sheet, strict=strict, batch_size=batch_size)
    combined = None if split else _open_combined(directory, out)
    try:
        with tqdm(total=len(paths), unit="table", file=sys.stderr,
                  disable=not sys.stderr.isatty()) as progress:
            for outcome in extraction.run(paths):
                progress.update()
                if isinstance(outcome, Failure):
                    failures.append(outcome)
                    continue
                records += outcome.recordset.size()
                if combined is None:
                    _write_one(out, names, format_, outcome)
                else:
                    combined.add(outcome.source, outcome.recordset)
        if combined is not None:
            write_records(out, format_, combined.columns(), combined.rows())
    finally:
        if combined is not None:
            combined.close()
    if errors_path is not None:
        _write_errors(errors_path, failures)
    _report(failures, len(paths), records, out, sys.stderr)
    if failures:
        click.get_current_context().exit(EXIT_INCOMPLETE)


def _write_one(directory: str, names: SplitNames, format_: str, outcome: Extracted) -> None:
    path = os.path.join(directory, names.name_for(outcome.path, outcome.sheet))
    write_records(path, format_, outcome.recordset.schema.attributes, recordset_rows(outcome.recordset))
