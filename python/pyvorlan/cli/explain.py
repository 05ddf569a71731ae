"""The `pyvorlan explain` command."""

from __future__ import annotations

import click


@click.command()
def explain() -> None:
    """Not built yet."""
    raise click.ClickException("pyvorlan explain is not built yet")
