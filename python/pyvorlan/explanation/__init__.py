"""A view of what a pattern did to one table: `explain` gathers it, the
terminal and HTML renderers show it."""

from .html import render_html
from .model import Explanation, explain
from .terminal import render_terminal

__all__ = ["Explanation", "explain", "render_html", "render_terminal"]
