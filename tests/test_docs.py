"""The documentation in docs/ runs as written.

Every ```python block of a page runs, in page order, in one namespace per
page, with a fresh temporary directory as the working directory (a copy of
docs/data/ is there as data/). What a block prints must equal, exactly, the
```text (or ```output) block that directly follows it, and a block that
prints must be followed by one. Every ```opn block must compile with
`pyvorlan.compile`; a block marked ```opn error must fail to compile, with
the message of the ```text block after it. A ```console block is a session:
each `$ pyvorlan ...` line runs the command line (as `python -m pyvorlan`,
in the page's directory), `$ cat FILE` shows a file and `$ echo $?` the
last exit status; the lines under a command are what it prints, standard
output and error together. So a doc example that is wrong, or whose output
has changed, fails here.
"""

from __future__ import annotations

import contextlib
import io
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
from dataclasses import dataclass

import pytest

import pyvorlan

DOCS = pathlib.Path(__file__).resolve().parent.parent / "docs"
OUTPUT_LANGUAGES = ("text", "output")
FENCE = re.compile(r"^```(.*)$")


@dataclass
class Block:
    language: str
    flags: tuple[str, ...]
    body: str
    line: int                 # line of the body's first line, 1-based
    follows_directly: bool    # only blank lines since the previous block


def fenced_blocks(text: str) -> list[Block]:
    """The fenced code blocks of a Markdown text, in order. An unclosed
    fence is an error, so a typo cannot hide the rest of a page."""
    blocks: list[Block] = []
    lines = text.split("\n")
    i, gap_blank = 0, False
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            gap_blank = gap_blank and not lines[i].strip()
            i += 1
            continue
        words = opening.group(1).split()
        start = i + 1
        end = start
        while end < len(lines) and lines[end] != "```":
            end += 1
        if end == len(lines):
            raise AssertionError(f"line {i + 1}: code block is never closed")
        body = "".join(line + "\n" for line in lines[start:end])
        blocks.append(Block(words[0] if words else "", tuple(words[1:]), body,
                            start + 1, bool(blocks) and gap_blank))
        i, gap_blank = end + 1, True
    return blocks


def _run_python(block: Block, namespace: dict[str, object], source: str) -> str:
    # Padding keeps the line numbers of a traceback those of the page.
    code = compile("\n" * (block.line - 1) + block.body, source, "exec")
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        try:
            exec(code, namespace)
        except Exception as error:
            raise AssertionError(
                f"{source}:{block.line}: the python block raised {error!r}") from error
    return printed.getvalue()


def _opn_text(block: Block) -> str:
    # Without the line break that closes the block, so that an error at the
    # end of a one-line example is placed on its line.
    return block.body.removesuffix("\n")


def _compile_error(block: Block, source: str) -> str:
    try:
        pyvorlan.compile(_opn_text(block))
    except pyvorlan.OpnCompileError as error:
        return str(error)
    raise AssertionError(f"{source}:{block.line}: the opn error example compiles")


def _session(block: Block) -> list[tuple[int, str, str]]:
    """The commands of a console block: (line, command, what it prints)."""
    steps: list[tuple[int, str, str]] = []
    for offset, line in enumerate(block.body.splitlines(keepends=True)):
        if line.startswith("$ "):
            steps.append((block.line + offset, line[2:].strip(), ""))
        elif steps:
            at, command, shown = steps[-1]
            steps[-1] = (at, command, shown + line)
        else:
            raise AssertionError(f"line {block.line + offset}: console output before any command")
    return steps


def _unpadded(text: str) -> list[str]:
    return [line.rstrip() for line in text.splitlines()]


def _run_console(block: Block, source: str) -> None:
    status = 0
    for line, command, shown in _session(block):
        words = shlex.split(command)
        if words[0] == "pyvorlan":
            run = subprocess.run([sys.executable, "-m", "pyvorlan", *words[1:]],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 timeout=120, env={**os.environ, "COLUMNS": "80"})
            printed, status = run.stdout, run.returncode
        elif words[0] == "cat" and len(words) == 2:
            printed = pathlib.Path(words[1]).read_text(encoding="utf-8")
        elif words == ["echo", "$?"]:
            printed = f"{status}\n"
        else:
            raise AssertionError(f"{source}:{line}: the docs run only pyvorlan, cat and echo $?")
        # Terminal tables pad their lines with spaces, which a page does
        # not keep; only trailing spaces are forgiven.
        assert _unpadded(printed) == _unpadded(shown), (
            f"{source}:{line}: `{command}` prints something else than shown:\n{printed}")


def run_markdown(text: str, source: str) -> None:
    """Runs the code blocks of one page as the module docstring says;
    raises AssertionError, naming the page and line, at the first block
    that does not do what the page shows."""
    namespace: dict[str, object] = {"__name__": "__docs__"}
    blocks = fenced_blocks(text)
    checked: set[int] = set()     # output blocks that something was compared with
    for at, block in enumerate(blocks):
        after = blocks[at + 1] if at + 1 < len(blocks) else None
        shown = after if (after is not None and after.follows_directly
                          and after.language in OUTPUT_LANGUAGES) else None
        if block.language == "python":
            printed = _run_python(block, namespace, source)
            if shown is None:
                assert not printed, (f"{source}:{block.line}: the python block prints "
                                     f"{printed!r}, but no output block follows it")
                continue
            assert printed == shown.body, (
                f"{source}:{shown.line}: the output shown differs from what the block "
                f"at line {block.line} prints:\n{printed}")
        elif block.language == "opn" and "error" in block.flags:
            message = _compile_error(block, source)
            assert shown is not None, (
                f"{source}:{block.line}: an opn error example needs its message after it")
            assert message + "\n" == shown.body, (
                f"{source}:{shown.line}: the message shown differs from {message!r}")
        elif block.language == "console":
            _run_console(block, source)
            continue
        elif block.language == "opn":
            try:
                pyvorlan.compile(_opn_text(block))
            except pyvorlan.OpnCompileError as error:
                raise AssertionError(f"{source}:{block.line}: {error}") from error
            continue
        else:
            continue
        checked.add(at + 1)
    for at, block in enumerate(blocks):
        assert block.language not in OUTPUT_LANGUAGES or at in checked, (
            f"{source}:{block.line}: output block that follows no python block "
            f"or opn error example")


PAGES = sorted(DOCS.glob("*.md"))


def test_the_pages_are_there() -> None:
    assert {"README.md", "tutorial.md", "opn.md"} <= {page.name for page in PAGES}


@pytest.mark.parametrize("page", PAGES, ids=[page.name for page in PAGES])
def test_page_runs_as_written(page: pathlib.Path, tmp_path: pathlib.Path,
                              monkeypatch: pytest.MonkeyPatch) -> None:
    if (DOCS / "data").is_dir():
        shutil.copytree(DOCS / "data", tmp_path / "data")
    monkeypatch.chdir(tmp_path)
    run_markdown(page.read_text(encoding="utf-8"), f"docs/{page.name}")


@pytest.mark.parametrize("name, languages", [
    ("tutorial.md", {"python"}),
    ("opn.md", {"python", "opn"}),
])
def test_the_pages_have_examples_to_run(name: str, languages: set[str]) -> None:
    blocks = fenced_blocks((DOCS / name).read_text(encoding="utf-8"))
    assert languages <= {block.language for block in blocks}


# The harness itself: a page that is right passes, and each way of being
# wrong fails with a message that names the line.
GOOD = """\
Intro.

```python
x = 2
print(x + 1)
```

```text
3
```

```opn
[ [ VAL ]+ ]
```

```opn error
[ [ VAL ]
```

```text
OPN compile error at 1:9: expected ']', found Eof
```

```csv
a,b
```

```console
$ echo $?
0
```
"""


def test_harness_accepts_a_right_page() -> None:
    run_markdown(GOOD, "good.md")


@pytest.mark.parametrize("page, message", [
    ("```python\nprint(1)\n```\n\n```text\n2\n```\n",
     "bad.md:6: the output shown differs"),
    ("```python\nprint(1)\n```\n\nIt prints:\n\n```output\n1\n```\n",
     "bad.md:2: the python block prints '1\\n', but no output block"),
    ("```python\nprint(1)\n```\n", "bad.md:2: the python block prints"),
    ("```python\n\nraise ValueError('no')\n```\n",
     "bad.md:2: the python block raised ValueError('no')"),
    ("```python\nx = 1\n```\n\n```python\nprint(y)\n```\n\n```text\n\n```\n",
     "bad.md:6: the python block raised NameError"),
    ("```text\n1\n```\n", "bad.md:2: output block that follows no python block"),
    ("```opn\n[ [ VAL ]\n```\n", "bad.md:2: OPN compile error at 1:9"),
    ("```opn error\n[ [ VAL ] ]\n```\n\n```text\nx\n```\n",
     "bad.md:2: the opn error example compiles"),
    ("```opn error\n[ [ VAL ]\n```\n\n```text\nexpected ']'\n```\n",
     "bad.md:6: the message shown differs"),
    ("```opn error\n[ [ VAL ]\n```\n", "bad.md:2: an opn error example needs"),
    ("```opn\n[ [ VAL ] ]\n```\n\n```text\n[ [ VAL ] ]\n```\n",
     "bad.md:6: output block that follows no python block"),
    ("```python\nx = 1\n", "line 1: code block is never closed"),
    ("```console\n$ echo $?\n1\n```\n", "bad.md:2: `echo $?` prints something else"),
    ("```console\n$ ls\n```\n", "bad.md:2: the docs run only pyvorlan, cat and echo"),
    ("```console\nhello\n```\n", "line 2: console output before any command"),
])
def test_harness_refuses_a_wrong_page(page: str, message: str) -> None:
    with pytest.raises(AssertionError, match=re.escape(message)):
        run_markdown(page, "bad.md")


def test_traceback_lines_are_those_of_the_page() -> None:
    page = "Text\n\n```python\nx = 1\n\nraise KeyError(x)\n```\n"
    with pytest.raises(AssertionError) as caught:
        run_markdown(page, "page.md")
    cause = caught.value.__cause__
    assert isinstance(cause, KeyError) and cause.__traceback__ is not None
    frame = cause.__traceback__.tb_next
    assert frame is not None
    assert (frame.tb_frame.f_code.co_filename, frame.tb_lineno) == ("page.md", 6)
