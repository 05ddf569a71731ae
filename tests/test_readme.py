"""The README's Python examples run as they stand, in order, from the
project's root (they read the bundled example files), and print what the
README shows: the records of the first example, and what the comments say
for the pattern examples."""

import contextlib
import io
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_readme_examples_run(monkeypatch):
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    assert blocks
    monkeypatch.chdir(ROOT)
    out = io.StringIO()
    namespace = {}
    with contextlib.redirect_stdout(out):
        for block in blocks:
            exec(compile(block, "README.md", "exec"), namespace)
    printed = out.getvalue()
    assert printed.startswith(
        "Record{Product=Apples, Pack=12, Pack unit=kg, Price=18.40, Currency=EUR}\n"
        "Product,Pack,Pack unit,Price,Currency\n"
        "Apples,12,kg,18.40,EUR\n")
    assert "Honey,0.5,kg,6.90,EUR\nApple juice,6,l,9.60,EUR\n" in printed
    # The output the README shows under the first example is the real one.
    shown = re.search(r"\nprints\n\n```\n(.*?)```", text, re.S).group(1)
    assert printed.startswith(shown)
    assert 'TablePattern<[ [ ATTR ]+ ] [ !BLANK? [ VAL = REPL("\\s*t/ha$","")' in printed
    assert 'CellDerivedItem[str="7,4", index=0, cell=(1, 1), type=Value]' in printed
    assert "ItemDerivationDirective.VAL\nSTRASSE\n" in printed


def test_readme_command_line_example_runs_as_shown(tmp_path):
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    opn = re.search(r"```opn\n// (\S+)\n(.*?)```", text, re.S)
    assert (ROOT / opn.group(1)).read_text(encoding="utf-8").endswith(opn.group(2))
    console = re.search(r"```console\n\$ pyvorlan (.*?)\n(.*?)\n\$ cat (\S+)\n(.*?)```",
                        text, re.S)
    arguments, said, output, shown = console.groups()
    arguments = arguments.split()
    arguments[arguments.index("-o") + 1] = str(tmp_path / output)
    run = subprocess.run([sys.executable, "-m", "pyvorlan", *arguments], cwd=ROOT,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stderr == said.replace(output, str(tmp_path / output)) + "\n"
    assert (tmp_path / output).read_text(encoding="utf-8") == shown
