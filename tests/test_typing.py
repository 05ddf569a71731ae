"""The package type-checks: the stubs of the compiled module describe it, and
the package's Python modules and the examples pass `mypy --strict`.

mypy reads the package's sources from the checkout (through MYPYPATH), the
same files that are installed; the compiled module that stubtest compares
them with is the one Python imports, installed or on PYTHONPATH."""

import os
import pathlib
import subprocess
import sys

import pytest

import pyvorlan

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = ROOT / "python"


def run_mypy_tool(tmp_path, *args):
    """Runs `python -m <args>` in an empty directory with a cache of its own."""
    env = dict(os.environ, MYPYPATH=str(SOURCES))
    return subprocess.run([sys.executable, "-m", *args], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)


def mypy_strict(tmp_path, *paths):
    return run_mypy_tool(tmp_path, "mypy", "--strict", "--no-error-summary",
                         "--cache-dir", str(tmp_path / "cache"), *map(str, paths))


def test_package_and_examples_pass_mypy_strict(tmp_path):
    done = mypy_strict(tmp_path, SOURCES / "pyvorlan", ROOT / "examples")
    assert done.returncode == 0, done.stdout + done.stderr


def test_stubs_match_the_compiled_module(tmp_path):
    done = run_mypy_tool(tmp_path, "mypy.stubtest", "pyvorlan._core",
                         "--allowlist", str(ROOT / "tests" / "stubtest_allowlist.txt"))
    assert done.returncode == 0, done.stdout + done.stderr


def test_installed_package_ships_its_types():
    package = pathlib.Path(pyvorlan.__file__).parent
    assert (package / "py.typed").is_file()
    assert (package / "_core.pyi").is_file()


# Each line is a mistake the stubs must let mypy see; a module that resolved
# to Any would let all of them through.
@pytest.mark.parametrize("line, message", [
    ("TableSyntax(2, 2).cell(0, 0).text = 1",
     'Incompatible types in assignment (expression has type "int", variable has type "str")'),
    ("Recordset(Schema(['a']), []).to_csv().encode(); "
     "Recordset(Schema(['a']), []).to_csv('out.csv').encode()",
     '"None" has no attribute "encode"'),
    ("AtpMatcher.match(compile('[ [ VAL ] ]'), TableSyntax(1, 1)).syntax",
     'Item "None" of "InterpretableTable | None" has no attribute "syntax"'),
    ("load_opn('p.opn').no_such_method()",
     '"TablePattern" has no attribute "no_such_method"'),
])
def test_stubs_let_mypy_see_mistakes(tmp_path, line, message):
    script = tmp_path / "use.py"
    script.write_text(f"from pyvorlan import *\n{line}\n", encoding="utf-8")
    done = mypy_strict(tmp_path, script)
    errors = [text for text in done.stdout.splitlines() if ": error:" in text]
    assert len(errors) == 1 and message in errors[0], done.stdout + done.stderr
