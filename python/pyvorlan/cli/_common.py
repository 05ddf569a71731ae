"""What the commands share: loading a pattern file with its bindings,
showing a compile error under its line, and turning bad input into one line
on stderr with exit status 2 (a traceback only with `--debug`)."""

from __future__ import annotations

import importlib
import os
import sys
import unicodedata
from typing import Any, Callable, NoReturn, TypeVar

import click

from .._core import Bindings, OpnCompileError, TablePattern, compile as compile_opn

# Exit statuses shared by every command.
EXIT_OK = 0
EXIT_INCOMPLETE = 1
EXIT_USAGE = 2

_DEBUG_KEY = "pyvorlan.debug"

F = TypeVar("F", bound=Callable[..., Any])


class BadInput(click.ClickException):
    """Bad input named on the command line (a missing file, a pattern that
    does not compile, a binding that does not import): shown as one
    "Error: ..." line, without click's usage banner, exit status 2."""

    exit_code = EXIT_USAGE


def usage_error(message: str) -> NoReturn:
    """Ends the command with `message` on stderr and exit status 2."""
    raise BadInput(message)


def _remember_debug(ctx: click.Context, _param: click.Parameter, value: bool) -> bool:
    # Kept in the context's meta, which the whole command tree shares, so
    # that the group's error handling sees a flag given to any subcommand.
    if value:
        ctx.meta[_DEBUG_KEY] = True
    return value


def debug_option(command: F) -> F:
    """Adds `--debug` to a command: tracebacks instead of one-line errors."""
    return click.option("--debug", is_flag=True, expose_value=False, is_eager=True,
                        callback=_remember_debug,
                        help="Show the full traceback of an error.")(command)


def debug_requested(ctx: click.Context) -> bool:
    """Whether `--debug` was given to the group or to the running command."""
    return bool(ctx.meta.get(_DEBUG_KEY))


def load_bindings(spec: str | None) -> Bindings | None:
    """The bindings named by `--bind module:name`: a `Bindings` object, or a
    callable without arguments that returns one. Modules are looked up in
    the working directory too, as `python -m` would."""
    if spec is None:
        return None
    module_name, _, attribute = spec.partition(":")
    if not module_name or not attribute:
        usage_error(f"--bind {spec}: expected module:name")
    if os.getcwd() not in sys.path and "" not in sys.path:
        sys.path.insert(0, os.getcwd())
    try:
        target = getattr(importlib.import_module(module_name), attribute)
        bindings = target() if callable(target) and not isinstance(target, Bindings) else target
    except Exception as error:  # importing or calling user code can fail with anything
        usage_error(f"--bind {spec}: {type(error).__name__}: {error}")
    if not isinstance(bindings, Bindings):
        usage_error(f"--bind {spec}: expected Bindings, got {type(bindings).__name__}")
    return bindings


def _caret_indent(prefix: str) -> str:
    # The caret must land under the character on a terminal: tabs are kept
    # as tabs, wide characters take two columns, combining marks none.
    out = []
    for char in prefix:
        if char == "\t":
            out.append("\t")
        elif unicodedata.combining(char):
            continue
        elif unicodedata.east_asian_width(char) in ("W", "F"):
            out.append("  ")
        else:
            out.append(" ")
    return "".join(out)


def caret_under(text: str, error: OpnCompileError) -> str:
    """The line of `text` that the compile error points at, with a caret
    under its column; empty when the error has no position. Lines are
    counted at line feeds only and columns from 0, as the compiler counts
    them; a position just past the last line (an unexpected end of the
    text) shows an empty line."""
    if error.line is None or error.col is None:
        return ""
    lines = text.split("\n")
    line = lines[error.line - 1] if 0 < error.line <= len(lines) else ""
    # A carriage return would send the cursor back over the line; it counts
    # as one column, so a space stands in for it.
    line = line.replace("\r", " ")
    return f"{line}\n{_caret_indent(line[:error.col])}^"


def read_pattern_text(path: str | os.PathLike[str]) -> str:
    """The OPN text of the file at `path`, exactly as written (line ends
    untranslated, so positions match the compiler's); an unreadable file
    ends the command with status 2."""
    try:
        with open(path, encoding="utf-8", newline="") as file:
            return file.read()
    except FileNotFoundError:
        usage_error(f"{os.fspath(path)}: no such file")
    except IsADirectoryError:
        usage_error(f"{os.fspath(path)}: is a directory, not a pattern file")
    except OSError as error:
        usage_error(f"{os.fspath(path)}: cannot read: {error.strerror or error}")
    except UnicodeDecodeError as error:
        usage_error(f"{os.fspath(path)}: not UTF-8 text (byte {error.start}: {error.reason})")


def describe_compile_error(path: str | os.PathLike[str], text: str, error: OpnCompileError) -> str:
    """The compile error naming the file, then the offending line with a
    caret under the column when the error has a position."""
    return f"{os.fspath(path)}: {error}\n{caret_under(text, error)}".rstrip()


def load_pattern(path: str | os.PathLike[str], bindings: Bindings | None = None) -> TablePattern:
    """Compiles the OPN file at `path`; an unreadable file or a compile error
    ends the command with status 2, the error shown under its line."""
    text = read_pattern_text(path)
    try:
        return compile_opn(text, bindings)
    except OpnCompileError as error:
        usage_error(describe_compile_error(path, text, error))
