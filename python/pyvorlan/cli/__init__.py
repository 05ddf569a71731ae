"""The `pyvorlan` command line: extract records from a batch of tables,
check a pattern, and explain what a pattern did to one table."""

from __future__ import annotations

import click

from .check import check
from .explain import explain
from .extract import extract


@click.group(context_settings={"help_option_names": ["-h", "--help"]})
@click.version_option(package_name="pyvorlan")
def main() -> None:
    """Extract relational records from irregular tables with table patterns."""


main.add_command(extract)
main.add_command(check)
main.add_command(explain)
