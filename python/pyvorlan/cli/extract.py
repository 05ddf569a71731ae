"""The `pyvorlan extract` command."""

from __future__ import annotations

import click


@click.command()
def extract() -> None:
    """Not built yet."""
    raise click.ClickException("pyvorlan extract is not built yet")
