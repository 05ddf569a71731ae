"""Patterns kept in files: OPN text in UTF-8, one pattern per file."""

from __future__ import annotations

import os

from ._core import AtpToOpnSerializer, Bindings, OpnCompileError, TablePattern, compile


def save_opn(pattern: TablePattern, path: str | os.PathLike[str]) -> None:
    """Writes the OPN text of `pattern` to `path` (UTF-8, ending in a newline).

    A pattern that has no OPN text (one holding custom predicates, extractors
    or filters, or some transformations) raises the serializer's RuntimeError
    and leaves no file behind. Names bound through `Bindings` are written as
    their EXT names; `load_opn` needs the same bindings to read them back."""
    text = AtpToOpnSerializer.serialize(pattern)
    # newline="": the text is written as it is, also a line break inside a
    # quoted literal.
    with open(path, "w", encoding="utf-8", newline="") as file:
        file.write(text + "\n")


def load_opn(path: str | os.PathLike[str], bindings: Bindings | None = None) -> TablePattern:
    """Compiles the OPN text in the file `path` with `bindings`.

    A compile error is raised as OpnCompileError whose message begins with
    the path and which keeps the error's `line` and `col`; a file that is not
    UTF-8 raises UnicodeDecodeError naming the file; a file that cannot be
    read raises the OSError of `open`."""
    name = os.fspath(path)
    try:
        # newline="": a line break inside a quoted literal is kept as it is.
        with open(path, encoding="utf-8", newline="") as file:
            text = file.read()
    except UnicodeDecodeError as error:
        raise UnicodeDecodeError(error.encoding, error.object, error.start, error.end,
                                 f"{error.reason} (in {name!s})") from None
    try:
        return compile(text, bindings)
    except OpnCompileError as error:
        located = OpnCompileError(f"{name!s}: {error}")
        located.line, located.col = error.line, error.col
        raise located from None
