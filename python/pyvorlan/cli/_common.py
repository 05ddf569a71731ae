"""What the commands share: loading a pattern file with its bindings, and
turning a bad argument into one line on stderr with exit status 2."""

from __future__ import annotations

import importlib
import os
from typing import NoReturn

import click

from .._core import Bindings, OpnCompileError, TablePattern, compile as compile_opn


def usage_error(message: str) -> NoReturn:
    """Ends the command with `message` on stderr and exit status 2."""
    raise click.UsageError(message)


def load_bindings(spec: str | None) -> Bindings | None:
    """The bindings named by `--bind module:name`: a `Bindings` object, or a
    callable without arguments that returns one."""
    if spec is None:
        return None
    module_name, _, attribute = spec.partition(":")
    if not module_name or not attribute:
        usage_error(f"--bind {spec}: expected module:name")
    try:
        target = getattr(importlib.import_module(module_name), attribute)
    except Exception as error:  # an import can fail with anything
        usage_error(f"--bind {spec}: {type(error).__name__}: {error}")
    bindings = target() if callable(target) and not isinstance(target, Bindings) else target
    if not isinstance(bindings, Bindings):
        usage_error(f"--bind {spec}: expected Bindings, got {type(bindings).__name__}")
    return bindings


def caret_under(text: str, error: OpnCompileError) -> str:
    """The line of `text` that the compile error points at, with a caret
    under its column; empty when the error has no position."""
    if error.line is None or error.col is None:
        return ""
    lines = text.splitlines() or [""]
    line = lines[min(error.line, len(lines)) - 1]
    return f"{line}\n{' ' * error.col}^"


def load_pattern(path: str | os.PathLike[str], bindings: Bindings | None = None) -> TablePattern:
    """Compiles the OPN file at `path`; an unreadable file or a compile error
    ends the command with status 2, the error shown under its line."""
    try:
        with open(path, encoding="utf-8") as file:
            text = file.read()
    except (OSError, UnicodeDecodeError) as error:
        usage_error(f"{os.fspath(path)}: {error}")
    try:
        return compile_opn(text, bindings)
    except OpnCompileError as error:
        usage_error(f"{os.fspath(path)}: {error}\n{caret_under(text, error)}".rstrip())
