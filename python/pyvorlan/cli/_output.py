"""Writing records out: CSV, JSON lines or Parquet, always through a
temporary file that is renamed into place when complete, so that an
interrupted run never leaves a half-written output behind."""

from __future__ import annotations

import csv
import json
import os
import re
import tempfile
from collections.abc import Callable, Iterable, Iterator, Sequence
from contextlib import contextmanager, suppress
from typing import Any

from .._core import Recordset
from ._common import usage_error

FORMATS = ("csv", "jsonl", "parquet")
SOURCE_COLUMN = "source"

Row = Sequence[str | None]


@contextmanager
def atomic_path(path: str) -> Iterator[str]:
    """A temporary path beside `path` to write to; on leaving the block
    normally it replaces `path`, on any exception (an interrupt too) it is
    removed and `path` stays as it was."""
    directory, name = os.path.split(os.path.abspath(path))
    descriptor, temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".part", dir=directory)
    os.close(descriptor)
    try:
        yield temporary
        # mkstemp makes the file private; the output gets the permissions
        # any newly created file of this user would get.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException:
        with suppress(OSError):
            os.unlink(temporary)
        raise


def _write_csv(path: str, columns: Sequence[str], rows: Iterable[Row]) -> None:
    # RFC 4180 with CRLF line ends, as Recordset.to_csv writes; a missing
    # value is an empty field.
    with open(path, "w", encoding="utf-8", newline="") as file:
        writer = csv.writer(file, lineterminator="\r\n")
        writer.writerow(columns)
        writer.writerows(["" if value is None else value for value in row] for row in rows)


def _write_jsonl(path: str, columns: Sequence[str], rows: Iterable[Row]) -> None:
    # Every object has every column, a missing value as null.
    with open(path, "w", encoding="utf-8", newline="\n") as file:
        for row in rows:
            file.write(json.dumps(dict(zip(columns, row)), ensure_ascii=False))
            file.write("\n")


_PARQUET_CHUNK = 65536


def require_parquet() -> None:
    """Ends the command with status 2 when pyarrow, which writes Parquet,
    is not installed."""
    try:
        import pyarrow  # type: ignore[import-untyped, unused-ignore]  # noqa: F401
        import pyarrow.parquet  # type: ignore[import-untyped, unused-ignore]  # noqa: F401
    except ImportError:
        usage_error("--format parquet needs pyarrow: pip install pyvorlan[parquet]")


def _write_parquet(path: str, columns: Sequence[str], rows: Iterable[Row]) -> None:
    import pyarrow  # type: ignore[import-untyped, unused-ignore]
    import pyarrow.parquet  # type: ignore[import-untyped, unused-ignore]

    schema = pyarrow.schema([pyarrow.field(name, pyarrow.string()) for name in columns])

    def table_of(chunk: list[Row]) -> Any:
        return pyarrow.Table.from_arrays(
            [pyarrow.array([row[i] for row in chunk], pyarrow.string()) for i in range(len(columns))],
            schema=schema)

    # Written in row groups, so memory stays bounded by one chunk.
    with pyarrow.parquet.ParquetWriter(path, schema) as writer:
        chunk: list[Row] = []
        written = False
        for row in rows:
            chunk.append(row)
            if len(chunk) == _PARQUET_CHUNK:
                writer.write_table(table_of(chunk))
                chunk, written = [], True
        if chunk or not written:
            writer.write_table(table_of(chunk))


Writer = Callable[[str, Sequence[str], Iterable[Row]], None]
WRITERS: dict[str, Writer] = {"csv": _write_csv, "jsonl": _write_jsonl, "parquet": _write_parquet}


def write_records(path: str, format_: str, columns: Sequence[str], rows: Iterable[Row]) -> None:
    """Writes `columns` and `rows` to `path` in `format_`, atomically."""
    with atomic_path(path) as temporary:
        WRITERS[format_](temporary, columns, rows)


def recordset_rows(recordset: Recordset) -> Iterator[Row]:
    """The values of each record in schema order, None where missing."""
    for record in recordset:
        yield list(record.values().values())


class CombinedRecords:
    """The records of many tables gathered for one output. Its columns, the
    union of all attributes in first-seen order, are known only at the end,
    so the records wait in an anonymous temporary file (gone with the
    process, however it ends) instead of in memory."""

    def __init__(self, directory: str) -> None:
        self._spool = tempfile.TemporaryFile("w+", encoding="utf-8", dir=directory)
        self._attributes: dict[str, None] = {}
        # (source, its attributes, its number of records) per table.
        self._tables: list[tuple[str, list[str], int]] = []

    def close(self) -> None:
        self._spool.close()

    def __enter__(self) -> CombinedRecords:
        return self

    def __exit__(self, *_: Any) -> None:
        self.close()

    def add(self, source: str, recordset: Recordset) -> None:
        attributes = recordset.schema.attributes
        self._attributes.update(dict.fromkeys(attributes))
        count = 0
        for row in recordset_rows(recordset):
            self._spool.write(json.dumps(row, ensure_ascii=False))
            self._spool.write("\n")
            count += 1
        self._tables.append((source, attributes, count))

    def columns(self) -> list[str]:
        """`source`, then every attribute; an attribute itself named
        `source` is renamed to the first free `source.N`."""
        taken = set(self._attributes)
        renamed = SOURCE_COLUMN
        number = 0
        while renamed in taken:
            number += 1
            renamed = f"{SOURCE_COLUMN}.{number}"
        return [SOURCE_COLUMN] + [renamed if name == SOURCE_COLUMN else name
                                  for name in self._attributes]

    def rows(self) -> Iterator[Row]:
        """Each record with its source, spread over the columns."""
        position = {name: index + 1 for index, name in enumerate(self._attributes)}
        width = len(position) + 1
        self._spool.seek(0)
        for source, attributes, count in self._tables:
            places = [position[name] for name in attributes]
            for _ in range(count):
                row: list[str | None] = [None] * width
                row[0] = source
                for place, value in zip(places, json.loads(self._spool.readline())):
                    row[place] = value
                yield row


_UNSAFE = re.compile(r'[\x00-\x1f/\\:*?"<>|]')


class SplitNames:
    """File names for one output per table: the table file's stem (and
    sheet), made safe for a file system, numbered when two tables would
    share a name (compared without case, for case-insensitive systems)."""

    def __init__(self, suffix: str) -> None:
        self._suffix = suffix
        self._taken: set[str] = set()

    def name_for(self, path: str, sheet: str | None) -> str:
        stem = os.path.splitext(os.path.basename(path))[0]
        if sheet is not None:
            stem = f"{stem}-{sheet}"
        stem = _UNSAFE.sub("_", stem).lstrip(".") or "table"
        name = f"{stem}{self._suffix}"
        number = 1
        while name.casefold() in self._taken:
            number += 1
            name = f"{stem}-{number}{self._suffix}"
        self._taken.add(name.casefold())
        return name
