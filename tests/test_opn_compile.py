"""Compiling OPN texts into table patterns: what each construct builds, the
bindings of EXT names, every error of the builder and the form of
OpnCompileError, and hostile input."""

import gc
import inspect
import weakref

import pytest

from pyvorlan import _core
from pyvorlan._core import (
    ActionSpec, AnchorAttributeAtPosition, AtomicContentSpec, Bindings, CellPattern,
    CellPredicate, CompoundContentSpec, ConditionalContentSpec, DelimitedContentSpec,
    DelimitedFieldSplit, FilterTerm, ItemFilterConditionSpec, OpnCompileError, OpnCompiler,
    OperationType, ProviderSpec, Quantifier, Recordset, RowPattern, Schema, StringExtractor,
    SubrowPattern, SubtablePattern, TablePattern, TraversalOrder, WhitespaceNormalization,
)

F = ItemFilterConditionSpec
T = FilterTerm
A = AtomicContentSpec
val, attr, aux, skip = A.val(), A.attr(), A.aux(), A.skip()


def cell(spec=None, condition=None, q=None):
    return CellPattern(condition, q, spec)


def row(*cells, q=None):
    return RowPattern(None, q, [SubrowPattern(None, None, list(cells))])


def table(*rows, transformations=(), condition=None):
    """One implicit subtable of the given rows."""
    return TablePattern(condition, [SubtablePattern(None, None, list(rows))], list(transformations))


def cells(*specs):
    """A table of one row whose cells have the given contents."""
    return table(row(*(cell(s) for s in specs)))


def fill(*providers):
    """FILL without a delimiter, as a bare FILL in OPN builds it."""
    return ActionSpec(OperationType.FILL, providers=list(providers))


def inh(action):
    return action.as_inherited()


def compile_error(text, bindings=None):
    with pytest.raises(OpnCompileError) as info:
        _core.compile(text, bindings)
    return info.value


def f_cell(c):
    return True


def g_filter(a, b):
    return True


# ---- structure ----

@pytest.mark.parametrize("text, expected", [
    ("[ [ VAL ] ]", cells(val)),
    ("[ [ ATTR ] [ AUX ] [ VAL ] ]", cells(attr, aux, val)),
    ("[ [ val ] ]", cells(val)),
    ("[ [ ATTR ]+ ] [ [ VAL : AV->AVP ]+ ]*", table(
        row(cell(attr, q=Quantifier.one_or_more())),
        row(cell(A.val(ActionSpec.avp(F.above())), q=Quantifier.one_or_more()),
            q=Quantifier.zero_or_more()))),
    ("[ [ VAL ]? [ VAL ]* [ VAL ]{0} [ VAL ]{7} ]", table(row(
        cell(val, q=Quantifier.zero_or_one()), cell(val, q=Quantifier.zero_or_more()),
        cell(val, q=Quantifier.exactly(0)), cell(val, q=Quantifier.exactly(7))))),
    # Skipping cells have no content, however they are written.
    ("[ [] [ SKIP ] [ _ #'t' ] [ SKIP = TRIM ]+ ]", table(row(
        CellPattern.skip(), CellPattern.skip(), CellPattern.skip(),
        CellPattern.skip(Quantifier.one_or_more())))),
    # Cells outside braces form one implicit subrow per run.
    ("[ [ ATTR ] { [ VAL ] }+ [ AUX ] [ VAL ] ]", table(RowPattern(None, None, [
        SubrowPattern.of(cell(attr)), SubrowPattern.of(cell(val)).one_or_more(),
        SubrowPattern.of(cell(aux), cell(val))]))),
    ("{ [ [ VAL ] ] }{3} { [ [ ATTR ] ] }", TablePattern(None, [
        SubtablePattern.of(row(cell(val))).exactly(3), SubtablePattern.of(row(cell(attr)))])),
    ("BLANK? { ~'a'? [ 'r'? { !'s'? [ !BLANK? VAL ] }* ] [ !~'t'? [ ATTR ] ] }+", TablePattern(
        CellPredicate.blank(), [SubtablePattern(CellPredicate.contains("a"),
                                                Quantifier.one_or_more(), [
            RowPattern(CellPredicate.regex_matched("r"), None, [
                SubrowPattern(CellPredicate.not_regex_matched("s"), Quantifier.zero_or_more(),
                              [cell(val, CellPredicate.not_blank())])]),
            RowPattern(CellPredicate.not_contains("t"), None, [SubrowPattern.of(cell(attr))])])])),
    ("[ [ BLANK ] [ BLANK? VAL ] ]", table(row(
        cell(condition=CellPredicate.blank()), cell(val, CellPredicate.blank())))),
])
def test_structure(text, expected):
    assert _core.compile(text) == expected


# ---- fragments ----

@pytest.mark.parametrize("text, expected", [
    # The later definition of a name wins.
    ("$c = [ ATTR ] $c = [ VAL ] [ [ $c ] ]", cells(val)),
    ("$e = [] [ [ $e ]* [ $e ] ]", table(row(CellPattern.skip(Quantifier.zero_or_more()),
                                                 CellPattern.skip()))),
    # The kinds are separate namespaces.
    ("$x = [ VAL ] $x = [ [ ATTR ] ] $x = { [ AUX ] } $x = { [ [ SKIP ] ] } "
     "{ $x }? [ { $x } [ $x ]+ ] [ $x ]{2}",
     TablePattern(None, [
         SubtablePattern.of(row(CellPattern.skip())).zero_or_one(),
         SubtablePattern(None, None, [
             RowPattern(None, None, [SubrowPattern.of(cell(aux)),
                                     SubrowPattern.of(cell(val, q=Quantifier.one_or_more()))]),
             row(cell(attr), q=Quantifier.exactly(2))])])),
    # A fragment referring to fragments of the kinds below it.
    ("$c = [ VAL ] $s = { [ $c ] [ ATTR ] } $r = [ { $s }* [ $c ] ] "
     "$t = { [ $r ]+ [ [ AUX ] ] } { $t }",
     TablePattern(None, [SubtablePattern.of(
         RowPattern(None, Quantifier.one_or_more(), [
             SubrowPattern.of(cell(val), cell(attr)).zero_or_more(),
             SubrowPattern.of(cell(val))]),
         row(cell(aux)))])),
])
def test_fragments(text, expected):
    assert _core.compile(text) == expected


def test_fragment_takes_the_inherited_actions_of_each_place_of_use():
    text = "$c = [ VAL ] [ [ $c ] { LT->REC [ $c ] } [ $c ] ]"
    rec = ActionSpec.rec(F.left_of())
    assert _core.compile(text) == table(RowPattern(None, None, [
        SubrowPattern.of(cell(val)),
        SubrowPattern.of(cell(A.val(inh(rec)))),
        SubrowPattern.of(cell(val))]))


@pytest.mark.parametrize("text, message", [
    ("[ [ $x ] ]", "Unknown cell fragment: $x"),
    ("[ { $x } ]", "Unknown subrow fragment: $x"),
    ("[ $x ]", "Unknown row fragment: $x"),
    ("{ $x }", "Unknown subtable fragment: $x"),
    ("$r = [ [ VAL ] ] { $r }", "Unknown subtable fragment: $r"),
    ("$c = [ VAL ] [ $c ]", "Unknown row fragment: $c"),
])
def test_unknown_fragment(text, message):
    error = compile_error(text)
    assert error.args == ("OPN compile error: " + message,)
    assert (error.line, error.col) == (None, None)


# ---- actions ----

def test_head_actions_reach_every_atomic_spec_outermost_first():
    text = ("AV->FILL { BW->PREFIX [ LT->SUFFIX { RT->FILL "
            "[ ROW->AVP VAL : COL->REC ] [ SR->AVP (ATTR){';'} ] } ] }")
    heads = [inh(fill(ProviderSpec.any(F.above()))),
             inh(ActionSpec(OperationType.PREFIX, providers=[ProviderSpec.any(F.below())])),
             inh(ActionSpec(OperationType.SUFFIX, providers=[ProviderSpec.any(F.left_of())])),
             inh(fill(ProviderSpec.any(F.right_of())))]
    first = A(_core.ItemDerivationDirective.VAL, actions=heads + [
        inh(ActionSpec.avp(F.same_row())), ActionSpec.rec(F.same_col())])
    second = DelimitedContentSpec(";", A(_core.ItemDerivationDirective.ATTR, actions=heads + [
        inh(ActionSpec.avp(F.same_subrow()))]))
    assert _core.compile(text) == TablePattern(None, [SubtablePattern.of(RowPattern.of(
        SubrowPattern.of(cell(first), cell(second))))])


def test_cell_head_actions_reach_every_branch_and_segment():
    text = "[ [ LT->REC BLANK? VAL ';' (AUX){','} | ATTR ] ]"
    rec = inh(ActionSpec.rec(F.left_of()))
    spec = ConditionalContentSpec(
        CellPredicate.blank(),
        CompoundContentSpec([("", A.val(rec)), (";", DelimitedContentSpec(",", A.aux(rec)))]),
        A.attr(rec))
    assert _core.compile(text) == cells(spec)


@pytest.mark.parametrize("action, expected", [
    ("LT->AVP", ActionSpec.avp(F.left_of())),
    # An AVP provider takes one attribute, whatever cardinality is written.
    ("LT*->AVP", ActionSpec.avp(F.left_of())),
    ("LT{4}->AVP", ActionSpec.avp(F.left_of())),
    ("LT->REC", ActionSpec.rec(F.left_of())),
    ("LT*->REC", ActionSpec.rec(ProviderSpec.val(F.left_of(), _core.UNBOUNDED))),
    ("LT{3}->CONCAT", ActionSpec.concat(ProviderSpec.val(F.left_of(), 3))),
    ("-LT->JOIN", ActionSpec.join(
        ProviderSpec.val(F.left_of(), traversal_order=TraversalOrder.REVERSE_ROW_MAJOR))),
    ("^AV->REC", ActionSpec.rec(
        ProviderSpec.val(F.above(), traversal_order=TraversalOrder.COLUMN_MAJOR))),
    ("-^AV*->REC", ActionSpec.rec(ProviderSpec.val(
        F.above(), _core.UNBOUNDED, TraversalOrder.REVERSE_COLUMN_MAJOR))),
    ("LT->FILL", fill(ProviderSpec.any(F.left_of()))),
    ("LT->FILL(' ')", ActionSpec.fill(" ", F.left_of())),
    ("LT*->PREFIX('-')", ActionSpec.prefix("-", F.left_of(), cardinality=_core.UNBOUNDED)),
    ("LT->SUFFIX('')", ActionSpec.suffix("", F.left_of())),
    # Context literals take their item type from the operation.
    ("'Total'->REC", ActionSpec.rec(ProviderSpec.ctx_val("Total"))),
    ("'x'->AVP", ActionSpec.avp(ProviderSpec.ctx_attr("x"))),
    ("'x'->FILL", fill(ProviderSpec.ctx_attr("x"))),
    ("'x'->SUFFIX(';')", ActionSpec.suffix(";", ProviderSpec.ctx_attr("x"))),
    ("@'unit'='kg'->REC", ActionSpec.rec(ProviderSpec.ctx_avp("unit", "kg"))),
    ("(LT, 'x', @'a'='b')->REC", ActionSpec.rec(
        F.left_of(), ProviderSpec.ctx_val("x"), ProviderSpec.ctx_avp("a", "b"))),
    ("()->REC", ActionSpec.rec()),
    ("LT->CONCAT", ActionSpec.concat(F.left_of())),
    ("LT->JOIN(1, 'b', 0, 'a', 1)", ActionSpec.join(F.left_of(), key=[0, 1, "a", "b"])),
    ("LT->CONCAT(' id ')", ActionSpec.concat(F.left_of(), key=" id ")),
])
def test_action(action, expected):
    assert _core.compile(f"[ [ VAL : {action} ] ]") == cells(A.val(expected))


@pytest.mark.parametrize("filter_, expected", [
    ("LT", F.left_of()), ("RT", F.right_of()), ("AV", F.above()), ("BW", F.below()),
    ("ROW", F.same_row()), ("COL", F.same_col()), ("SR", F.same_subrow()),
    ("SC", F.same_subcol()), ("ST", F.same_subtable()), ("CL", F.same_cell()),
    ("NCL", F.bare(T.not_same_cell())),
    ("C2", F.bare(T.col_exact(2))), ("C+1", F.bare(T.col_offset(1))),
    ("C-3", F.bare(T.col_offset(-3))), ("R0", F.bare(T.row_exact(0))),
    ("R+2", F.bare(T.row_offset(2))), ("R-1", F.bare(T.row_offset(-1))),
    ("P1", F.bare(T.pos_exact(1))), ("P+1", F.bare(T.pos_offset(1))),
    ("P-2", F.bare(T.pos_offset(-2))),
    ("(LT)", F.left_of()),
    ("(BLANK)", F.bare(T.blank())),
    ("(LT & RT)", F.and_(T.left_of(), T.right_of())),
    ("(LT | RT)", F.or_(F.left_of(), F.right_of())),
    ("LT & !BLANK & BLANK & #'t' & !#'u' & ~'s' & !~'s' & 'r.*' & !'q' & STR", F.and_(
        T.left_of(), T.not_blank(), T.blank(), T.tagged("#t"), T.not_tagged("#u"),
        T.contains("s"), T.not_contains("s"), T.regex_matched("r.*"),
        T.not_regex_matched("q"), T.same_str())),
    ("((LT | RT) & AV)", F.or_(F.and_(T.left_of(), T.above()), F.and_(T.right_of(), T.above()))),
    ("(LT & (AV | BW) & (R0 | R1))", F.or_(
        F.and_(T.left_of(), T.above(), T.row_exact(0)),
        F.and_(T.left_of(), T.above(), T.row_exact(1)),
        F.and_(T.left_of(), T.below(), T.row_exact(0)),
        F.and_(T.left_of(), T.below(), T.row_exact(1)))),
    ("(LT | RT & AV | (BW | (CL)))", F.or_(
        F.left_of(), F.and_(T.right_of(), T.above()), F.below(), F.same_cell())),
    ("LT & (AV | BW)", F.or_(F.and_(T.left_of(), T.above()), F.and_(T.left_of(), T.below()))),
    ("(C+2..5)", F.bare(T.col_range(2, 5))),
    ("(C-1..1)", F.bare(T.col_range(-1, 1))),
    ("(C+0..)", F.bare(T.col_range(0))),
    ("(C2..4)", F.bare(T.col_absolute_range(2, 4))),
    ("(C2..)", F.bare(T.col_absolute_range(2))),
    ("(R0..3)", F.bare(T.row_absolute_range(0, 3))),
    ("(R5..)", F.bare(T.row_absolute_range(5))),
    ("(P0..2)", F.bare(T.pos_range(0, 2))),
    ("(P1..)", F.bare(T.pos_range(1))),
])
def test_provider_filter(filter_, expected):
    assert _core.compile(f"[ [ VAL : {filter_}->REC ] ]") == cells(A.val(ActionSpec.rec(expected)))


# ---- content specs ----

@pytest.mark.parametrize("content, expected", [
    ("VAL #'a' #'#b'", val.tagged("a", "#b")),
    ("ATTR = TRIM", A.attr(extractor=StringExtractor.trimmed())),
    ("VAL = NORM", A.val(extractor=StringExtractor.whitespace_normalized())),
    ("VAL = UC", A.val(extractor=StringExtractor.upper_case())),
    ("VAL = LC", A.val(extractor=StringExtractor.lower_case())),
    ("VAL = REPL('a+', '$0!')", A.val(extractor=StringExtractor.replaced("a+", "$0!"))),
    # The second number is a length.
    ("VAL = SUBSTR(2,3)", A.val(extractor=StringExtractor.substring(2, 5))),
    ("VAL = TRIM.UC.SUBSTR(0,1)", A.val(extractor=StringExtractor.chain(
        StringExtractor.trimmed(), StringExtractor.upper_case(),
        StringExtractor.substring(0, 1)))),
    ("AUX #'t' = LC : LT->REC", A(_core.ItemDerivationDirective.AUX,
                                  StringExtractor.lower_case(), ["#t"],
                                  [ActionSpec.rec(F.left_of())])),
    ("(VAL){';'}", DelimitedContentSpec(";", val)),
    ("(_ #'x'){'-'}", DelimitedContentSpec("-", skip.tagged("x"))),
    ("VAL ':' VAL", CompoundContentSpec([("", val), (":", val)])),
    ("VAL '-' VAL '.'", CompoundContentSpec([("", val), ("-", val)], "."),),
    ("'(' VAL ')'", CompoundContentSpec([("(", val)], ")")),
    ("ATTR ';' (VAL){','} ';' SKIP", CompoundContentSpec(
        [("", attr), (";", DelimitedContentSpec(",", val)), (";", skip)])),
    ("BLANK? SKIP | VAL", ConditionalContentSpec(CellPredicate.blank(), skip, val)),
    ("!~'x'? (VAL){';'} | ATTR ':' VAL", ConditionalContentSpec(
        CellPredicate.not_contains("x"), DelimitedContentSpec(";", val),
        CompoundContentSpec([("", attr), (":", val)]))),
])
def test_content(content, expected):
    assert _core.compile(f"[ [ {content} ] ]") == cells(expected)


# ---- settings and REC parameters ----

@pytest.mark.parametrize("text, transformations", [
    ("<NORM, ANCH(2), SPLIT(';')> [ [ VAL ] ]",
     [WhitespaceNormalization(), AnchorAttributeAtPosition(2), DelimitedFieldSplit(";")]),
    ("<SPLIT(','), NORM, NORM> [ [ VAL ] ]",
     [DelimitedFieldSplit(","), WhitespaceNormalization(), WhitespaceNormalization()]),
])
def test_settings_become_transformations_in_text_order(text, transformations):
    assert _core.compile(text) == table(row(cell(val)), transformations=transformations)


def rec_cells(*recs):
    return [cell(A.val(r)) for r in recs]


@pytest.mark.parametrize("text, recs, transformations", [
    # The same anchor twice gives one transformation.
    ("[ [ VAL : LT->REC(1) ] [ VAL : LT->REC(1) ] ]",
     [ActionSpec.rec(F.left_of(), anchor_pos=1)] * 2, [AnchorAttributeAtPosition(1)]),
    ("<ANCH(1)> [ [ VAL : LT->REC(1) ] ]",
     [ActionSpec.rec(F.left_of(), anchor_pos=1)], [AnchorAttributeAtPosition(1)]),
    ("[ [ VAL : LT->REC('-') ] ]",
     [ActionSpec.rec(F.left_of(), split_delimiter="-")], [DelimitedFieldSplit("-")]),
    ("<SPLIT('-'), NORM> [ [ VAL : LT->REC('-') ] ]",
     [ActionSpec.rec(F.left_of(), split_delimiter="-")],
     [DelimitedFieldSplit("-"), WhitespaceNormalization()]),
    # Settings first, then what the REC parameters add: the anchor, then the split.
    ("<NORM> [ [ VAL : LT->REC(';') ] [ VAL : RT->REC(3) ] ]",
     [ActionSpec.rec(F.left_of(), split_delimiter=";"),
      ActionSpec.rec(F.right_of(), anchor_pos=3)],
     [WhitespaceNormalization(), AnchorAttributeAtPosition(3), DelimitedFieldSplit(";")]),
    # The last ANCH setting is the one REC must agree with.
    ("<ANCH(0), ANCH(4)> [ [ VAL : LT->REC(4) ] ]",
     [ActionSpec.rec(F.left_of(), anchor_pos=4)],
     [AnchorAttributeAtPosition(0), AnchorAttributeAtPosition(4)]),
])
def test_rec_parameters(text, recs, transformations):
    assert _core.compile(text) == table(row(*rec_cells(*recs)), transformations=transformations)


@pytest.mark.parametrize("text", ["<SPLIT('')> [ [ VAL ] ]", "[ [ VAL : LT->REC('') ] ]"])
def test_empty_split_delimiter_compiles_and_fails_when_applied(text):
    pattern = _core.compile(text)
    rs = Recordset(Schema(["a"]), [{"a": "x"}])
    with pytest.raises(RuntimeError) as info:
        pattern.transform(rs)
    assert info.value.args == ("delimiter must be non-empty",)


# ---- errors ----

@pytest.mark.parametrize("text, message", [
    ("[ [ VAL : LT->REC(1) ] [ VAL : LT->REC(2) ] ]", "Conflicting REC(n) anchor positions: [1, 2]"),
    ("[ [ VAL : LT->REC(10) ] ] { [ [ VAL : LT->REC(2) ] ] } [ [ VAL : LT->REC(10) ] ]",
     "Conflicting REC(n) anchor positions: [2, 10]"),
    # Unused fragments and skipped cells count too: every action of the text is read.
    ("$u = [ VAL : LT->REC(7) ] [ [ VAL : LT->REC(1) ] ]",
     "Conflicting REC(n) anchor positions: [1, 7]"),
    ("[ [ SKIP : LT->REC(7) ] [ VAL : LT->REC(1) ] ]",
     "Conflicting REC(n) anchor positions: [1, 7]"),
    ("[ [ VAL : LT->REC('b\"') ] [ VAL : LT->REC('a\\') ] [ VAL : LT->REC('b\"') ] ]",
     'Conflicting REC(\'s\') split delimiters: ["a\\\\", "b\\""]'),
    ("[ [ VAL : LT->REC('\t') ] [ VAL : (LT, RT)->REC('\n') ] ]",
     'Conflicting REC(\'s\') split delimiters: ["\\t", "\\n"]'),
    ("<ANCH(0)> [ [ VAL : LT->REC(1) ] ]", "Conflicting ANCH(0) and REC(1)"),
    ("<ANCH(1), ANCH(0)> [ [ VAL : LT->REC(1) ] ]", "Conflicting ANCH(0) and REC(1)"),
    ("<SPLIT('a')> [ [ VAL : LT->REC('b') ] ]", "Conflicting SPLIT(\"a\") and REC('b')"),
    ("<SPLIT('b'), SPLIT('a')> [ [ VAL : LT->REC('b') ] ]",
     "Conflicting SPLIT(\"a\") and REC('b')"),
    ("[ [ (VAL){''} ] ]", "delimiter must be non-empty"),
    ("[ [ VAL : 'x'->JOIN ] ]", "JOIN action does not allow context literals"),
    ("[ [ VAL : (LT, @'a'='b')->CONCAT ] ]", "CONCAT action does not allow context literals"),
    ("[ [ VAL : (((((LT | RT) & (LT | RT) & (LT | RT) & (LT | RT) & (LT | RT) & (LT | RT) & "
     "(LT | RT) & (LT | RT) & (LT | RT) & (LT | RT) & (LT | RT) & (LT | RT) & (LT | RT) & "
     "(LT | RT) & (LT | RT) & (LT | RT) & (LT | RT) & (LT | RT) & (LT | RT) & (LT | RT)))))"
     "->REC ] ]",
     "provider filter too large: more than 1048576 terms once its alternatives are multiplied out"),
])
def test_unpositioned_error(text, message):
    error = compile_error(text)
    assert error.args == ("OPN compile error: " + message,)
    assert (error.line, error.col) == (None, None)


CELL_ONLY = Bindings.of().cell("p", f_cell)
FILTER_ONLY = Bindings.of().filter("p", g_filter)

FILTER_SUFFIX = " ('p' is bound as a filter; a cell match condition needs Bindings.cell(...))"
CELL_SUFFIX = (" ('p' is bound as a cell predicate; a provider constraint needs "
               "Bindings.filter(...))")


@pytest.mark.parametrize("text, bindings, line, col, message", [
    ("[ [ EXT('p') ] ]", None, 1, 4, "Unbound EXT cell predicate: 'p'"),
    ("[ [ EXT('p') ] ]", FILTER_ONLY, 1, 4, "Unbound EXT cell predicate: 'p'" + FILTER_SUFFIX),
    ("EXT('p')? [ [ VAL ] ]", FILTER_ONLY, 1, 0, "Unbound EXT cell predicate: 'p'" + FILTER_SUFFIX),
    ("{ EXT('p')? [ [ VAL ] ] }", None, 1, 2, "Unbound EXT cell predicate: 'p'"),
    ("[ [ EXT('p')? VAL | ATTR ] ]", None, 1, 4, "Unbound EXT cell predicate: 'p'"),
    ("[ [ EXT('P')? VAL ] ]", CELL_ONLY, 1, 4, "Unbound EXT cell predicate: 'P'"),
    # The name is looked up as written, not trimmed.
    ("[ [ EXT(' p') ] ]", CELL_ONLY, 1, 4, "Unbound EXT cell predicate: ' p'"),
    ("[ [ EXT(' ') ] ]", None, 1, 4, "EXT binding name must not be blank"),
    ("[\n  [ VAL : (LT & EXT('p'))->REC ] ]", None, 2, 16, "Unbound EXT item filter: 'p'"),
    ("[ [ VAL : (EXT('p'))->REC ] ]", CELL_ONLY, 1, 11, "Unbound EXT item filter: 'p'" + CELL_SUFFIX),
    ("[ [ VAL : (EXT(''))->REC ] ]", FILTER_ONLY, 1, 11, "EXT binding name must not be blank"),
    ("[ [ VAL : LT->JOIN(0, ' ') ] ]", None, 1, 22, "Key attribute name must not be empty: ' '"),
    ("[ [ VAL : LT->CONCAT('') ] ]", None, 1, 21, "Key attribute name must not be empty: ''"),
])
def test_positioned_error(text, bindings, line, col, message):
    error = compile_error(text, bindings)
    assert error.args == (f"OPN compile error at {line}:{col}: {message}",)
    assert (error.line, error.col) == (line, col)


@pytest.mark.parametrize("text, line, col, message", [
    ("", 1, 0, "expected subtable pattern, found Eof"),
    ("[ [ VAL ] ] %", 1, 12, "token recognition error at: '%'"),
    ("[ [ VAL ] ] ]", 1, 12, "unexpected trailing input: RSquare"),
])
def test_lexer_and_parser_errors_arrive_as_compile_errors(text, line, col, message):
    error = compile_error(text)
    assert error.args == (f"OPN compile error at {line}:{col}: {message}",)
    assert (error.line, error.col) == (line, col)
    assert type(error.line) is int and type(error.col) is int


# ---- bindings ----

def test_bound_names_share_the_callables():
    f, g = (lambda c: True), (lambda a, b: True)
    bindings = Bindings.of().cell("p", f).filter("p", g)
    pattern = _core.compile("[ [ EXT('p')? VAL : (EXT('p'))->REC ] ]", bindings)
    expected = table(row(cell(A.val(ActionSpec.rec(F.bare(T.external("p", g)))),
                              CellPredicate.external("p", f))))
    assert pattern == expected
    # Another callable under the same name makes another pattern.
    other = Bindings.of().cell("p", lambda c: True).filter("p", g)
    assert _core.compile("[ [ EXT('p')? VAL : (EXT('p'))->REC ] ]", other) != expected


def test_bindings_are_immutable_values():
    b1 = Bindings.of()
    b2 = b1.cell("p", f_cell)
    b3 = b2.filter("q", g_filter)
    assert b1 is not b2 and b2 is not b3
    with pytest.raises(OpnCompileError):
        _core.compile("[ [ EXT('p') ] ]", b1)
    _core.compile("[ [ EXT('p') ] ]", b2)
    with pytest.raises(OpnCompileError):
        _core.compile("[ [ VAL : (EXT('q'))->REC ] ]", b2)
    _core.compile("[ [ EXT('p')? VAL : (EXT('q'))->REC ] ]", b3)


@pytest.mark.parametrize("make, message", [
    (lambda: Bindings.of().cell(" ", f_cell), "Binding name must not be blank"),
    (lambda: Bindings.of().filter("", g_filter), "Binding name must not be blank"),
    (lambda: Bindings.of().cell("\t\u3000", f_cell), "Binding name must not be blank"),
    (lambda: Bindings.of().cell("p", f_cell).cell("p", f_cell), "Duplicate cell binding: 'p'"),
    (lambda: Bindings.of().filter("p", 1).cell("q", 2).filter("p", 3),
     "Duplicate filter binding: 'p'"),
])
def test_binding_errors(make, message):
    with pytest.raises(ValueError) as info:
        make()
    assert info.value.args == (message,)


def test_a_name_may_be_bound_in_both_maps_and_binds_any_object():
    b = Bindings.of().cell("p", 42).filter("p", "not callable").cell(" p", None)
    assert type(b) is Bindings


def test_failed_binding_leaves_the_receiver_usable():
    b = Bindings.of().cell("p", f_cell)
    with pytest.raises(ValueError):
        b.cell("p", g_filter)
    assert _core.compile("[ [ EXT('p') ] ]", b) == table(row(
        cell(condition=CellPredicate.external("p", f_cell))))


def test_pattern_keeps_the_callable_alive_and_bindings_are_collected_in_cycles():
    class Predicate:
        def __call__(self, c):
            return True

    f = Predicate()
    bindings = Bindings.of().cell("p", f)
    f.cycle = bindings
    pattern = _core.compile("[ [ EXT('p') ] ]", bindings)
    ref = weakref.ref(f)
    del f, bindings
    gc.collect()
    assert ref() is not None
    del pattern
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("cls", [Bindings, OpnCompiler])
def test_classes_have_no_constructor(cls):
    with pytest.raises(TypeError) as info:
        cls()
    assert info.value.args == (f"No constructor defined for {cls.__name__}",)


@pytest.mark.parametrize("call, param", [
    (lambda: _core.compile(b"[ [ VAL ] ]"), "opn"),
    (lambda: _core.compile(None), "opn"),
    (lambda: OpnCompiler.compile("[ [ VAL ] ]", {}), "bindings"),
    (lambda: _core.compile("[ [ VAL ] ]", bindings=1), "bindings"),
    (lambda: Bindings.of().cell(1, f_cell), "name"),
    (lambda: Bindings.of().filter(None, f_cell), "name"),
])
def test_argument_types(call, param):
    with pytest.raises(TypeError) as info:
        call()
    assert f"'{param}'" in str(info.value)


@pytest.mark.parametrize("entry, signature", [
    (_core.compile, "(opn, bindings=None)"),
    (OpnCompiler.compile, "(opn, bindings=None)"),
    (Bindings.of, "()"),
    (Bindings.of().cell, "(name, predicate)"),
    (Bindings.of().filter, "(name, predicate)"),
])
def test_text_signatures(entry, signature):
    assert str(inspect.signature(entry)) == signature


def test_compile_function_text_signature():
    assert _core.compile.__text_signature__ == "(opn, bindings=None)"


def test_compiler_and_function_agree():
    text = "$c = [ VAL ] [ [ $c ]+ ]"
    assert OpnCompiler.compile(text) == _core.compile(text, None) == _core.compile(
        text, Bindings.of())


def test_each_compilation_makes_a_new_pattern():
    a, b = _core.compile("[ [ VAL ] ]"), _core.compile("[ [ VAL ] ]")
    assert a is not b and a == b


# ---- hostile input ----

@pytest.mark.parametrize("text, col", [
    ("[ [ VAL : " + "(" * 201 + "LT" + ")" * 201 + "->REC ] ]", 210),
    ("[ [ VAL : " + "(" * 10000 + "LT" + ")" * 10000 + "->REC ] ]", 210),
    ("[ [ VAL : " + "((LT | " * 5000 + "RT" + "))" * 5000 + "->REC ] ]", 710),
])
def test_deep_nesting_is_a_compile_error_at_the_first_parenthesis_too_deep(text, col):
    error = compile_error(text)
    assert error.args[0].startswith(f"OPN compile error at 1:{col}: nesting too deep")
    assert (error.line, error.col) == (1, col)


def test_nesting_up_to_the_limit_compiles():
    text = "[ [ VAL : " + "(" * 200 + "LT" + ")" * 200 + "->REC ] ]"
    assert _core.compile(text) == cells(A.val(ActionSpec.rec(F.left_of())))


@pytest.mark.parametrize("text, line, col, message", [
    ("[ [ VAL ] ]\x00", 1, 11, "token recognition error at: '\x00'"),
    ("[ [ '😀𝄞'? VAL ] ] %", 1, 18, "token recognition error at: '%'"),
    ("[ [ '😀\n𝄞'? VAL ] ]\n 😀", 3, 1, "token recognition error at: '😀'"),
    ("[ [ '\ud800'? VAL ] ]", 1, 5,
     "token recognition error at: U+D800 (a lone surrogate, not a character)"),
    # A text with a lone surrogate is refused before it is read at all.
    ("😀\n\n  \udfff", 3, 2,
     "token recognition error at: U+DFFF (a lone surrogate, not a character)"),
    ("[ [\n VAL ] ] \udc80", 2, 9,
     "token recognition error at: U+DC80 (a lone surrogate, not a character)"),
])
def test_odd_characters(text, line, col, message):
    error = compile_error(text)
    assert error.args == (f"OPN compile error at {line}:{col}: {message}",)
    assert (error.line, error.col) == (line, col)


@pytest.mark.parametrize("literal", ["a\x00b", "😀𝄞", "\U0010ffff", "\x00"])
def test_strings_keep_every_character(literal):
    pattern = _core.compile(f"[ [ '{literal}'? VAL : @'{literal}'='{literal}'->REC ] ]")
    assert pattern == table(row(cell(A.val(ActionSpec.rec(ProviderSpec.ctx_avp(literal, literal))),
                                     CellPredicate.regex_matched(literal))))


def test_ten_megabytes_of_rows_and_fragments(forked):
    def check():
        unit = "[ [ $c ] [ VAL : LT->REC ] [ ATTR #'x' ] ]+ "
        text = "$c = [ AUX ] { " + unit * (10_000_000 // len(unit)) + "}"
        assert len(text) > 9_900_000
        pattern = _core.compile(text)
        assert isinstance(pattern, TablePattern)
        with pytest.raises(OpnCompileError):
            _core.compile(text + "%")
    forked(check)


def test_a_tag_repeated_in_later_rows_after_earlier_rows_were_built():
    # Rows are released as they are built; a tag written again further down
    # must still find the text made for its first use (a regression that the
    # address sanitizer run of the suite reports as a use after free).
    from pyvorlan import AtomicContentSpec, CellPattern, RowPattern, SubtablePattern, TablePattern

    text = "[ [ VAL #'a' ] ] [ [ VAL #'a' ] ] [ [ ATTR #'b' #'a' ] ]"
    val_a = CellPattern.of(AtomicContentSpec.val().tagged("a"))
    attr_ba = CellPattern.of(AtomicContentSpec.attr().tagged("b", "a"))
    expected = TablePattern.of(SubtablePattern.of(
        RowPattern.of(val_a), RowPattern.of(val_a), RowPattern.of(attr_ba)))
    assert _core.compile(text) == expected
