"""The README's Python examples run as they stand, in order, from the
project's root (they read the bundled example files), and print what their
comments say for the pattern examples."""

import contextlib
import io
import pathlib
import re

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
    assert 'TablePattern<[ [ ATTR ]+ ] [ !BLANK? [ VAL = REPL("\\s*t/ha$","")' in printed
    assert 'CellDerivedItem[str="7,4", index=0, cell=(1, 1), type=Value]' in printed
    assert "ItemDerivationDirective.VAL\nSTRASSE\n" in printed
