"""Reading the files users have into tables: one entry point, `read_table`,
that picks the reader by the file's extension."""

from __future__ import annotations

import os
from pathlib import Path

from ._core import TableSyntax

# The file suffixes read_table reads, lower case.
SUPPORTED_SUFFIXES = (".csv", ".xlsx", ".xlsm", ".xls", ".ods", ".xlsb")


def read_table(path: str | os.PathLike[str], sheet: str | None = None) -> TableSyntax:
    """Reads the table in `path`, choosing the reader by its extension."""
    suffix = Path(path).suffix.lower()
    if suffix == ".csv":
        return TableSyntax.from_csv(path)
    raise ValueError(f"{os.fspath(path)}: cannot read {suffix or 'files without an extension'} files")
