"""Fuzzes compile(): any text gives a pattern or an OpnCompileError (a
lone surrogate included), never another exception or a crash."""

import atheris

with atheris.instrument_imports():
    import pyvorlan

from _harness import run, text_of

BINDINGS = pyvorlan.Bindings.of().cell("p", lambda c: True).filter("p", lambda a, c: True)


def test_one(data):
    try:
        pyvorlan.compile(text_of(data), BINDINGS)
    except pyvorlan.OpnCompileError:
        pass


if __name__ == "__main__":
    run(test_one)
