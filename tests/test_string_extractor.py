"""StringExtractor: every step's text transformation, chains and their
bounds, custom steps and their errors, and garbage collection."""

import gc
import inspect
import weakref

import pytest

from pyvorlan._core import StringExtractor

X = StringExtractor


@pytest.mark.parametrize("extractor, text, expected", [
    (X.verbatim(), " a\tb ", " a\tb "),
    (X.verbatim(), "", ""),
    # replaced: the replacement syntax of the regex layer
    (X.replaced(r"(\d+)-(\d+)", "$2-$1"), "10-20", "20-10"),
    (X.replaced(r"(\d+)-(\d+)", r"\$1"), "10-20", "$1"),
    (X.replaced(r"(\d+)-(\d+)", "$9"), "10-20", ""),
    (X.replaced("a|ab", "X"), "ab", "Xb"),
    (X.replaced("é", "e"), "été", "ete"),
    (X.replaced("", "-"), "ab", "-a-b-"),
    (X.replaced("x", "y"), "abc", "abc"),
    # whitespace_normalized
    (X.whitespace_normalized(), "  a \t\n b  ", "a b"),
    (X.whitespace_normalized(), "\u3000a\u3000", "a"),
    (X.whitespace_normalized(), "a\u3000\u3000b", "a\u3000\u3000b"),
    (X.whitespace_normalized(), "\u00a0a", "\u00a0a"),
    (X.whitespace_normalized(), " \t ", ""),
    # trimmed: code points up to U+0020 only
    (X.trimmed(), "\t x \n", "x"),
    (X.trimmed(), "\x00\x1fa b\x01", "a b"),
    (X.trimmed(), "\u00a0x ", "\u00a0x"),
    (X.trimmed(), "\u3000x\u3000", "\u3000x\u3000"),
    (X.trimmed(), " \r\n ", ""),
    (X.trimmed(), "\x7fx", "\x7fx"),
    # substring: characters, clamped
    (X.substring(1, 3), "héllo", "él"),
    (X.substring(-5, 2), "héllo", "hé"),
    (X.substring(4, 100), "héllo", "o"),
    (X.substring(10, 20), "héllo", ""),
    (X.substring(3, 1), "héllo", ""),
    (X.substring(0, 2), "😀a😀", "😀a"),
    (X.substring(-2**63, 2**63 - 1), "abc", "abc"),
    (X.substring(0, 0), "abc", ""),
    # full Unicode case mappings of the root locale
    (X.upper_case(), "straße", "STRASSE"),
    (X.upper_case(), "ﬁx", "FIX"),
    (X.upper_case(), "iı", "II"),
    (X.upper_case(), "ŉ", "ʼN"),
    (X.lower_case(), "ΟΔΟΣ", "οδος"),
    (X.lower_case(), "ΟΔΟΣ ΣΟΣ.", "οδος σος."),
    (X.lower_case(), "Σ", "σ"),
    (X.lower_case(), "İI", "i\u0307i"),
    (X.lower_case(), "ABC", "abc"),
    (X.upper_case(), "", ""),
    # chains
    (X.chain(), "x", "x"),
    (X.chain(X.trimmed(), X.upper_case()), " ab ", "AB"),
    (X.chain(X.upper_case(), X.substring(0, 5)), "straße", "STRAS"),
    (X.chain(X.substring(0, 5), X.upper_case()), "straße", "STRASS"),
    (X.chain(X.chain(X.trimmed()), X.chain(), X.replaced("b", "c")), " ab ", "ac"),
])
def test_steps(extractor, text, expected):
    assert extractor.apply(text) == expected
    assert extractor.apply(input=text) == expected


def test_a_bad_replacement_regex_fails_each_apply_not_the_creation():
    extractor = X.replaced("(", "")
    for _ in range(2):
        with pytest.raises(RuntimeError) as info:
            extractor.apply("x")
        assert type(info.value) is RuntimeError
        assert info.value.args[0].startswith("Invalid regex '(': ")


def test_chain_stops_at_the_first_failing_step():
    seen = []
    chain = X.chain(X.replaced("(", ""), X.custom("d", seen.append))
    with pytest.raises(RuntimeError, match=r"^Invalid regex '\(': "):
        chain.apply("x")
    assert seen == []


def test_chain_keeps_copies_of_its_steps():
    step = X.trimmed()
    chain = X.chain(step, step)
    assert chain.apply("  a ") == "a"
    assert step.apply(" b ") == "b"


# ---- custom steps ----

def test_custom_step_receives_the_text_and_its_result_is_used():
    seen = []

    def shout(text):
        seen.append(text)
        return text + "!"

    assert X.custom("d", shout).apply("héllo") == "héllo!"
    assert X.chain(X.trimmed(), X.custom("d", shout), X.upper_case()).apply(" ok ") == "OK!"
    assert seen == ["héllo", "ok"]


@pytest.mark.parametrize("returned, type_name", [(5, "int"), (None, "NoneType"), (b"x", "bytes")])
def test_custom_step_must_return_str(returned, type_name):
    with pytest.raises(TypeError) as info:
        X.custom("d", lambda s: returned).apply("x")
    assert str(info.value) == f"a custom string extractor step must return str, not {type_name}"


def test_custom_step_returning_a_lone_surrogate_fails_to_encode():
    with pytest.raises(UnicodeEncodeError):
        X.custom("d", lambda s: "\ud800").apply("x")


def test_exception_of_a_custom_step_comes_back_unchanged():
    raised = KeyError("k")

    def fail(text):
        raise raised

    for extractor in (X.custom("d", fail), X.chain(X.trimmed(), X.custom("d", fail))):
        with pytest.raises(KeyError) as info:
            extractor.apply("x")
        assert info.value is raised


def test_custom_step_accepts_any_object_until_applied():
    extractor = X.custom("d", 42)
    with pytest.raises(TypeError, match="'int' object is not callable"):
        extractor.apply("x")


def test_custom_step_may_apply_another_extractor():
    inner = X.upper_case()
    assert X.custom("d", inner.apply).apply("ab") == "AB"


# ---- chain bounds ----

def nested(levels, core):
    for _ in range(levels):
        core = X.chain(core)
    return core


def test_chains_nest_up_to_256_deep():
    deepest = nested(256, X.trimmed())
    assert deepest.apply(" x ") == "x"
    with pytest.raises(RuntimeError) as info:
        X.chain(deepest)
    assert info.value.args == ("String extractor chains may nest at most 256 deep",)
    assert X.chain(X.verbatim(), nested(255, X.trimmed())).apply(" y") == "y"


def test_chain_of_shared_steps_is_bounded_by_its_steps_in_all():
    step = X.verbatim()
    with pytest.raises(RuntimeError) as info:
        for _ in range(64):
            step = X.chain(step, step)
    assert info.value.args == (
        "A string extractor chain may hold at most 1048576 steps in all, nested ones included",)
    assert step.apply("still usable") == "still usable"


# ---- arguments and the class's surface ----

@pytest.mark.parametrize("call, error, text", [
    (lambda: X.replaced(1, ""), TypeError, "argument 'regex'"),
    (lambda: X.replaced("a", None), TypeError, "argument 'replacement'"),
    (lambda: X.substring("1", 2), TypeError, "argument 'begin'"),
    (lambda: X.substring(0, 2.0), TypeError, "argument 'end'"),
    (lambda: X.substring(0, 2**63), OverflowError, "argument 'end'"),
    (lambda: X.chain(X.trimmed(), "x"), TypeError, "argument 'steps'"),
    (lambda: X.custom(b"d", print), TypeError, "argument 'description'"),
    (lambda: X.trimmed().apply(5), TypeError, "argument 'input'"),
    (lambda: X.trimmed().apply(), TypeError, "apply() missing required argument 'input'"),
])
def test_wrong_arguments(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    assert text in str(info.value)


def test_no_constructor_and_identity_equality():
    with pytest.raises(TypeError) as info:
        StringExtractor()
    assert str(info.value) == "No constructor defined for StringExtractor"
    a, b = X.trimmed(), X.trimmed()
    assert a != b and a == a and len({a, b}) == 2


@pytest.mark.parametrize("get, signature", [
    (lambda: X.verbatim, "()"),
    (lambda: X.replaced, "(regex, replacement)"),
    (lambda: X.substring, "(begin, end)"),
    (lambda: X.chain, "(*steps)"),
    (lambda: X.custom, "(description, fn_)"),
    (lambda: X.trimmed().apply, "(input)"),
])
def test_text_signatures(get, signature):
    assert str(inspect.signature(get())) == signature


# ---- garbage collection ----

class Step:
    def __call__(self, text):
        return text


@pytest.mark.parametrize("wrap", [
    lambda f: X.custom("d", f),
    lambda f: X.chain(X.trimmed(), X.custom("d", f)),
    lambda f: nested(3, X.custom("d", f)),
])
def test_cycle_through_a_custom_step_is_collected(wrap):
    f = Step()
    f.holder = wrap(f)
    alive = weakref.ref(f)
    del f
    gc.collect()
    assert alive() is None


def test_steps_shared_between_chains_are_not_collected_while_reachable():
    # Both chains hold the inner chain's steps; neither may report the
    # callable inside them as its own alone.
    # Only the callable stays referenced from here: told of it twice, the
    # collector would count it unreachable and clear it with its holders.
    f = Step()
    inner = X.chain(X.custom("d", f))
    outer = X.chain(inner, X.upper_case())
    f.holders = [inner, outer]
    del inner, outer
    gc.collect()
    inner, outer = f.holders
    assert outer.apply("ab") == "AB"
    assert inner.apply("ab") == "ab"
