"""Extract relational records from irregular tables with table patterns."""

from importlib.metadata import PackageNotFoundError, version as _version

from . import _core, _pickling
from ._core import *  # noqa: F401,F403
from .explanation import Explanation, explain
from .pattern_files import load_opn, save_opn
from .readers import TableReadError, read_table, read_xlsx, read_xlsx_sheets

# Every public name of the compiled module, then the package's own; a literal
# list, so that type checkers see what `from pyvorlan import *` brings.
__all__ = [
    "FontFamily", "HorizontalAlignment", "VerticalAlignment", "GridPosition",
    "BoundingBox", "CellColor", "TableSyntax", "Cell", "Row", "Subrow", "Subtable",
    "ItemType", "CellDerivedItem", "ContextDerivedItem", "TableSemantics",
    "InterpretableTable", "Schema", "Record", "Recordset", "ItemDerivationDirective",
    "OperationType", "TraversalOrder", "CellDerivedProviderKind",
    "ContextDerivedProviderKind", "Quantifier", "CellPredicate", "CellMatchCondition",
    "FilterTerm", "ItemFilterConditionSpec", "StringExtractor", "ProviderSpec",
    "RecordKey", "ActionSpec", "AtomicContentSpec", "DelimitedContentSpec",
    "CompoundContentSpec", "ConditionalContentSpec", "CellPattern", "SubrowPattern",
    "RowPattern", "SubtablePattern", "TablePattern", "SchemaConstructionStrategy",
    "ActionApplicationStrategy", "AtpMatcher", "TableInterpreter", "Diagnostic",
    "WhitespaceNormalization", "AnchorAttributeAtPosition", "DelimitedFieldSplit",
    "FieldSplitting", "SchemaReordering", "Bindings", "OpnCompiler",
    "AtpToOpnSerializer", "compile", "parse_csv", "OpnCompileError", "UNBOUNDED",
    "read_table", "read_xlsx", "read_xlsx_sheets", "TableReadError", "save_opn", "load_opn",
    "explain", "Explanation",
]

_pickling.register()

try:
    __version__ = _version("pyvorlan")
except PackageNotFoundError:  # running from a source tree without metadata
    __version__ = "0.0.0"
