"""A short run of each fuzzer (fuzz/, `make fuzz` runs them longer): a few
thousand inputs each, in a subprocess, so that a crash fails the test
instead of the run."""

import os
import subprocess
import sys

import pytest

import pyvorlan

atheris = pytest.importorskip(
    "atheris", reason="atheris is not installed (make fuzz-tools installs it where it can)")

FUZZ = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fuzz")
NEEDS_COMPILE = pytest.mark.skipif(not hasattr(pyvorlan, "compile"),
                                   reason="OPN compile is not built yet")


@pytest.mark.parametrize("target", [
    pytest.param("compile", marks=NEEDS_COMPILE),
    pytest.param("round_trip", marks=NEEDS_COMPILE),
    pytest.param("interpret", marks=NEEDS_COMPILE),
    "csv",
])
def test_fuzzer_smoke(target, tmp_path):
    done = subprocess.run(
        [sys.executable, os.path.join(FUZZ, f"fuzz_{target}.py"), "-runs=3000", "-seed=1",
         f"-artifact_prefix={tmp_path}/", str(tmp_path / "corpus")],
        capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-4000:]
    assert "Done 3000 runs" in done.stderr
