"""Shared test support."""

import subprocess
import sys
import textwrap

import pytest


def run_python(script, timeout=300):
    """Runs `script` in a fresh interpreter and returns the finished process.
    Crash regressions run this way, so that a crash fails one test instead of
    ending the whole test run."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)],
                          capture_output=True, text=True, timeout=timeout)


@pytest.fixture
def isolated():
    """Runs a script in its own interpreter; fails the test unless it exits
    normally, and returns what it printed."""
    def run(script, timeout=300):
        done = run_python(script, timeout)
        assert done.returncode == 0, f"exit status {done.returncode}\n{done.stderr}"
        return done.stdout
    return run
