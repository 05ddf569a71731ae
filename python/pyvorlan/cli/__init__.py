"""The `pyvorlan` command line: extract records from a batch of tables,
check a pattern, and explain what a pattern did to one table."""

from __future__ import annotations

import sys
import traceback
from typing import Any

import click

from ._common import BadInput, debug_option, debug_requested
from .check import check
from .explain import explain
from .extract import extract


class _Main(click.Group):
    """The command group; it turns an unexpected failure into one line on
    stderr, unless `--debug` asks for the traceback."""

    def invoke(self, ctx: click.Context) -> Any:
        try:
            return super().invoke(ctx)
        except BadInput as error:
            cause = error.__cause__ or error.__context__
            if debug_requested(ctx) and cause is not None:
                traceback.print_exception(cause, file=sys.stderr)
            raise
        except (click.exceptions.ClickException, click.exceptions.Exit, click.exceptions.Abort):
            raise
        except Exception as error:
            if debug_requested(ctx):
                raise
            raise click.ClickException(
                f"{type(error).__name__}: {error} (run with --debug for the traceback)") from error


@click.group(cls=_Main, context_settings={"help_option_names": ["-h", "--help"]})
@click.version_option(package_name="pyvorlan")
@debug_option
def main() -> None:
    """Extract relational records from irregular tables with table patterns."""


main.add_command(extract)
main.add_command(check)
main.add_command(explain)
