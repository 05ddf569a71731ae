"""The `pyvorlan check` command: does a pattern file compile, and what is
its normalised text."""

from __future__ import annotations

import click

from .._core import AtpToOpnSerializer, OpnCompileError, compile as compile_opn
from ._common import EXIT_INCOMPLETE, debug_option, describe_compile_error, load_bindings, read_pattern_text


@click.command()
@click.argument("pattern", metavar="PATTERN.opn")
@click.option("--bind", metavar="MODULE:NAME",
              help="Bindings for the pattern's EXT names: a Bindings object or a function returning one.")
@debug_option
def check(pattern: str, bind: str | None) -> None:
    """Compile PATTERN.opn and print its normalised OPN text.

    Exit status: 0 when it compiles; 1 on a compile error, shown with a
    caret under its position; 2 when the file cannot be read or the
    binding cannot be loaded.
    """
    bindings = load_bindings(bind)
    text = read_pattern_text(pattern)
    try:
        compiled = compile_opn(text, bindings)
    except OpnCompileError as error:
        click.echo(describe_compile_error(pattern, text, error), err=True)
        click.get_current_context().exit(EXIT_INCOMPLETE)
    click.echo(AtpToOpnSerializer.serialize(compiled))
