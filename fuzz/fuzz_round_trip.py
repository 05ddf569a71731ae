"""Fuzzes compile() and serialize() together: whatever compiles and can be
written back compiles again from its text, and the text is a fixed point
(writing the recompiled pattern gives the same text, which compiles to an
equal pattern)."""

import atheris

with atheris.instrument_imports():
    import pyvorlan

from _harness import run, text_of

BINDINGS = pyvorlan.Bindings.of().cell("p", lambda c: True).filter("p", lambda a, c: True)
serialize = pyvorlan.AtpToOpnSerializer.serialize


def test_one(data):
    try:
        pattern = pyvorlan.compile(text_of(data), BINDINGS)
    except pyvorlan.OpnCompileError:
        return
    try:
        text = serialize(pattern)
    except RuntimeError:
        return  # no OPN form (a number or text the lexer cannot read back)
    again = pyvorlan.compile(text, BINDINGS)
    assert serialize(again) == text, text
    assert pyvorlan.compile(text, BINDINGS) == again, text


if __name__ == "__main__":
    run(test_one)
