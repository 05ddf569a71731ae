"""The `pyvorlan explain` command: what a pattern did to one table, as a
coloured grid in the terminal and, with --html, as a self-contained page."""

from __future__ import annotations

import os
import sys
import traceback

import click
from rich.console import Console

from ..explanation import explain as explain_table, render_html, render_terminal
from ..readers import read_table
from ._common import load_bindings, load_pattern, usage_error


@click.command()
@click.argument("pattern_file", metavar="PATTERN.opn", type=click.Path(dir_okay=False))
@click.argument("table_file", metavar="TABLE", type=click.Path(dir_okay=False))
@click.option("--sheet", metavar="NAME", help="The sheet of a workbook to read.")
@click.option("--bind", "bind", metavar="module:name",
              help="Bindings for the pattern's named predicates and filters.")
@click.option("--html", "html_path", metavar="report.html", type=click.Path(dir_okay=False),
              help="Also write the explanation as a self-contained HTML page.")
@click.option("--debug", is_flag=True, help="Show tracebacks of errors.")
def explain(pattern_file: str, table_file: str, sheet: str | None, bind: str | None,
            html_path: str | None, debug: bool) -> None:
    """Show what PATTERN.opn does to TABLE: each cell's items, the subtables
    and subrows found, each action with its anchor and provided items, and
    the diagnostics. Exit status 0 when the pattern matched, 1 when it did
    not, 2 on bad arguments."""
    pattern = load_pattern(pattern_file, load_bindings(bind))
    try:
        table = read_table(table_file, sheet)
    except Exception as error:  # a reader can fail with anything on a bad file
        if debug:
            traceback.print_exc()
        usage_error(f"{table_file}: {error}")
    try:
        explanation = explain_table(pattern, table)
    except Exception as error:  # a predicate or extractor of the pattern raised
        if debug:
            traceback.print_exc()
        raise click.ClickException(f"matching {os.fspath(table_file)} failed: {error}") from None
    render_terminal(explanation, Console(file=sys.stdout))
    if html_path is not None:
        page = render_html(explanation, title=f"{os.path.basename(pattern_file)} on "
                                              f"{os.path.basename(table_file)}")
        try:
            with open(html_path, "w", encoding="utf-8") as file:
                file.write(page)
        except OSError as error:
            usage_error(f"--html {html_path}: {error}")
    click.get_current_context().exit(0 if explanation.matched else 1)
