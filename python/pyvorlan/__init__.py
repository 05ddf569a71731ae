"""Extract relational records from irregular tables with table patterns."""

from importlib.metadata import PackageNotFoundError, version as _version

from . import _core
from ._core import *  # noqa: F401,F403
from .readers import read_table

__all__ = [name for name in vars(_core) if not name.startswith("_")] + ["read_table"]

try:
    __version__ = _version("pyvorlan")
except PackageNotFoundError:  # running from a source tree without metadata
    __version__ = "0.0.0"
