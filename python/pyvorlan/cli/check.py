"""The `pyvorlan check` command."""

from __future__ import annotations

import click


@click.command()
def check() -> None:
    """Not built yet."""
    raise click.ClickException("pyvorlan check is not built yet")
