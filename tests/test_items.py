"""Item types and items as Python sees them: ItemType's enumeration rules,
ContextDerivedItem's constructor, conversions and repr, and the classes that
Python cannot construct."""

import pytest

from pyvorlan import _core
from pyvorlan._core import ContextDerivedItem, ItemType


@pytest.mark.parametrize("member, value, text", [
    (ItemType.VALUE, 0, "ItemType.VALUE"),
    (ItemType.ATTRIBUTE, 1, "ItemType.ATTRIBUTE"),
    (ItemType.AUXILIARY, 2, "ItemType.AUXILIARY"),
])
def test_item_type_members(member, value, text):
    assert int(member) == value
    assert member == value
    assert repr(member) == text
    assert member is getattr(ItemType, text.split(".")[1])


def test_item_type_follows_the_enumeration_rules():
    assert ItemType.ATTRIBUTE == 1
    assert ItemType.ATTRIBUTE != ItemType.VALUE
    # Another enumeration with the same value is not equal.
    assert ItemType.ATTRIBUTE != _core.HorizontalAlignment.CENTER
    assert ItemType.VALUE != "VALUE"
    with pytest.raises(TypeError):
        ItemType.VALUE < ItemType.ATTRIBUTE
    with pytest.raises(TypeError):
        hash(ItemType.VALUE)


@pytest.mark.parametrize("cls", [ItemType, _core.CellDerivedItem])
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"No constructor defined for {cls.__name__}"


def test_context_item_text_signature():
    assert ContextDerivedItem.__text_signature__ == "(s, ty, const_value=None)"


@pytest.mark.parametrize("args, kwargs, text, ty, const", [
    (("x", ItemType.VALUE), {}, "x", ItemType.VALUE, None),
    (("x", ItemType.VALUE, "5"), {}, "x", ItemType.VALUE, "5"),
    (("", ItemType.AUXILIARY, None), {}, "", ItemType.AUXILIARY, None),
    ((), {"const_value": "", "ty": ItemType.ATTRIBUTE, "s": "ü"}, "ü", ItemType.ATTRIBUTE, ""),
])
def test_context_item_holds_its_arguments(args, kwargs, text, ty, const):
    item = ContextDerivedItem(*args, **kwargs)
    assert item.str == text
    assert item.type_ == ty
    assert type(item.type_) is ItemType
    assert item.const_value == const


@pytest.mark.parametrize("args, error, message", [
    ((1, ItemType.VALUE), TypeError, "argument 's': expected str, got int"),
    ((b"x", ItemType.VALUE), TypeError, "argument 's': expected str, got bytes"),
    (("x", 0), TypeError, "argument 'ty': expected ItemType, got int"),
    (("x", _core.FontFamily.SERIF), TypeError, "argument 'ty': expected ItemType, got FontFamily"),
    (("x", ItemType.VALUE, 5), TypeError, "argument 'const_value': expected str, got int"),
    (("x",), TypeError, "ContextDerivedItem() missing required argument 'ty'"),
    (("x", ItemType.VALUE, None, 1), TypeError,
     "ContextDerivedItem() takes 3 positional arguments but 4 were given"),
])
def test_context_item_conversion_errors(args, error, message):
    with pytest.raises(error) as info:
        ContextDerivedItem(*args)
    assert str(info.value) == message


@pytest.mark.parametrize("text, ty, const, expected", [
    ("x", ItemType.VALUE, "5", 'ContextDerivedItem[str="x", type=Value]'),
    ("Name", ItemType.ATTRIBUTE, None, 'ContextDerivedItem[str="Name", type=Attribute]'),
    # The text goes in as it is, quotes and line breaks unescaped.
    ('a"b\nc', ItemType.AUXILIARY, None, 'ContextDerivedItem[str="a"b\nc", type=Auxiliary]'),
    ("ünï", ItemType.VALUE, None, 'ContextDerivedItem[str="ünï", type=Value]'),
])
def test_context_item_repr(text, ty, const, expected):
    assert repr(ContextDerivedItem(text, ty, const)) == expected


@pytest.mark.parametrize("name", ["str", "type_", "const_value"])
def test_context_item_properties_are_read_only(name):
    item = ContextDerivedItem("x", ItemType.VALUE)
    with pytest.raises(AttributeError):
        setattr(item, name, "y")


def test_context_items_compare_by_identity():
    a = ContextDerivedItem("x", ItemType.VALUE)
    b = ContextDerivedItem("x", ItemType.VALUE)
    assert a == a
    assert a != b
    assert len({a, b}) == 2


def test_cell_item_span_docstring():
    assert _core.CellDerivedItem.span.__doc__ == (
        "Byte range of the item's source segment within the raw cell text\n"
        "(before extractors).")


def test_cell_item_has_tag_signature():
    assert _core.CellDerivedItem.has_tag.__text_signature__ == "($self, tag)"
