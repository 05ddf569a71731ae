"""pyvorlan must share the process peacefully with other compiled
extensions, whichever is imported first: its allocator stays private."""

import subprocess
import sys

import pytest

SCRIPT = """
import pyvorlan
table = pyvorlan.TableSyntax.from_rows([["a", "b"]] * 1000)
import {other}
del table
print("ok")
"""


@pytest.mark.parametrize("other", ["numpy", "pandas"])
def test_import_other_extension_after_pyvorlan(other):
    pytest.importorskip(other)
    done = subprocess.run([sys.executable, "-c", SCRIPT.format(other=other)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"
