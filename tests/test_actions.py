"""Actions, providers and record keys: ProviderSpec, RecordKey, ActionSpec."""

import inspect

import pytest

from pyvorlan import (
    UNBOUNDED, ActionSpec, FilterTerm, ItemFilterConditionSpec, ItemType, OperationType,
    ProviderSpec, RecordKey, TraversalOrder,
)


class Idx:
    """An object that converts to an int through the index protocol only."""

    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


def cond():
    return ItemFilterConditionSpec.same_row()


def keyset(key):
    return (key.positions, key.names)


# ---------------------------------------------------------------- ProviderSpec

def test_provider_spec_has_no_constructor():
    with pytest.raises(TypeError) as info:
        ProviderSpec()
    assert str(info.value) == "No constructor defined for ProviderSpec"


def test_provider_spec_unbounded_class_attribute():
    assert type(ProviderSpec.UNBOUNDED) is int
    assert ProviderSpec.UNBOUNDED == UNBOUNDED == 9223372036854775807


@pytest.mark.parametrize("make, cardinality, order, literal", [
    (lambda: ProviderSpec.any(cond()), 1, TraversalOrder.ROW_MAJOR, False),
    (lambda: ProviderSpec.val(cond()), 1, TraversalOrder.ROW_MAJOR, False),
    (lambda: ProviderSpec.aux(cond()), 1, TraversalOrder.ROW_MAJOR, False),
    (lambda: ProviderSpec.attr(cond()), 1, TraversalOrder.ROW_MAJOR, False),
    (lambda: ProviderSpec.val(cond(), 0), 0, TraversalOrder.ROW_MAJOR, False),
    (lambda: ProviderSpec.val(cond(), cardinality=ProviderSpec.UNBOUNDED),
     UNBOUNDED, TraversalOrder.ROW_MAJOR, False),
    (lambda: ProviderSpec.any(cond(), 7, TraversalOrder.COLUMN_MAJOR),
     7, TraversalOrder.COLUMN_MAJOR, False),
    (lambda: ProviderSpec.aux(cond(), traversal_order=TraversalOrder.REVERSE_COLUMN_MAJOR),
     1, TraversalOrder.REVERSE_COLUMN_MAJOR, False),
    (lambda: ProviderSpec.attr(cond(), TraversalOrder.REVERSE_ROW_MAJOR),
     1, TraversalOrder.REVERSE_ROW_MAJOR, False),
    (lambda: ProviderSpec.val(cond(), 2, None), 2, TraversalOrder.ROW_MAJOR, False),
    (lambda: ProviderSpec.ctx("x", ItemType.VALUE), 1, TraversalOrder.ROW_MAJOR, True),
    (lambda: ProviderSpec.ctx_val("x"), 1, TraversalOrder.ROW_MAJOR, True),
    (lambda: ProviderSpec.ctx_attr("x"), 1, TraversalOrder.ROW_MAJOR, True),
    (lambda: ProviderSpec.ctx_aux(""), 1, TraversalOrder.ROW_MAJOR, True),
    (lambda: ProviderSpec.ctx_avp("unit", "kg"), 1, TraversalOrder.ROW_MAJOR, True),
])
def test_provider_fields(make, cardinality, order, literal):
    p = make()
    assert type(p) is ProviderSpec
    assert p.cardinality == cardinality
    assert type(p.traversal_order) is TraversalOrder
    assert p.traversal_order == order
    assert p.is_context_literal() is literal


@pytest.mark.parametrize("make, text", [
    (lambda: ProviderSpec.val(cond(), cardinality=-1), "cardinality must be non-negative: -1"),
    (lambda: ProviderSpec.any(cond(), -2**63),
     "cardinality must be non-negative: -9223372036854775808"),
    (lambda: ProviderSpec.aux(cond(), -5, TraversalOrder.COLUMN_MAJOR),
     "cardinality must be non-negative: -5"),
])
def test_provider_negative_cardinality(make, text):
    with pytest.raises(RuntimeError) as info:
        make()
    assert info.value.args == (text,)


@pytest.mark.parametrize("make, error, param", [
    (lambda: ProviderSpec.val(FilterTerm.same_row()), TypeError, "condition"),
    (lambda: ProviderSpec.attr(None), TypeError, "condition"),
    (lambda: ProviderSpec.any(cond(), 1.0), TypeError, "cardinality"),
    (lambda: ProviderSpec.val(cond(), None), TypeError, "cardinality"),
    (lambda: ProviderSpec.val(cond(), 2**63), OverflowError, "cardinality"),
    (lambda: ProviderSpec.val(cond(), 1, 0), TypeError, "traversal_order"),
    (lambda: ProviderSpec.attr(cond(), OperationType.FILL), TypeError, "traversal_order"),
    (lambda: ProviderSpec.ctx("x", 0), TypeError, "ty"),
    (lambda: ProviderSpec.ctx(1, ItemType.VALUE), TypeError, "text"),
    (lambda: ProviderSpec.ctx_val(None), TypeError, "text"),
    (lambda: ProviderSpec.ctx_avp("unit", None), TypeError, "value"),
    (lambda: ProviderSpec.ctx_avp(b"unit", "kg"), TypeError, "attr_name"),
])
def test_provider_argument_conversion(make, error, param):
    with pytest.raises(error) as info:
        make()
    assert f"'{param}'" in str(info.value)


@pytest.mark.parametrize("name", ["cardinality", "traversal_order"])
def test_provider_properties_read_only(name):
    with pytest.raises(AttributeError):
        setattr(ProviderSpec.val(cond()), name, 1)


# ------------------------------------------------------------------ RecordKey

@pytest.mark.parametrize("make, positions, names", [
    (lambda: RecordKey(), set(), set()),
    (lambda: RecordKey(None, None), set(), set()),
    (lambda: RecordKey.of(), set(), set()),
    (lambda: RecordKey.empty(), set(), set()),
    (lambda: RecordKey([3, 1, 3], ["b", "a", "b"]), {1, 3}, {"a", "b"}),
    (lambda: RecordKey.of([3, 1, 3], ["b", "a"]), {1, 3}, {"a", "b"}),
    (lambda: RecordKey(positions=range(3)), {0, 1, 2}, set()),
    (lambda: RecordKey(names=("x",)), set(), {"x"}),
    (lambda: RecordKey.of(names={"a", "b"}), set(), {"a", "b"}),
    (lambda: RecordKey((p for p in [5, 0])), {0, 5}, set()),
    (lambda: RecordKey({7: "x"}, {"n": 1}), {7}, {"n"}),
    (lambda: RecordKey([True, Idx(4)]), {1, 4}, set()),
    (lambda: RecordKey([0, 2**63 - 1]), {0, 2**63 - 1}, set()),
    (lambda: RecordKey(names="ab"), set(), {"a", "b"}),  # a str is iterated
    (lambda: RecordKey(names=["\u00a0", "\u200b"]), set(), {"\u00a0", "\u200b"}),
])
def test_record_key_sets(make, positions, names):
    key = make()
    assert type(key) is RecordKey
    assert key.positions == positions
    assert key.names == names
    assert key.is_empty() is (not positions and not names)


@pytest.mark.parametrize("positions, names, text", [
    ([-1], None, "key position must be non-negative: -1"),
    ([4, -1, -7, 2], None, "key position must be non-negative: -7"),
    ([-2**63], None, "key position must be non-negative: -9223372036854775808"),
    (None, [""], "key attribute name must not be blank"),
    (None, ["a", " \t"], "key attribute name must not be blank"),
    (None, ["\u3000\u2028"], "key attribute name must not be blank"),
    ([-3], [" "], "key position must be non-negative: -3"),
])
@pytest.mark.parametrize("factory", [RecordKey, RecordKey.of], ids=["new", "of"])
def test_record_key_refuses(factory, positions, names, text):
    with pytest.raises(RuntimeError) as info:
        factory(positions, names)
    assert info.value.args == (text,)


@pytest.mark.parametrize("kwargs, error, param", [
    ({"positions": [1.5]}, TypeError, "positions"),
    ({"positions": ["1"]}, TypeError, "positions"),
    ({"positions": 5}, TypeError, "positions"),
    ({"positions": [2**63]}, OverflowError, "positions"),
    ({"names": [1]}, TypeError, "names"),
    ({"names": [b"a"]}, TypeError, "names"),
    ({"names": 3}, TypeError, "names"),
])
def test_record_key_argument_conversion(kwargs, error, param):
    with pytest.raises(error) as info:
        RecordKey(**kwargs)
    assert f"'{param}'" in str(info.value)


def test_record_key_passes_on_what_the_iterable_raised():
    failure = LookupError("stop")

    def positions():
        yield 1
        raise failure

    with pytest.raises(LookupError) as info:
        RecordKey(positions())
    assert info.value is failure


@pytest.mark.parametrize("key, text", [
    (RecordKey(), "RecordKey(positions=[], names=[])"),
    (RecordKey([3, 1, 3], ["b", "a"]), 'RecordKey(positions=[1, 3], names=["a", "b"])'),
    (RecordKey([10, 2]), "RecordKey(positions=[2, 10], names=[])"),
    (RecordKey(names=["é", "b", "B", "a"]),
     'RecordKey(positions=[], names=["B", "a", "b", "é"])'),
    (RecordKey(names=['say "hi"']), r'RecordKey(positions=[], names=["say \"hi\""])'),
    (RecordKey(names=["a\\b"]), r'RecordKey(positions=[], names=["a\\b"])'),
    (RecordKey(names=["a\tb\nc\rd\0e"]), r'RecordKey(positions=[], names=["a\tb\nc\rd\0e"])'),
    (RecordKey(names=["x\x01\x1b\x7f\x85"]),
     r'RecordKey(positions=[], names=["x\u{1}\u{1b}\u{7f}\u{85}"])'),
    (RecordKey(names=["\u00a0'\u3042"]), "RecordKey(positions=[], names=[\"\u00a0'\u3042\"])"),
])
def test_record_key_repr(key, text):
    assert repr(key) == text


@pytest.mark.parametrize("a, b, equal", [
    (RecordKey(), RecordKey.empty(), True),
    (RecordKey([2, 1], ["b", "a"]), RecordKey.of([1, 2, 2], ["a", "b"]), True),
    (RecordKey([1]), RecordKey([2]), False),
    (RecordKey([1]), RecordKey([1, 2]), False),
    (RecordKey(names=["a"]), RecordKey(names=["A"]), False),
    (RecordKey([1]), RecordKey(names=["1"]), False),
    (RecordKey([1], ["a"]), RecordKey([1]), False),
])
def test_record_key_equality_and_hash(a, b, equal):
    assert (a == b) is equal
    assert (a != b) is (not equal)
    if equal:
        assert hash(a) == hash(b)
        assert {a: "x"}[b] == "x"
        assert len({a, b}) == 1
    else:
        assert len({a, b}) == 2


@pytest.mark.parametrize("other", [
    None, 1, (), {"positions": set(), "names": set()}, "RecordKey()",
])
def test_record_key_not_equal_to_other_types(other):
    key = RecordKey()
    assert not key == other
    assert key != other
    assert key.__eq__(other) is NotImplemented


def test_record_key_ordering_not_supported():
    with pytest.raises(TypeError):
        RecordKey([1]) < RecordKey([2])
    assert RecordKey().__le__(RecordKey()) is NotImplemented


def test_record_key_properties_are_new_sets():
    key = RecordKey([1], ["a"])
    positions, names = key.positions, key.names
    assert type(positions) is set and type(names) is set
    assert positions is not key.positions
    positions.add(9)
    names.clear()
    assert keyset(key) == ({1}, {"a"})


@pytest.mark.parametrize("name", ["positions", "names"])
def test_record_key_properties_read_only(name):
    with pytest.raises(AttributeError):
        setattr(RecordKey(), name, set())


def test_record_key_docstrings():
    assert RecordKey.__doc__ == ("0-based positions in the item-based record and/or attribute "
                                 "names, resolved per record at apply time")
    assert RecordKey.empty.__doc__ == "K = \u2205."


# ----------------------------------------------------------------- ActionSpec

@pytest.mark.parametrize("make, operation", [
    (lambda: ActionSpec(OperationType.AVP, providers=[ProviderSpec.attr(cond())]),
     OperationType.AVP),
    (lambda: ActionSpec(OperationType.FILL), OperationType.FILL),
    (lambda: ActionSpec(OperationType.REC, None, (), 1, ";", None, False, [3]),
     OperationType.REC),
    (lambda: ActionSpec.rec(), OperationType.REC),
    (lambda: ActionSpec.rec(cond(), ProviderSpec.ctx_val("x"), anchor_pos=-4,
                            split_delimiter=""), OperationType.REC),
    (lambda: ActionSpec.rec(ProviderSpec.ctx_avp("unit", "kg")), OperationType.REC),
    (lambda: ActionSpec.avp("Name"), OperationType.AVP),
    (lambda: ActionSpec.avp(cond()), OperationType.AVP),
    (lambda: ActionSpec.avp(ProviderSpec.ctx_avp("unit", "kg")), OperationType.AVP),
    (lambda: ActionSpec.concat(cond(), ProviderSpec.val(cond())), OperationType.CONCAT),
    (lambda: ActionSpec.join(), OperationType.JOIN),
    (lambda: ActionSpec.fill(" ", ProviderSpec.any(cond())), OperationType.FILL),
    (lambda: ActionSpec.fill(" ", cond()), OperationType.FILL),
    (lambda: ActionSpec.prefix("", ProviderSpec.ctx_attr("a"), ProviderSpec.aux(cond())),
     OperationType.PREFIX),
    (lambda: ActionSpec.suffix("-", ProviderSpec.attr(cond()), cond()), OperationType.SUFFIX),
])
def test_action_accepted(make, operation):
    action = make()
    assert type(action) is ActionSpec
    assert type(action.operation_type) is OperationType
    assert action.operation_type == operation
    assert action.inherited is False


@pytest.mark.parametrize("make, text", [
    (lambda: ActionSpec.avp(ProviderSpec.val(cond())),
     "AVP action requires an ATTR provider, got Val"),
    (lambda: ActionSpec.avp(ProviderSpec.any(cond())),
     "AVP action requires an ATTR provider, got Unrestricted"),
    (lambda: ActionSpec(OperationType.AVP, providers=[ProviderSpec.aux(cond())]),
     "AVP action requires an ATTR provider, got Aux"),
    (lambda: ActionSpec.avp(ProviderSpec.ctx_val("x")),
     "AVP action requires an ATTRIBUTE context literal, got Value"),
    (lambda: ActionSpec.avp(ProviderSpec.ctx("x", ItemType.AUXILIARY)),
     "AVP action requires an ATTRIBUTE context literal, got Auxiliary"),
    (lambda: ActionSpec.rec(ProviderSpec.any(cond())),
     "REC action requires a VAL provider, got Unrestricted"),
    (lambda: ActionSpec.rec(ProviderSpec.attr(cond())),
     "REC action requires a VAL provider, got Attr"),
    (lambda: ActionSpec.rec(ProviderSpec.ctx_attr("a")),
     "REC action requires a VALUE context literal, got Attribute"),
    (lambda: ActionSpec.rec(ProviderSpec.ctx_aux("a")),
     "REC action requires a VALUE context literal, got Auxiliary"),
    (lambda: ActionSpec.concat(ProviderSpec.aux(cond())),
     "CONCAT action requires a VAL provider, got Aux"),
    (lambda: ActionSpec.join(ProviderSpec.attr(cond())),
     "JOIN action requires a VAL provider, got Attr"),
    (lambda: ActionSpec.join(ProviderSpec.ctx_val("x")),
     "JOIN action does not allow context literals"),
    (lambda: ActionSpec.concat(ProviderSpec.ctx_avp("unit", "kg")),
     "CONCAT action does not allow context literals"),
    (lambda: ActionSpec(OperationType.JOIN, providers=[ProviderSpec.ctx_attr("a")]),
     "JOIN action does not allow context literals"),
    # The first offending provider, in list order, is the one reported.
    (lambda: ActionSpec.rec(cond(), ProviderSpec.attr(cond()), ProviderSpec.any(cond())),
     "REC action requires a VAL provider, got Attr"),
    (lambda: ActionSpec.concat(ProviderSpec.ctx_val("x"), ProviderSpec.any(cond())),
     "CONCAT action does not allow context literals"),
])
def test_action_refuses_provider(make, text):
    with pytest.raises(RuntimeError) as info:
        make()
    assert info.value.args == (text,)


@pytest.mark.parametrize("make, text", [
    (lambda: ActionSpec.rec(cond(), cardinality=-1), "cardinality must be non-negative: -1"),
    (lambda: ActionSpec.concat(cond(), cardinality=-2), "cardinality must be non-negative: -2"),
    (lambda: ActionSpec.join(cond(), cardinality=-3), "cardinality must be non-negative: -3"),
    (lambda: ActionSpec.fill(" ", cond(), cardinality=-4), "cardinality must be non-negative: -4"),
    (lambda: ActionSpec.prefix(" ", cond(), cardinality=-5),
     "cardinality must be non-negative: -5"),
    (lambda: ActionSpec.suffix(" ", cond(), cardinality=-6),
     "cardinality must be non-negative: -6"),
])
def test_factory_cardinality_checked_for_conditions(make, text):
    with pytest.raises(RuntimeError) as info:
        make()
    assert info.value.args == (text,)


@pytest.mark.parametrize("make", [
    lambda: ActionSpec.rec(cardinality=-1),
    lambda: ActionSpec.rec(ProviderSpec.val(cond()), cardinality=-1),
    lambda: ActionSpec.join(ProviderSpec.val(cond()), cardinality=-1),
    lambda: ActionSpec.fill(" ", ProviderSpec.ctx_val("x"), cardinality=-1),
    # An ATTR provider needs cardinality 1 only when made by ProviderSpec.
    lambda: ActionSpec.concat(cond(), cardinality=UNBOUNDED),
])
def test_factory_cardinality_unchecked_without_conditions(make):
    assert type(make()) is ActionSpec


@pytest.mark.parametrize("make, error, text", [
    (lambda: ActionSpec.rec(1), ValueError, "expected ProviderSpec or ItemFilterConditionSpec"),
    (lambda: ActionSpec.concat(cond(), FilterTerm.same_row()), ValueError,
     "expected ProviderSpec or ItemFilterConditionSpec"),
    (lambda: ActionSpec.fill(" ", "x"), ValueError,
     "expected ProviderSpec or ItemFilterConditionSpec"),
    (lambda: ActionSpec.avp(1), ValueError,
     "expected ProviderSpec, ItemFilterConditionSpec or str"),
    (lambda: ActionSpec.avp(None), ValueError,
     "expected ProviderSpec, ItemFilterConditionSpec or str"),
    (lambda: ActionSpec.avp(FilterTerm.same_row()), ValueError,
     "expected ProviderSpec, ItemFilterConditionSpec or str"),
])
def test_factory_provider_conversion(make, error, text):
    with pytest.raises(error) as info:
        make()
    assert info.value.args == (text,)


@pytest.mark.parametrize("make, error, text", [
    (lambda: ActionSpec.rec(cond(), 5, cardinality=-1), RuntimeError,
     "cardinality must be non-negative: -1"),
    (lambda: ActionSpec.rec(5, cond(), cardinality=-1), ValueError,
     "expected ProviderSpec or ItemFilterConditionSpec"),
    # Providers are converted before the key ...
    (lambda: ActionSpec.concat(5, key=[1.5]), ValueError,
     "expected ProviderSpec or ItemFilterConditionSpec"),
    (lambda: ActionSpec.join(cond(), key=[-1], cardinality=-2), RuntimeError,
     "cardinality must be non-negative: -2"),
    # ... and the key before the action's own checks.
    (lambda: ActionSpec.concat(ProviderSpec.ctx_val("x"), key=[1.5]), ValueError,
     "key references must be int positions or str attribute names"),
    (lambda: ActionSpec.join(ProviderSpec.ctx_val("x"), key=[-1]), RuntimeError,
     "key position must be non-negative: -1"),
    (lambda: ActionSpec(OperationType.JOIN, providers=[ProviderSpec.ctx_val("x")], key=" "),
     RuntimeError, "key attribute name must not be blank"),
])
def test_conversion_order(make, error, text):
    with pytest.raises(error) as info:
        make()
    assert info.value.args == (text,)


def test_key_type_error_comes_before_action_checks():
    with pytest.raises(TypeError) as info:
        ActionSpec.concat(ProviderSpec.ctx_val("x"), key=1.5)
    assert "'key'" in str(info.value)


@pytest.mark.parametrize("key, positions, names", [
    (None, set(), set()),
    (RecordKey([1], ["a"]), {1}, {"a"}),
    ("id", set(), {"id"}),
    (3, {3}, set()),
    (True, {1}, set()),
    (Idx(4), {4}, set()),
    (2**63 - 1, {2**63 - 1}, set()),
    ([2, "id", 0], {0, 2}, {"id"}),
    ((), set(), set()),
    (range(2), {0, 1}, set()),
    ({"b", "a"}, set(), {"a", "b"}),
    ((x for x in [1, "a", 1]), {1}, {"a"}),
    ([Idx(2), False], {0, 2}, set()),
    ({5: None, "k": None}, {5}, {"k"}),
])
def test_key_conversion(key, positions, names):
    action = ActionSpec.concat(cond(), key=key)
    assert keyset(action.key) == (positions, names)
    assert action.key_positions == positions


@pytest.mark.parametrize("key, error, text", [
    ([1.5], ValueError, "key references must be int positions or str attribute names"),
    ([None], ValueError, "key references must be int positions or str attribute names"),
    ([[1]], ValueError, "key references must be int positions or str attribute names"),
    ([1, b"a"], ValueError, "key references must be int positions or str attribute names"),
    ([2**63], ValueError, "key references must be int positions or str attribute names"),
    ([-2, -1], RuntimeError, "key position must be non-negative: -2"),
    (-1, RuntimeError, "key position must be non-negative: -1"),
    (" ", RuntimeError, "key attribute name must not be blank"),
    ("", RuntimeError, "key attribute name must not be blank"),
    ([" ", -1], RuntimeError, "key position must be non-negative: -1"),
])
def test_key_conversion_refuses(key, error, text):
    with pytest.raises(error) as info:
        ActionSpec.join(cond(), key=key)
    assert info.value.args == (text,)


@pytest.mark.parametrize("key", [1.5, object(), 2**63])
def test_key_conversion_non_iterable_raises_type_error(key):
    with pytest.raises(TypeError) as info:
        ActionSpec.concat(cond(), key=key)
    assert "'key'" in str(info.value)


def test_key_conversion_passes_on_what_the_iterable_raised():
    failure = KeyError("stop")

    class Bad:
        def __iter__(self):
            raise failure

    with pytest.raises(KeyError) as info:
        ActionSpec.concat(cond(), key=Bad())
    assert info.value is failure


@pytest.mark.parametrize("make, positions, names", [
    (lambda: ActionSpec.concat(cond(), key="a", key_positions=[1]), set(), {"a"}),
    (lambda: ActionSpec.join(cond(), key=[2], key_positions=1.5), {2}, set()),
    (lambda: ActionSpec.concat(cond(), key_positions=[1, "a"]), {1}, {"a"}),
    (lambda: ActionSpec.join(cond(), key=None, key_positions=3), {3}, set()),
    (lambda: ActionSpec(OperationType.CONCAT, key_positions={2, 0}), {0, 2}, set()),
    (lambda: ActionSpec(OperationType.JOIN, key_positions=frozenset([1])), {1}, set()),
    (lambda: ActionSpec(OperationType.JOIN, key_positions={1}, key="a"), set(), {"a"}),
    # A key given as such wins: the legacy positions are not even read.
    (lambda: ActionSpec(OperationType.JOIN, key_positions=[1.5], key=[4]), {4}, set()),
    (lambda: ActionSpec(OperationType.REC, key=["x", 0]), {0}, {"x"}),
])
def test_key_and_legacy_key_positions(make, positions, names):
    assert keyset(make().key) == (positions, names)


@pytest.mark.parametrize("make, error, text", [
    (lambda: ActionSpec.concat(cond(), key_positions=[1.5]), ValueError,
     "key references must be int positions or str attribute names"),
    (lambda: ActionSpec(OperationType.CONCAT, key_positions={-1, -4}), RuntimeError,
     "key position must be non-negative: -4"),
])
def test_legacy_key_positions_refused(make, error, text):
    with pytest.raises(error) as info:
        make()
    assert info.value.args == (text,)


@pytest.mark.parametrize("kwargs, error, param", [
    ({"operation_type": 4}, TypeError, "operation_type"),
    ({"operation_type": TraversalOrder.ROW_MAJOR}, TypeError, "operation_type"),
    ({"delimiter": 1}, TypeError, "delimiter"),
    ({"providers": [cond()]}, TypeError, "providers"),
    ({"providers": ProviderSpec.val(cond())}, TypeError, "providers"),
    ({"providers": "x"}, TypeError, "providers"),
    ({"anchor_pos": "1"}, TypeError, "anchor_pos"),
    ({"anchor_pos": 2**63}, OverflowError, "anchor_pos"),
    ({"split_delimiter": b";"}, TypeError, "split_delimiter"),
    ({"key_positions": [1]}, TypeError, "key_positions"),
    ({"key_positions": {"a"}}, TypeError, "key_positions"),
    ({"inherited": 1}, TypeError, "inherited"),
    ({"key": 1.5}, TypeError, "key"),
])
def test_constructor_argument_conversion(kwargs, error, param):
    kwargs.setdefault("operation_type", OperationType.CONCAT)
    with pytest.raises(error) as info:
        ActionSpec(**kwargs)
    assert f"'{param}'" in str(info.value)


def test_constructor_refuses_bare_str_as_provider_list():
    with pytest.raises(TypeError) as info:
        ActionSpec(OperationType.FILL, providers="x")
    assert str(info.value) == "argument 'providers': Can't extract `str` to `Vec`"


@pytest.mark.parametrize("make", [
    lambda: ActionSpec.rec(),
    lambda: ActionSpec.avp("a"),
    lambda: ActionSpec.fill(";"),
    lambda: ActionSpec(OperationType.PREFIX),
])
def test_key_empty_for_unkeyed_actions(make):
    action = make()
    assert action.key == RecordKey.empty()
    assert action.key.is_empty()
    assert action.key_positions == set()


def test_key_property_returns_new_objects():
    action = ActionSpec.join(cond(), key=[1, "a"])
    assert action.key is not action.key
    assert action.key == action.key == RecordKey([1], ["a"])
    positions = action.key_positions
    assert type(positions) is set
    positions.add(5)
    assert action.key_positions == {1}


@pytest.mark.parametrize("make", [
    lambda: ActionSpec(OperationType.JOIN, providers=[ProviderSpec.val(cond())], key="id"),
    lambda: ActionSpec.avp("Name"),
    lambda: ActionSpec(OperationType.REC, inherited=True),
])
def test_as_inherited(make):
    action = make()
    was_inherited = action.inherited
    copy = action.as_inherited()
    assert type(copy) is ActionSpec and copy is not action
    assert copy.inherited is True
    assert action.inherited is was_inherited
    assert copy.operation_type == action.operation_type
    assert copy.key == action.key
    again = copy.as_inherited()
    assert again.inherited is True
    assert again.key == action.key


def test_constructor_inherited_flag():
    assert ActionSpec(OperationType.AVP, inherited=True).inherited is True
    assert ActionSpec(OperationType.AVP, inherited=False).inherited is False


@pytest.mark.parametrize("name", ["operation_type", "inherited", "key", "key_positions"])
def test_action_properties_read_only(name):
    with pytest.raises(AttributeError):
        setattr(ActionSpec.rec(), name, None)


@pytest.mark.parametrize("make", [
    lambda: ProviderSpec.ctx_val("x"),
    lambda: ProviderSpec.val(cond()),
    lambda: ActionSpec.rec(),
])
def test_providers_and_actions_compare_by_identity(make):
    a, b = make(), make()
    assert a == a and not a != a
    assert a != b and not a == b
    assert len({a, b}) == 2


def test_action_docstrings():
    assert ActionSpec.concat.__doc__ == (
        "`CONCAT(K)`: fold the provided records into the anchor's record. `key` (or the legacy "
        "`key_positions`) is an int, a str, a `RecordKey` or an iterable of positions and "
        "attribute names.")
    assert ActionSpec.join.__doc__ == (
        "`JOIN(K)`: the record product \u2014 a cross product for K = \u2205, an equi-join on "
        "the key K otherwise.")
    assert ActionSpec.key.__doc__ == (
        "The key K of a `CONCAT`/`JOIN` action (empty for other operations).")


# ------------------------------------------------------------- signatures

@pytest.mark.parametrize("cls, signature", [
    (RecordKey, "(positions=None, names=None)"),
    (ActionSpec, "(operation_type, delimiter=None, providers=..., anchor_pos=None, "
                 "split_delimiter=None, key_positions=None, inherited=False, key=None)"),
])
def test_class_text_signature(cls, signature):
    assert cls.__text_signature__ == signature


@pytest.mark.parametrize("owner, name, signature", [
    (ProviderSpec, "any", "(condition, cardinality=1, traversal_order=None)"),
    (ProviderSpec, "val", "(condition, cardinality=1, traversal_order=None)"),
    (ProviderSpec, "attr", "(condition, traversal_order=None)"),
    (ProviderSpec, "aux", "(condition, cardinality=1, traversal_order=None)"),
    (ProviderSpec, "ctx", "(text, ty)"),
    (ProviderSpec, "ctx_val", "(text)"),
    (ProviderSpec, "ctx_attr", "(text)"),
    (ProviderSpec, "ctx_aux", "(text)"),
    (ProviderSpec, "ctx_avp", "(attr_name, value)"),
    (ProviderSpec.ctx_val("x"), "is_context_literal", "()"),
    (RecordKey, "of", "(positions=None, names=None)"),
    (RecordKey, "empty", "()"),
    (RecordKey(), "is_empty", "()"),
    (ActionSpec, "rec", "(*providers, anchor_pos=None, split_delimiter=None, cardinality=1)"),
    (ActionSpec, "avp", "(provider)"),
    (ActionSpec, "concat", "(*providers, key=None, key_positions=None, cardinality=1)"),
    (ActionSpec, "join", "(*providers, key=None, key_positions=None, cardinality=1)"),
    (ActionSpec, "fill", "(delimiter, *providers, cardinality=1)"),
    (ActionSpec, "prefix", "(delimiter, *providers, cardinality=1)"),
    (ActionSpec, "suffix", "(delimiter, *providers, cardinality=1)"),
    (ActionSpec.rec(), "as_inherited", "()"),
])
def test_method_text_signature(owner, name, signature):
    assert str(inspect.signature(getattr(owner, name))) == signature


@pytest.mark.parametrize("call, text", [
    (lambda: ActionSpec.rec(cond(), bogus=1), "rec() got an unexpected keyword argument 'bogus'"),
    (lambda: ActionSpec.rec(providers=cond()),
     "rec() got an unexpected keyword argument 'providers'"),
    (lambda: ActionSpec.fill(), "fill() missing required argument 'delimiter'"),
    (lambda: ActionSpec.avp(), "avp() missing required argument 'provider'"),
    (lambda: ProviderSpec.attr(cond(), None, 1),
     "attr() takes 2 positional arguments but 3 were given"),
])
def test_argument_binding(call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == text
