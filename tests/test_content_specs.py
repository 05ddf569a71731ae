"""Content specs: the four classes, their factories and copies, the checks
with their messages, and structural equality as table patterns see it."""

import pytest

from pyvorlan import (
    ActionSpec,
    AtomicContentSpec,
    CellMatchCondition,
    CellPattern,
    CellPredicate,
    CompoundContentSpec,
    ConditionalContentSpec,
    DelimitedContentSpec,
    ItemDerivationDirective,
    RowPattern,
    StringExtractor,
    SubtablePattern,
    TablePattern,
)

SEGMENT_ERROR = "Compound segment spec must be AtomicContentSpec or DelimitedContentSpec"


def table(spec):
    """A one-cell table pattern around `spec`: the place where specs compare."""
    return TablePattern.of(SubtablePattern.of(RowPattern.of(CellPattern.of(spec))))


def val():
    return AtomicContentSpec.val()


def conditional():
    return ConditionalContentSpec(CellPredicate.blank(), val(), AtomicContentSpec.skip())


# ---- signatures ----

@pytest.mark.parametrize("obj, text", [
    (AtomicContentSpec, "(idd, extractor=None, tags=..., actions=...)"),
    (AtomicContentSpec.val, "(*actions, extractor=None)"),
    (AtomicContentSpec.attr, "(*actions, extractor=None)"),
    (AtomicContentSpec.aux, "(*actions, extractor=None)"),
    (AtomicContentSpec.skip, "()"),
    (AtomicContentSpec.val_tagged, "(tag, *actions)"),
    (AtomicContentSpec.tagged, "($self, *new_tags)"),
    (AtomicContentSpec.extract, "($self, extractor)"),
    (AtomicContentSpec.split_by, "($self, delimiter)"),
    (AtomicContentSpec.then, "($self, delimiter, next)"),
    (DelimitedContentSpec, "(delimiter, atomic_spec)"),
    (DelimitedContentSpec.then, "($self, delimiter, next)"),
    (CompoundContentSpec, "(segments, trailing_delimiter=...)"),
    (CompoundContentSpec.of, "(first, *rest)"),
    (CompoundContentSpec.then, "($self, delimiter, next)"),
    (ConditionalContentSpec, "(condition, positive, negative)"),
])
def test_text_signatures(obj, text):
    assert obj.__text_signature__ == text


@pytest.mark.parametrize("obj, doc", [
    (AtomicContentSpec.tagged, "Copy with tags appended (stored with the leading `#`)"),
    (AtomicContentSpec.extract, "Copy with the given string extractor."),
    (AtomicContentSpec.then, "Chains with the next segment into a compound spec."),
    (DelimitedContentSpec.then, "Chains with the next segment into a compound spec."),
    (CompoundContentSpec.then, "Chains with the next segment into a compound spec."),
    (CompoundContentSpec.of, "`CompoundContentSpec.of(first, (delim, spec), ...)`"),
])
def test_docstrings(obj, doc):
    assert obj.__doc__ == doc


def test_split_by_docstring_names_the_delimited_form():
    doc = AtomicContentSpec.split_by.__doc__
    assert "delimited spec" in doc and '`(atom){"delim"}`' in doc


# ---- AtomicContentSpec ----

@pytest.mark.parametrize("make, idd", [
    (lambda: AtomicContentSpec.val(), ItemDerivationDirective.VAL),
    (lambda: AtomicContentSpec.attr(), ItemDerivationDirective.ATTR),
    (lambda: AtomicContentSpec.aux(), ItemDerivationDirective.AUX),
    (lambda: AtomicContentSpec.skip(), ItemDerivationDirective.SKIP),
    (lambda: AtomicContentSpec.val_tagged("t"), ItemDerivationDirective.VAL),
    (lambda: AtomicContentSpec(ItemDerivationDirective.AUX), ItemDerivationDirective.AUX),
])
def test_directive_of_each_factory(make, idd):
    spec = make()
    assert spec.idd == idd
    assert isinstance(spec, AtomicContentSpec)


@pytest.mark.parametrize("make, tags", [
    (lambda: AtomicContentSpec.val(), []),
    (lambda: AtomicContentSpec(ItemDerivationDirective.VAL, tags=["a", "#b"]), ["a", "#b"]),
    (lambda: AtomicContentSpec(ItemDerivationDirective.VAL, tags=("x",)), ["x"]),
    (lambda: AtomicContentSpec.val_tagged("a"), ["a"]),
    (lambda: AtomicContentSpec.val_tagged(["#a", "#b"]), ["#a", "#b"]),
    (lambda: AtomicContentSpec.val_tagged(()), []),
    (lambda: AtomicContentSpec.val().tagged("a", "#b"), ["#a", "##b"]),
    (lambda: AtomicContentSpec.val_tagged("a").tagged("b").tagged(""), ["a", "#b", "#"]),
    (lambda: AtomicContentSpec.val_tagged("a").tagged(), ["a"]),
    (lambda: AtomicContentSpec.val().tagged("é"), ["#é"]),
])
def test_tags(make, tags):
    assert make().tags == tags


def test_copies_leave_the_receiver_unchanged():
    spec = AtomicContentSpec.val_tagged("a")
    extracted = spec.extract(StringExtractor.trimmed())
    tagged = spec.tagged("b")
    assert spec.tags == ["a"] and tagged.tags == ["a", "#b"]
    assert table(spec) == table(AtomicContentSpec.val_tagged("a"))
    assert table(extracted) != table(spec)
    assert table(extracted) == table(AtomicContentSpec.val_tagged("a").extract(
        StringExtractor.trimmed()))


def test_tags_is_a_new_list_each_time():
    spec = AtomicContentSpec.val_tagged("a")
    spec.tags.append("b")
    assert spec.tags == ["a"]


def test_actions_and_extractor_by_keyword_and_position():
    action = ActionSpec.rec()
    trimmed = StringExtractor.trimmed()
    built = AtomicContentSpec(ItemDerivationDirective.VAL, trimmed, [], [action])
    assert table(built) == table(AtomicContentSpec.val(action, extractor=trimmed))
    assert table(built) != table(AtomicContentSpec.val(action))
    assert table(built) != table(AtomicContentSpec.val(extractor=trimmed))


@pytest.mark.parametrize("call, error, message", [
    (lambda: AtomicContentSpec(0), TypeError, "idd"),
    (lambda: AtomicContentSpec(ItemDerivationDirective.VAL, extractor="x"), TypeError,
     "extractor"),
    (lambda: AtomicContentSpec(ItemDerivationDirective.VAL, tags="ab"), TypeError,
     "Can't extract `str` to `Vec`"),
    (lambda: AtomicContentSpec(ItemDerivationDirective.VAL, tags=[1]), TypeError, "tags"),
    (lambda: AtomicContentSpec(ItemDerivationDirective.VAL, actions=[1]), TypeError, "actions"),
    (lambda: AtomicContentSpec(ItemDerivationDirective.VAL, actions="ab"), TypeError,
     "Can't extract `str` to `Vec`"),
    (lambda: AtomicContentSpec.val(ActionSpec.rec(), 1), TypeError, "actions"),
    (lambda: AtomicContentSpec.attr(extractor=1), TypeError, "extractor"),
    (lambda: AtomicContentSpec.aux(other=1), TypeError, "other"),
    (lambda: AtomicContentSpec.skip(1), TypeError, "skip"),
    (lambda: AtomicContentSpec.val_tagged(1), TypeError, "tag"),
    (lambda: AtomicContentSpec.val_tagged(["a", 1]), TypeError, "tag"),
    (lambda: AtomicContentSpec.val_tagged("a", "b"), TypeError, "actions"),
    (lambda: AtomicContentSpec.val().tagged(1), TypeError, "new_tags"),
    (lambda: AtomicContentSpec.val().extract(None), TypeError, "extractor"),
    (lambda: AtomicContentSpec.val().split_by(1), TypeError, "delimiter"),
])
def test_atomic_argument_errors(call, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(")):
        call()


def test_extractor_none_means_no_extractor():
    assert table(AtomicContentSpec.val(extractor=None)) == table(val())
    assert table(AtomicContentSpec(ItemDerivationDirective.VAL, None)) == table(val())


# ---- DelimitedContentSpec ----

@pytest.mark.parametrize("make", [
    lambda a: a.split_by(";"),
    lambda a: DelimitedContentSpec(";", a),
])
def test_delimited(make):
    atomic = AtomicContentSpec.val_tagged("t").extract(StringExtractor.trimmed())
    spec = make(atomic)
    assert isinstance(spec, DelimitedContentSpec)
    assert spec.delimiter == ";"
    part = spec.atomic_spec
    assert isinstance(part, AtomicContentSpec) and part is not atomic
    assert part.tags == ["t"] and part.idd == ItemDerivationDirective.VAL
    assert table(part) == table(atomic)


@pytest.mark.parametrize("call", [
    lambda: AtomicContentSpec.val().split_by(""),
    lambda: DelimitedContentSpec("", AtomicContentSpec.val()),
])
def test_delimited_refuses_empty_delimiter(call):
    with pytest.raises(RuntimeError) as info:
        call()
    assert info.value.args == ("delimiter must be non-empty",)


@pytest.mark.parametrize("other", [
    lambda: AtomicContentSpec.val().split_by(";"),
    lambda: conditional(),
    lambda: None,
])
def test_delimited_needs_an_atomic_spec(other):
    with pytest.raises(TypeError, match="atomic_spec"):
        DelimitedContentSpec(";", other())


def test_delimited_equality():
    assert table(val().split_by(";")) == table(DelimitedContentSpec(";", val()))
    assert table(val().split_by(";")) != table(val().split_by(","))
    assert table(val().split_by(";")) != table(AtomicContentSpec.attr().split_by(";"))
    assert table(val().split_by(";")) != table(val())


# ---- CompoundContentSpec ----

def test_compound_of_then_has_three_segments():
    a, b, c = val(), AtomicContentSpec.attr(), AtomicContentSpec.aux().split_by("|")
    spec = CompoundContentSpec.of(a, (";", b)).then(",", c)
    assert isinstance(spec, CompoundContentSpec)
    assert spec.trailing_delimiter == ""
    assert table(spec) == table(CompoundContentSpec([("", a), (";", b), (",", c)]))
    assert table(spec) != table(CompoundContentSpec([("", a), (";", b), (";", c)]))
    assert table(spec) != table(CompoundContentSpec([("", a), (";", b)]))


@pytest.mark.parametrize("make", [
    lambda a, b: a.then(":", b),
    lambda a, b: CompoundContentSpec.of(a, (":", b)),
    lambda a, b: CompoundContentSpec([("", a), (":", b)]),
    lambda a, b: CompoundContentSpec([["", a], (":", b)], trailing_delimiter=""),
])
def test_two_segment_forms_agree(make):
    a, b = val(), AtomicContentSpec.attr()
    assert table(make(a, b)) == table(CompoundContentSpec.of(a, (":", b)))


def test_delimited_then_starts_with_the_delimited_spec():
    first = val().split_by(",")
    spec = first.then("", AtomicContentSpec.skip())
    assert table(spec) == table(CompoundContentSpec([("", first), ("", AtomicContentSpec.skip())]))


def test_trailing_delimiter():
    spec = CompoundContentSpec([("", val())], trailing_delimiter=".")
    assert spec.trailing_delimiter == "."
    extended = spec.then(";", val())
    assert extended.trailing_delimiter == "."
    assert spec.trailing_delimiter == "."
    assert table(spec) != table(CompoundContentSpec([("", val())]))


@pytest.mark.parametrize("call, error, message", [
    (lambda: CompoundContentSpec([]), RuntimeError, "At least one segment is required"),
    (lambda: CompoundContentSpec(()), RuntimeError, "At least one segment is required"),
    (lambda: val().then(";", conditional()), RuntimeError, SEGMENT_ERROR),
    (lambda: val().then(";", CompoundContentSpec.of(val())), RuntimeError, SEGMENT_ERROR),
    (lambda: val().split_by(",").then(";", conditional()), RuntimeError, SEGMENT_ERROR),
    (lambda: CompoundContentSpec.of(conditional()), RuntimeError, SEGMENT_ERROR),
    (lambda: CompoundContentSpec.of(val(), ("", conditional())), RuntimeError, SEGMENT_ERROR),
    (lambda: CompoundContentSpec.of(val()).then(";", conditional()), RuntimeError, SEGMENT_ERROR),
    (lambda: CompoundContentSpec([(";", CompoundContentSpec.of(val()))]), RuntimeError,
     SEGMENT_ERROR),
    (lambda: val().then(";", 5), ValueError, "expected a content specification"),
    (lambda: CompoundContentSpec.of(5), ValueError, "expected a content specification"),
    (lambda: CompoundContentSpec([("", None)]), ValueError, "expected a content specification"),
])
def test_compound_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert info.value.args == (message,)


@pytest.mark.parametrize("call, message", [
    (lambda: CompoundContentSpec("ab"), "Can't extract `str` to `Vec`"),
    (lambda: CompoundContentSpec(5), "segments"),
    (lambda: CompoundContentSpec([val()]), "segments"),
    (lambda: CompoundContentSpec([("", val(), "x")]), "segments"),
    (lambda: CompoundContentSpec([(5, val())]), "segments"),
    (lambda: CompoundContentSpec([("", val())], trailing_delimiter=None), "trailing_delimiter"),
    (lambda: CompoundContentSpec.of(val(), val()), "rest"),
    (lambda: CompoundContentSpec.of(val(), (";",)), "rest"),
    (lambda: val().then(5, val()), "delimiter"),
])
def test_compound_conversion_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_compound_stops_at_the_first_failing_pair():
    # The first pair is made a segment before the second is converted.
    with pytest.raises(RuntimeError, match=SEGMENT_ERROR):
        CompoundContentSpec([("", conditional()), ("", 5)])


def test_compound_walks_a_sequence_that_runs_code():
    class Pairs:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError
            return ("" if i == 0 else ";", val())

    assert table(CompoundContentSpec(Pairs())) == table(val().then(";", val()))


# ---- ConditionalContentSpec ----

@pytest.mark.parametrize("condition", [None, 5, "blank", CellPattern.skip()])
def test_conditional_refuses_other_conditions(condition):
    with pytest.raises(ValueError) as info:
        ConditionalContentSpec(condition, val(), val())
    assert info.value.args == ("expected CellMatchCondition or CellPredicate",)


@pytest.mark.parametrize("positive, negative", [(5, val()), (val(), None)])
def test_conditional_refuses_other_branches(positive, negative):
    with pytest.raises(ValueError) as info:
        ConditionalContentSpec(CellPredicate.blank(), positive, negative)
    assert info.value.args == ("expected a content specification",)


def test_conditional_condition_forms_agree():
    wrapped = ConditionalContentSpec(CellMatchCondition(CellPredicate.contains("x")), val(),
                                     AtomicContentSpec.skip())
    bare = ConditionalContentSpec(CellPredicate.contains("x"), val(), AtomicContentSpec.skip())
    assert table(wrapped) == table(bare)
    assert table(bare) != table(ConditionalContentSpec(CellPredicate.contains("y"), val(),
                                                       AtomicContentSpec.skip()))
    # Positive and negative are not interchangeable.
    assert table(bare) != table(ConditionalContentSpec(CellPredicate.contains("x"),
                                                       AtomicContentSpec.skip(), val()))


def test_conditional_branches_of_every_kind_and_nested():
    branches = [val(), val().split_by(";"), CompoundContentSpec.of(val()), conditional()]
    for positive in branches:
        for negative in branches:
            spec = ConditionalContentSpec(CellPredicate.blank(), positive, negative)
            assert isinstance(spec, ConditionalContentSpec)


def nest(levels):
    spec = val()
    for _ in range(levels):
        spec = ConditionalContentSpec(CellPredicate.blank(), spec, val())
    return spec


def test_conditional_nesting_is_bounded():
    deepest = nest(256)
    assert table(deepest) == table(nest(256))
    with pytest.raises(RuntimeError) as info:
        ConditionalContentSpec(CellPredicate.blank(), val(), deepest)
    assert info.value.args == ("Conditional content specs nest too deeply: more than 256 levels",)


# ---- equality, as table patterns compare their specs ----

def custom(fn):
    return StringExtractor.custom("d", fn)


def first(s):
    return s[:1]


def second(s):
    return s[:1]


@pytest.mark.parametrize("a, b, equal", [
    (lambda: val(), lambda: val(), True),
    (lambda: val(), lambda: AtomicContentSpec.attr(), False),
    (lambda: val(), lambda: val().tagged(), True),
    (lambda: val(), lambda: AtomicContentSpec(ItemDerivationDirective.VAL, tags=[]), True),
    (lambda: val().tagged("a"), lambda: AtomicContentSpec.val_tagged("#a"), True),
    (lambda: val().tagged("a"), lambda: AtomicContentSpec.val_tagged("a"), False),
    (lambda: val().tagged("a", "b"), lambda: val().tagged("b", "a"), False),
    (lambda: val().extract(custom(first)), lambda: val().extract(custom(first)), True),
    (lambda: val().extract(custom(first)), lambda: val().extract(custom(second)), False),
    (lambda: val().extract(StringExtractor.substring(1, 2)),
     lambda: val().extract(StringExtractor.substring(1, 3)), False),
    (lambda: AtomicContentSpec.val(ActionSpec.rec()),
     lambda: AtomicContentSpec.val(ActionSpec.rec()), True),
    (lambda: AtomicContentSpec.val(ActionSpec.rec()),
     lambda: AtomicContentSpec.val(ActionSpec.rec(), ActionSpec.rec()), False),
    (lambda: AtomicContentSpec.val(ActionSpec.rec(anchor_pos=1)),
     lambda: AtomicContentSpec.val(ActionSpec.rec(anchor_pos=2)), False),
    (lambda: val(), lambda: val().split_by(";"), False),
    (lambda: val(), lambda: CompoundContentSpec.of(val()), False),
    (lambda: CompoundContentSpec.of(val()), lambda: CompoundContentSpec.of(val()), True),
    (lambda: conditional(), lambda: conditional(), True),
])
def test_structural_equality(a, b, equal):
    assert (table(a()) == table(b())) is equal


def test_spec_objects_compare_by_identity():
    spec = val()
    assert spec == spec
    assert val() != val()
    assert len({spec, spec, val()}) == 2
