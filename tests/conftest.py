"""Shared test support."""

import subprocess
import sys
import textwrap

import pytest
from hypothesis import strategies as st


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


# Texts that exercise CSV quoting: the special characters, separators the
# tests use, and any other character.
csv_texts = st.text(st.one_of(st.sampled_from(',;:"\r\n\t ab'),
                              st.characters(blacklist_categories=("Cs",))), max_size=8)


@st.composite
def names_and_records(draw):
    """Unique attribute names and records of optional texts, one per name."""
    names = draw(st.lists(csv_texts, unique=True, max_size=4))
    records = draw(st.lists(st.lists(st.none() | csv_texts, min_size=len(names),
                                     max_size=len(names)), max_size=5))
    return names, records
