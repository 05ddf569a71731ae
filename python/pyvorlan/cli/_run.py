"""Extracting records from many tables: read a batch, match it in one
parallel call, interpret each match, and say for every table either its
records or why it gave none. Only one batch of tables is held at a time."""

from __future__ import annotations

from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from typing import NamedTuple

from .._core import AtpMatcher, InterpretableTable, Recordset, TableInterpreter, TablePattern, TableSyntax
from .._unmatched import Structure, Unmatched, structure_of, why_unmatched
from ..readers import TableReadError, read_table

# Why a table produced no records; the words of the `--errors` file.
READ = "read"
NO_MATCH = "no_match"
CONTENT_MISMATCH = "content_mismatch"
MATCH_ERROR = "match_error"
INTERPRETATION = "interpretation"
NO_RECORDS = "no_records"


@dataclass(frozen=True)
class Extracted:
    """The records of one table."""

    path: str
    sheet: str | None
    recordset: Recordset

    @property
    def source(self) -> str:
        return source_label(self.path, self.sheet)


@dataclass(frozen=True)
class Failure:
    """A table that produced no records: `kind` is one of the words above,
    `reason` a sentence for the user."""

    source: str
    kind: str
    reason: str


Outcome = Extracted | Failure


def _describe(error: BaseException, plain: tuple[type[BaseException], ...]) -> str:
    # Readers (OSError, ValueError) and the core (RuntimeError) write
    # messages that say what happened; anything else, such as an exception
    # from a user's callback, is shown with its type, often the best clue.
    if isinstance(error, plain):
        return str(error)
    return f"{type(error).__name__}: {error}"


def _read_reason(error: BaseException) -> str:
    # A reader's message starts with the path, which the summary shows
    # already as the table's source.
    reason = _describe(error, (OSError, ValueError, RuntimeError))
    if isinstance(error, TableReadError):
        return reason.removeprefix(f"{error.path}: ")
    return reason


class _Fresh(NamedTuple):
    """A table as read, before its match, and its structure then."""
    table: TableSyntax
    before: Structure


def source_label(path: str, sheet: str | None) -> str:
    """How a table is named in outputs and reports: its path, and the sheet
    when one was asked for."""
    return path if sheet is None else f"{path}#{sheet}"


class Extraction:
    """Runs one pattern over tables, batch by batch."""

    def __init__(self, pattern: TablePattern, *, sheet: str | None = None,
                 strict: bool = False, batch_size: int = 64) -> None:
        if batch_size < 1:
            raise ValueError(f"batch size must be at least 1, got {batch_size}")
        self._pattern = pattern
        self._sheet = sheet
        self._batch_size = batch_size
        self._interpreter = TableInterpreter().with_strict_preconditions(strict)

    def run(self, paths: Sequence[str]) -> Iterator[Outcome]:
        """One outcome per path, in order."""
        for start in range(0, len(paths), self._batch_size):
            yield from self._batch(paths[start:start + self._batch_size])

    def _read(self, path: str) -> _Fresh | Failure:
        try:
            table = read_table(path, self._sheet)
        except Exception as error:  # a broken file must not end the run
            return Failure(source_label(path, self._sheet), READ, f"reading failed: {_read_reason(error)}")
        # Read fresh, each row is one subrow; one subtable per row as well
        # makes a structure that few matches leave exactly as it was, so
        # that a content mismatch shows without matching again.
        if table.num_rows >= 2:
            table.define_subtables(*range(table.num_rows))
        return _Fresh(table, structure_of(table))

    def _batch(self, paths: Sequence[str]) -> Iterator[Outcome]:
        read = [self._read(path) for path in paths]
        try:
            matches = iter(AtpMatcher.match_many(
                self._pattern, [fresh.table for fresh in read if isinstance(fresh, _Fresh)]))
        except Exception:
            yield from self._one_by_one(paths, read)
            return
        for path, fresh in zip(paths, read):
            if isinstance(fresh, Failure):
                yield fresh
            else:
                yield self._outcome(path, fresh, next(matches))

    def _one_by_one(self, paths: Sequence[str], read: list[_Fresh | Failure]) -> Iterator[Outcome]:
        """Finds the table whose error failed a batch by matching each table
        alone. After a failed call either no table was changed or, with
        Python callbacks in the pattern, the tables before the failing one
        were matched already; so each table is read again to start fresh."""
        for path, first in zip(paths, read):
            fresh = self._read(path) if isinstance(first, _Fresh) else first
            if isinstance(fresh, Failure):
                yield fresh
            else:
                yield self._outcome(path, fresh, self._match_one(fresh.table))

    def _match_one(self, table: TableSyntax) -> InterpretableTable | None | Exception:
        try:
            return AtpMatcher.match(self._pattern, table)
        except Exception as error:  # reported for this table alone
            return error

    def _why_unmatched(self, fresh: _Fresh) -> Unmatched:
        try:
            return why_unmatched(self._pattern, fresh.table, fresh.before)
        except Exception:  # a callback that fails on the second look
            return "undetermined"

    def _outcome(self, path: str, fresh: _Fresh,
                 match: InterpretableTable | None | Exception) -> Outcome:
        source = source_label(path, self._sheet)
        if isinstance(match, Exception):
            return Failure(source, MATCH_ERROR, f"matching failed: {_describe(match, (RuntimeError,))}")
        if match is None:
            if self._why_unmatched(fresh) == "content":
                return Failure(source, CONTENT_MISMATCH,
                               "the layout matched, but a cell's text lacks a delimiter the pattern expects")
            return Failure(source, NO_MATCH, "the pattern does not fit the table")
        try:
            recordset = self._pattern.transform(self._interpreter.interpret(match))
        except Exception as error:  # strict preconditions, consistency, transformations
            return Failure(source, INTERPRETATION, f"interpretation failed: {_describe(error, (RuntimeError,))}")
        if recordset.size() == 0:
            return Failure(source, NO_RECORDS, "the pattern matched, but gave no records")
        return Extracted(path, self._sheet, recordset)
