"""Collecting the table files named on the command line: files as given,
directories searched recursively for files the readers can read."""

from __future__ import annotations

import os
from collections.abc import Iterable, Sequence

from ..readers import SUPPORTED_SUFFIXES
from ._common import usage_error


def _is_table_file(name: str) -> bool:
    # Hidden files and the lock files office programs leave beside an open
    # workbook ("~$book.xlsx") are not tables anyone meant to include.
    if name.startswith((".", "~$")):
        return False
    return os.path.splitext(name)[1].lower() in SUPPORTED_SUFFIXES


def _inside(path: str, outputs: Sequence[str]) -> bool:
    real = os.path.realpath(path)
    return any(real == output or real.startswith(output + os.sep) for output in outputs)


def _tables_in(directory: str, outputs: Sequence[str]) -> list[str]:
    found: list[str] = []
    for root, dirs, files in os.walk(directory):
        dirs[:] = [name for name in dirs if not name.startswith(".")]
        found.extend(path for path in (os.path.join(root, name) for name in files if _is_table_file(name))
                     if not _inside(path, outputs))
    # Sorted by path components, so "a/x.csv" and "a/y/z.csv" stay together
    # whatever characters sort between "/" and letters.
    return sorted(found, key=lambda path: os.path.relpath(path, directory).split(os.sep))


def collect_tables(arguments: Iterable[str], outputs: Sequence[str] = ()) -> list[str]:
    """The table files to read, in command-line order, each directory's
    files sorted. Files at or under `outputs` are left out of directories,
    so that a run does not read what an earlier run into the same folder
    wrote. Ends the command with status 2 on a missing or unreadable file,
    a file of a kind no reader reads, or a directory without tables."""
    outputs = [os.path.realpath(output) for output in outputs]
    suffixes = ", ".join(SUPPORTED_SUFFIXES)
    tables: list[str] = []
    for argument in arguments:
        if os.path.isdir(argument):
            found = _tables_in(argument, outputs)
            if not found:
                usage_error(f"{argument}: no tables in this directory (looked for {suffixes})")
            tables.extend(found)
        elif not os.path.exists(argument):
            usage_error(f"{argument}: no such file or directory")
        elif os.path.splitext(argument)[1].lower() not in SUPPORTED_SUFFIXES:
            usage_error(f"{argument}: not a table file (expected one of {suffixes})")
        elif not os.access(argument, os.R_OK):
            usage_error(f"{argument}: permission denied")
        else:
            tables.append(argument)
    return tables
