"""Module frame: registered names and their order, the exception class,
the constant, package re-exports, and the text signatures of the classes."""

import importlib.metadata
import inspect

import pytest

import pyvorlan
from pyvorlan import _core

# Every public attribute of `_core`, in registration order.
REGISTRATION_ORDER = [
    "FontFamily", "HorizontalAlignment", "VerticalAlignment",
    "GridPosition", "BoundingBox", "CellColor",
    "TableSyntax", "Cell", "Row", "Subrow", "Subtable",
    "ItemType",
    "CellDerivedItem", "ContextDerivedItem", "TableSemantics", "InterpretableTable",
    "Schema", "Record", "Recordset",
    "ItemDerivationDirective",
    "OperationType", "TraversalOrder", "CellDerivedProviderKind",
    "ContextDerivedProviderKind",
    "Quantifier",
    "CellPredicate", "CellMatchCondition",
    "FilterTerm", "ItemFilterConditionSpec", "StringExtractor", "ProviderSpec",
    "RecordKey",
    "ActionSpec",
    "AtomicContentSpec", "DelimitedContentSpec", "CompoundContentSpec",
    "ConditionalContentSpec",
    "CellPattern", "SubrowPattern", "RowPattern", "SubtablePattern", "TablePattern",
    "SchemaConstructionStrategy", "ActionApplicationStrategy",
    "AtpMatcher",
    "TableInterpreter", "Diagnostic",
    "WhitespaceNormalization", "AnchorAttributeAtPosition", "DelimitedFieldSplit",
    "FieldSplitting", "SchemaReordering",
    "Bindings",
    "OpnCompiler",
    "AtpToOpnSerializer",
    "compile",
    "parse_csv",
    "OpnCompileError",
    "UNBOUNDED",
]

# Names the module registers today.
AVAILABLE = [
    "FontFamily", "HorizontalAlignment", "VerticalAlignment",
    "GridPosition", "BoundingBox", "CellColor",
    "TableSyntax", "Cell", "Row", "Subrow", "Subtable",
    "ItemType", "CellDerivedItem", "ContextDerivedItem", "TableSemantics", "InterpretableTable",
    "Schema", "Record", "Recordset",
    "ItemDerivationDirective",
    "OperationType", "TraversalOrder", "CellDerivedProviderKind",
    "ContextDerivedProviderKind",
    "Quantifier",
    "CellPredicate", "CellMatchCondition",
    "FilterTerm", "ItemFilterConditionSpec", "StringExtractor", "ProviderSpec",
    "RecordKey",
    "ActionSpec",
    "AtomicContentSpec", "DelimitedContentSpec", "CompoundContentSpec",
    "ConditionalContentSpec",
    "CellPattern", "SubrowPattern", "RowPattern", "SubtablePattern", "TablePattern",
    "SchemaConstructionStrategy", "ActionApplicationStrategy",
    "AtpMatcher",
    "TableInterpreter", "Diagnostic",
    "WhitespaceNormalization", "AnchorAttributeAtPosition", "DelimitedFieldSplit",
    "FieldSplitting", "SchemaReordering",
    "Bindings",
    "OpnCompiler",
    "AtpToOpnSerializer",
    "compile",
    "parse_csv",
    "OpnCompileError", "UNBOUNDED",
]

AVAILABLE_CLASSES = [n for n in AVAILABLE if n not in ("UNBOUNDED", "parse_csv", "compile")]


def public_names():
    return [n for n in vars(_core) if not n.startswith("_")]


def test_module_registers_exactly_the_available_names_in_order():
    # Read from the module itself: every name it registers, and nothing else,
    # in the order of registration.
    assert public_names() == AVAILABLE


def test_every_public_name_is_a_registered_one():
    unknown = [n for n in public_names() if n not in REGISTRATION_ORDER]
    assert unknown == []


def test_available_names_are_present():
    missing = [n for n in AVAILABLE if not hasattr(_core, n)]
    assert missing == []


def test_public_names_follow_registration_order():
    present = public_names()
    positions = [REGISTRATION_ORDER.index(n) for n in present]
    assert positions == sorted(positions), present


def test_module_has_no_docstring():
    assert _core.__doc__ is None


def test_unbounded_is_largest_signed_64_bit_int():
    assert type(_core.UNBOUNDED) is int
    assert _core.UNBOUNDED == 2**63 - 1 == 9223372036854775807


class TestOpnCompileError:
    def test_mro(self):
        E = _core.OpnCompileError
        assert E.__mro__ == (E, Exception, BaseException, object)

    def test_qualified_name(self):
        E = _core.OpnCompileError
        assert E.__module__ == "pyvorlan"
        assert E.__name__ == "OpnCompileError"
        assert f"{E.__module__}.{E.__qualname__}" == "pyvorlan.OpnCompileError"

    def test_no_docstring(self):
        assert _core.OpnCompileError.__doc__ is None

    def test_no_class_attributes_of_its_own(self):
        own = [k for k in vars(_core.OpnCompileError)
               if not (k.startswith("__") and k.endswith("__"))]
        assert own == []

    def test_is_caught_as_exception(self):
        with pytest.raises(Exception) as info:
            raise _core.OpnCompileError("bad pattern")
        assert type(info.value) is _core.OpnCompileError
        assert info.value.args == ("bad pattern",)


@pytest.mark.parametrize("name", public_names())
def test_package_reexports_core_name(name):
    assert getattr(pyvorlan, name) is getattr(_core, name)


def test_version_matches_distribution_metadata():
    assert isinstance(pyvorlan.__version__, str)
    assert pyvorlan.__version__ == importlib.metadata.version("pyvorlan")


@pytest.mark.parametrize("name", AVAILABLE_CLASSES)
def test_class_reports_package_module_and_bare_name(name):
    cls = getattr(_core, name)
    assert isinstance(cls, type)
    assert cls.__module__ == "pyvorlan"
    assert cls.__name__ == name
    assert cls.__qualname__ == name
    assert repr(cls) == f"<class 'pyvorlan.{name}'>"


@pytest.mark.parametrize("cls, signature", [
    (_core.TableSyntax, "(num_rows, num_cols)"),
    (_core.GridPosition, "(row, col)"),
    (_core.CellColor, "(r, g, b)"),
])
def test_class_text_signature(cls, signature):
    assert cls.__text_signature__ == signature
    assert str(inspect.signature(cls)) == signature


def _table():
    t = _core.TableSyntax(2, 2)
    t.define_subtables(0, 1)
    return t


@pytest.mark.parametrize("get, name, signature", [
    (lambda: _core.TableSyntax, "from_rows", "(rows, *, num_cols=None)"),
    (_table, "cell", "(row, col)"),
    (_table, "get_cell", "(row, col)"),
    (_table, "row", "(index)"),
    (_table, "rows", "()"),
    (_table, "subtables", "()"),
    (_table, "all_cells", "()"),
    (_table, "define_subtables", "(*boundaries)"),
    (_table, "define_subrow", "(row_index, col_start, col_end)"),
    (lambda: _table().cell(0, 0), "set_text", "(text)"),
    (lambda: _table().row(0), "subrows", "()"),
    (lambda: _table().row(0).subrows()[0], "cells", "()"),
    (lambda: _table().subtables()[0], "rows", "()"),
    (lambda: _table().cell(0, 0).bbox, "row_span", "()"),
    (lambda: _table().cell(0, 0).bbox, "col_span", "()"),
])
def test_method_text_signature(get, name, signature):
    obj = get()
    method = getattr(obj, name)
    raw = getattr(type(obj) if not isinstance(obj, type) else obj, name)
    assert raw.__text_signature__ is not None
    assert str(inspect.signature(method)) == signature


def test_from_rows_docstring():
    assert _core.TableSyntax.from_rows.__doc__ == (
        "Builds the table from ready rows of cell texts in one call (`num_cols`\n"
        "defaults to the widest row; shorter rows are padded with empty cells).")


def test_cell_docstring():
    assert _core.Cell.__doc__ == "Cell handle: (table, row, col)."


def test_type_stubs_declare_every_public_name():
    # The stubs ship beside the module; a name added to the module without a
    # stub would be invisible to type checkers.
    import ast
    import pathlib

    stub = pathlib.Path(_core.__file__).with_name("_core.pyi")
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    declared = set()
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            declared.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            declared.add(node.target.id)
    assert sorted(set(public_names()) - declared) == []


# Every entry point binds its arguments through the same parser, so the same
# mistake reads the same everywhere.
@pytest.mark.parametrize("call, error, text", [
    (lambda: _core.Recordset(_core.Schema([])), TypeError,
     "Recordset() missing required argument 'records'"),
    (lambda: _core.Recordset(_core.Schema([]), [], extra=1), TypeError,
     "Recordset() got an unexpected keyword argument 'extra'"),
    (lambda: _core.DelimitedFieldSplit(";", bogus=1), TypeError,
     "DelimitedFieldSplit() got an unexpected keyword argument 'bogus'"),
    (lambda: _core.DelimitedFieldSplit(";", None, "%i", 4), TypeError,
     "DelimitedFieldSplit() takes 3 positional arguments but 4 were given"),
    (lambda: _table().define_subtables(boundaries=0), TypeError,
     "define_subtables() got an unexpected keyword argument 'boundaries'"),
    (lambda: _table().define_subtables(0, "1"), TypeError, "argument 'boundaries'"),
    (lambda: _core.GridPosition(1), TypeError,
     "GridPosition() missing required argument 'col'"),
    (lambda: _core.CellColor(1, 2, b=256), OverflowError, "argument 'b'"),
    (lambda: _core.CellColor(1, 2, 3, r=1), TypeError,
     "CellColor() got multiple values for argument 'r'"),
])
def test_entry_points_share_one_argument_parser(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert text in str(info.value)


def test_constructors_take_keywords():
    assert _core.GridPosition(col=2, row=1) == _core.GridPosition(1, 2)
    assert _core.CellColor(b=3, g=2, r=1) == _core.CellColor(1, 2, 3)
    rs = _core.Recordset(records=[{"a": "x"}], schema=_core.Schema(["a"]))
    split = _core.DelimitedFieldSplit(delimiter=";", anonymous_attribute_template="c%i")
    assert split.apply(rs).schema.attributes == ["a"]
