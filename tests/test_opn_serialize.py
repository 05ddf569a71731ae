"""OPN text written from pattern records: AtpToOpnSerializer.serialize, the
to_opn() methods of predicates, extractors, filter terms and conditions,
and repr(TablePattern). Exact texts, every failure message, and forms that
must read back (parenthesised single terms, empty extractors, adjacent
implicit subrows, texts the plain quoting cannot carry)."""

import inspect

import pytest

from pyvorlan import (
    ActionSpec,
    AnchorAttributeAtPosition,
    AtomicContentSpec,
    AtpToOpnSerializer,
    CellMatchCondition,
    CellPattern,
    CellPredicate,
    CompoundContentSpec,
    ConditionalContentSpec,
    DelimitedContentSpec,
    DelimitedFieldSplit,
    FieldSplitting,
    FilterTerm,
    ItemFilterConditionSpec,
    OperationType,
    ProviderSpec,
    Quantifier,
    RecordKey,
    RowPattern,
    SchemaReordering,
    StringExtractor,
    SubrowPattern,
    SubtablePattern,
    TablePattern,
    TraversalOrder,
    WhitespaceNormalization,
)

F = FilterTerm
C = ItemFilterConditionSpec
X = StringExtractor
A = AtomicContentSpec
P = CellPredicate
UNBOUNDED = ProviderSpec.UNBOUNDED
BIG = 2147483648  # one past the largest integer literal OPN reads


def fn(*args):
    return True


def serialize(pattern):
    return AtpToOpnSerializer.serialize(pattern)


def table_of_cells(*cells):
    return TablePattern.of(SubtablePattern.of(RowPattern.of(*cells)))


def table_of_spec(spec):
    return table_of_cells(CellPattern.of(spec))


def cell_text(spec):
    """The OPN text of `spec` as the content of a single cell (after the
    settings that TablePattern.of lifts from REC's inline parameters)."""
    text = serialize(table_of_spec(spec))
    if text.startswith("<"):
        text = text[text.index("> ") + 2:]
    assert text.startswith("[ [ ") and text.endswith(" ] ]"), text
    return text[4:-4]


def action_text(action):
    return cell_text(A.val(action))[len("VAL : "):]


# ---- filter terms ----

@pytest.mark.parametrize("term, text", [
    (F.left_of(), "LT"), (F.right_of(), "RT"), (F.above(), "AV"), (F.below(), "BW"),
    (F.same_subrow(), "SR"), (F.same_subcol(), "SC"), (F.same_subtable(), "ST"),
    (F.same_row(), "ROW"), (F.same_col(), "COL"), (F.not_same_cell(), "NCL"),
    (F.same_cell(), "CL"), (F.same_str(), "STR"), (F.blank(), "BLANK"),
    (F.not_blank(), "!BLANK"),
    (F.col_exact(0), "C0"), (F.row_exact(7), "R7"), (F.pos_exact(2147483647), "P2147483647"),
    (F.col_offset(2), "C+2"), (F.row_offset(-1), "R-1"), (F.pos_offset(0), "P+0"),
    (F.col_offset(-2147483647), "C-2147483647"),
    (F.col_range(2, 5), "C+2..5"), (F.col_range(-1, 1), "C-1..1"), (F.col_range(0), "C+0.."),
    (F.col_range(3, UNBOUNDED), "C+3.."),
    (F.col_absolute_range(2, 4), "C2..4"), (F.col_absolute_range(2), "C2.."),
    (F.row_absolute_range(0, 3), "R0..3"), (F.row_absolute_range(5), "R5.."),
    (F.pos_range(0, 2), "P0..2"), (F.pos_range(1), "P1.."),
    (F.regex_matched("a.*"), '"a.*"'), (F.not_regex_matched('say "hi"'), '!"say ""hi"""'),
    (F.contains("x'y"), '~"x\'y"'), (F.not_contains(""), '!~""'),
    (F.tagged("#key"), "#'key'"), (F.tagged("key"), "#'key'"), (F.tagged("##k"), "#'#k'"),
    (F.not_tagged("#it's"), "!#'it''s'"),
    (F.external("near", fn), "EXT('near')"), (F.external("o'k", fn), "EXT('o''k')"),
])
def test_filter_term_text(term, text):
    assert term.to_opn() == text


@pytest.mark.parametrize("term, message", [
    (F.custom("mine", fn), "Custom constraint has no OPN analog"),
    # Negative "absolute" numbers would read back as offsets, a different term.
    (F.col_exact(-1), "Cannot serialize integer: -1 is outside 0 to 2147483647"),
    (F.row_exact(BIG), "Cannot serialize integer: 2147483648 is outside 0 to 2147483647"),
    (F.col_absolute_range(-2, 3), "Cannot serialize integer: -2 is outside 0 to 2147483647"),
    (F.pos_range(0, -1), "Cannot serialize integer: -1 is outside 0 to 2147483647"),
    (F.col_range(0, -1), "Cannot serialize integer: -1 is outside 0 to 2147483647"),
    (F.row_offset(-BIG),
     "Cannot serialize offset: -2147483648 is outside -2147483647 to 2147483647"),
    (F.col_range(-(2**63), 0), "Cannot serialize offset: -9223372036854775808 is outside "
                               "-2147483647 to 2147483647"),
    (F.external(" \t", fn), "EXT binding name must not be blank"),
])
def test_filter_term_failure(term, message):
    with pytest.raises(RuntimeError) as info:
        term.to_opn()
    assert info.value.args == (message,)


# ---- filter conditions ----

@pytest.mark.parametrize("condition, text", [
    (C.bare(F.blank()), "BLANK"),
    (C.left_of(), "LT"),
    (C.and_(F.left_of(), F.not_blank()), "(LT & !BLANK)"),
    (C.and_(), "()"),
    (C.or_(C.and_(F.left_of(), F.above()), C.bare(F.tagged("#t"))),
     "((LT & AV) | (#'t'))"),
    (C.or_(), "()"),
])
def test_filter_condition_text(condition, text):
    assert condition.to_opn() == text


@pytest.mark.parametrize("condition, message", [
    (C.custom("near enough", fn), "Custom ItemFilterConditionSpec has no OPN analog: near enough"),
    (C.and_(F.left_of(), F.custom("d", fn)), "Custom constraint has no OPN analog"),
    (C.or_(C.bare(F.col_exact(-3))), "Cannot serialize integer: -3 is outside 0 to 2147483647"),
])
def test_filter_condition_failure(condition, message):
    with pytest.raises(RuntimeError) as info:
        condition.to_opn()
    assert info.value.args == (message,)


# ---- cell predicates ----

@pytest.mark.parametrize("predicate, text", [
    (P.blank(), "BLANK"), (P.not_blank(), "!BLANK"),
    (P.regex_matched("[0-9]+"), '"[0-9]+"'), (P.not_regex_matched('"'), '!""""'),
    (P.contains("Total"), '~"Total"'), (P.not_contains("a'b"), '!~"a\'b"'),
    (P.external("is_header", fn), "EXT('is_header')"),
])
def test_cell_predicate_text(predicate, text):
    assert predicate.to_opn() == text


@pytest.mark.parametrize("predicate, message", [
    (P.custom("my check", fn), "Custom CellPredicate has no OPN analog: my check"),
    (P.external("", fn), "EXT binding name must not be blank"),
])
def test_cell_predicate_failure(predicate, message):
    with pytest.raises(RuntimeError) as info:
        predicate.to_opn()
    assert info.value.args == (message,)


# ---- quoting ----

@pytest.mark.parametrize("text, written", [
    ("", '""'),
    ('"', '""""'),
    ("it's", '"it\'s"'),
    ("line\nbreak\ttab", '"line\nbreak\ttab"'),
    ("𝄞 ü", '"𝄞 ü"'),
    # A backtick keeps the quote after it, so these cannot go between plain
    # quotes; typographic quotes have no escapes.
    ("a`", "“a`”"),
    ('`"', '“`"”'),
    # A backtick before the other quote character does no harm.
    ("`'", '"`\'"'),
])
def test_quoting(text, written):
    assert P.regex_matched(text).to_opn() == written


def test_text_without_any_literal_form():
    with pytest.raises(RuntimeError) as info:
        P.contains("”`").to_opn()
    assert info.value.args == ('Cannot serialize text: "”`"',)


# ---- string extractors ----

@pytest.mark.parametrize("extractor, text", [
    (X.verbatim(), ""),
    (X.replaced("a+", "b"), 'REPL("a+","b")'),
    (X.replaced('"', ""), 'REPL("""","")'),
    (X.whitespace_normalized(), "NORM"),
    (X.trimmed(), "TRIM"),
    (X.substring(2, 5), "SUBSTR(2,3)"),
    (X.substring(0, 0), "SUBSTR(0,0)"),
    (X.upper_case(), "UC"),
    (X.lower_case(), "LC"),
    (X.chain(X.trimmed(), X.upper_case()), "TRIM.UC"),
    (X.chain(X.chain(X.trimmed(), X.lower_case()), X.whitespace_normalized()), "TRIM.LC.NORM"),
    # Verbatim steps write nothing and are left out with their separator.
    (X.chain(X.trimmed(), X.verbatim()), "TRIM"),
    (X.chain(X.verbatim(), X.chain(), X.upper_case(), X.chain(X.verbatim())), "UC"),
    (X.chain(), ""),
])
def test_extractor_text(extractor, text):
    assert extractor.to_opn() == text


@pytest.mark.parametrize("extractor, message", [
    (X.custom("clean", str.strip), "Custom StringExtractor has no OPN analog: clean"),
    (X.chain(X.trimmed(), X.chain(X.custom("deep", str.strip))),
     "Custom StringExtractor has no OPN analog: deep"),
    (X.substring(-5, 2), "Cannot serialize integer: -5 is outside 0 to 2147483647"),
    (X.substring(3, 1), "Cannot serialize integer: -2 is outside 0 to 2147483647"),
    (X.substring(0, BIG), "Cannot serialize integer: 2147483648 is outside 0 to 2147483647"),
    (X.substring(1, -(2**63)), "Cannot serialize integer: -9223372036854775808 - 1 is outside "
                               "0 to 2147483647"),
])
def test_extractor_failure(extractor, message):
    with pytest.raises(RuntimeError) as info:
        extractor.to_opn()
    assert info.value.args == (message,)


# ---- content specs ----

@pytest.mark.parametrize("spec, text", [
    (A.val(), "VAL"), (A.attr(), "ATTR"), (A.aux(), "AUX"),
    (A(A.val().idd, tags=["#a", "b"], extractor=X.chain(X.trimmed(), X.upper_case()),
       actions=[ActionSpec.rec(C.right_of())]),
     "VAL #'a' #'b' = TRIM.UC : RT->REC"),
    (A.val().tagged("it's"), "VAL #'it''s'"),
    # An extractor that writes nothing is left out with its " = ".
    (A.val(extractor=X.verbatim()), "VAL"),
    (A.attr(extractor=X.chain(X.verbatim())), "ATTR"),
    (A.val(ActionSpec.rec(C.left_of()), ActionSpec.avp(C.above()).as_inherited()),
     "VAL : LT->REC, AV->AVP"),
    (A.val().split_by(";"), '(VAL){";"}'),
    (A.val().split_by('"'), '(VAL){""""}'),
    (A.aux(ActionSpec.rec(C.below())).split_by(", "), '(AUX : BW->REC){", "}'),
    (A.val().then(":", A.val()), 'VAL ":" VAL'),
    (CompoundContentSpec([("(", A.val()), (")", A.attr().split_by("/"))], "."),
     '"(" VAL ")" (ATTR){"/"} "."'),
    (CompoundContentSpec([("", A.val()), ("", A.attr())]), 'VAL "" ATTR'),
    (CompoundContentSpec([("", A.val())], "."), 'VAL "."'),
    # One segment between empty delimiters would read back as the atomic
    # spec alone: the empty leading delimiter is written.
    (CompoundContentSpec.of(A.val()), '"" VAL'),
    (ConditionalContentSpec(P.blank(), A.skip(), A.val()), "BLANK? SKIP | VAL"),
    (ConditionalContentSpec(CellMatchCondition(P.contains("-")),
                            A.val().then("-", A.val()), A.aux().split_by(";")),
     '~"-"? VAL "-" VAL | (AUX){";"}'),
])
def test_content_spec_text(spec, text):
    assert cell_text(spec) == text


@pytest.mark.parametrize("spec, message", [
    (ConditionalContentSpec(P.blank(), ConditionalContentSpec(P.blank(), A.val(), A.val()),
                            A.val()), "Unsupported xContSpec type"),
    (ConditionalContentSpec(P.blank(), A.val(),
                            ConditionalContentSpec(P.blank(), A.val(), A.val())),
     "Unsupported xContSpec type"),
    (ConditionalContentSpec(P.custom("c", fn), A.val(), A.val()),
     "Custom CellPredicate has no OPN analog: c"),
    (A.val(extractor=X.custom("f", str.strip)), "Custom StringExtractor has no OPN analog: f"),
])
def test_content_spec_failure(spec, message):
    with pytest.raises(RuntimeError) as info:
        serialize(table_of_spec(spec))
    assert info.value.args == (message,)


# ---- actions and providers ----

@pytest.mark.parametrize("action, text", [
    (ActionSpec.fill(" ", C.left_of()), 'LT->FILL(" ")'),
    (ActionSpec.prefix("", C.above()), 'AV->PREFIX("")'),
    (ActionSpec.suffix('"', C.below()), 'BW->SUFFIX("""")'),
    (ActionSpec(OperationType.FILL, providers=[ProviderSpec.any(C.left_of())]),
     "LT->FILL"),
    (ActionSpec.avp(C.left_of()), "LT->AVP"),
    (ActionSpec.avp("Name"), "'Name'->AVP"),
    (ActionSpec.rec(C.right_of(), anchor_pos=1), "RT->REC(1)"),
    (ActionSpec.rec(C.right_of(), split_delimiter="it's"), "RT->REC('it''s')"),
    (ActionSpec.rec(C.right_of(), anchor_pos=0, split_delimiter=";"), "RT->REC(0)"),
    (ActionSpec.rec(), "()->REC"),
    (ActionSpec.rec(C.left_of(), C.above()), "(LT, AV)->REC"),
    (ActionSpec.rec(ProviderSpec.ctx_val("Total"), ProviderSpec.ctx_avp("unit", "kg")),
     "('Total', @'unit'='kg')->REC"),
    (ActionSpec.concat(C.left_of()), "LT->CONCAT"),
    (ActionSpec.concat(C.left_of(), key=[2, "id", 0]), "LT->CONCAT(0, 2, 'id')"),
    (ActionSpec.join(C.left_of(), key=RecordKey([1, 0], ["b'c"])), "LT->JOIN(0, 1, 'b''c')"),
    (ActionSpec.join(C.left_of(), key=["b", "a"]), "LT->JOIN('a', 'b')"),
    # Providers: traversal prefix, filter, cardinality.
    (ActionSpec.rec(ProviderSpec.val(C.and_(F.left_of(), F.not_blank()), UNBOUNDED,
                                     TraversalOrder.COLUMN_MAJOR)), "^(LT & !BLANK)*->REC"),
    (ActionSpec.rec(ProviderSpec.val(C.left_of(), 3, TraversalOrder.REVERSE_ROW_MAJOR)),
     "-LT{3}->REC"),
    (ActionSpec.rec(ProviderSpec.val(C.left_of(), 0, TraversalOrder.REVERSE_COLUMN_MAJOR)),
     "-^LT{0}->REC"),
    (ActionSpec.fill(" ", ProviderSpec.aux(C.above(), cardinality=2)), 'AV{2}->FILL(" ")'),
    # Spatial first terms stay bare; any other single term goes in
    # parentheses, which the bare provider form cannot read.
    (ActionSpec.rec(C.bare(F.col_offset(-1))), "C-1->REC"),
    (ActionSpec.rec(C.bare(F.blank())), "(BLANK)->REC"),
    (ActionSpec.rec(C.bare(F.regex_matched("x"))), '("x")->REC'),
    (ActionSpec.rec(C.bare(F.col_absolute_range(2, 4))), "(C2..4)->REC"),
    (ActionSpec.rec(C.bare(F.tagged("#t")), cardinality=UNBOUNDED), "(#'t')*->REC"),
    (ActionSpec.rec(C.bare(F.external("near", fn))), "(EXT('near'))->REC"),
    (ActionSpec.rec(C.and_(F.col_range(0))), "(C+0..)->REC"),
    (ActionSpec.rec(C.or_(C.left_of(), C.and_(F.right_of(), F.same_str()))),
     "((LT) | (RT & STR))->REC"),
])
def test_action_text(action, text):
    assert action_text(action) == text


@pytest.mark.parametrize("action, message", [
    (ActionSpec.rec(C.custom("d", fn)), "Custom ItemFilterConditionSpec has no OPN analog: d"),
    # Conditions without terms: "()" would read back as no provider at all.
    (ActionSpec.rec(C.and_()), "Empty AND filter condition has no OPN analog"),
    (ActionSpec.rec(C.or_()), "Empty OR filter condition has no OPN analog"),
    (ActionSpec.rec(C.or_(C.left_of(), C.and_())), "Empty OR filter group has no OPN analog"),
    (ActionSpec.rec(C.left_of(), cardinality=BIG),
     "Cannot serialize integer: 2147483648 is outside 0 to 2147483647"),
    (ActionSpec.rec(C.left_of(), anchor_pos=-1),
     "Cannot serialize integer: -1 is outside 0 to 2147483647"),
    (ActionSpec.join(C.left_of(), key=[BIG]),
     "Cannot serialize integer: 2147483648 is outside 0 to 2147483647"),
])
def test_action_failure(action, message):
    with pytest.raises(RuntimeError) as info:
        serialize(TablePattern(None, [SubtablePattern.of(RowPattern.of(CellPattern.of(
            A.val(action))))], [AnchorAttributeAtPosition(0)]))
    assert info.value.args == (message,)


# ---- cells, subrows, rows, subtables, tables ----

VAL = CellPattern.of(A.val())
ATTR = CellPattern.of(A.attr())


@pytest.mark.parametrize("cell, text", [
    (CellPattern(), "[]"),
    (CellPattern.skip(Quantifier.one_or_more()), "[]+"),
    (CellPattern(P.blank()), "[ BLANK ]"),
    (CellPattern(P.blank(), content_spec=A.val()), "[ BLANK? VAL ]"),
    (CellPattern(CellMatchCondition(P.regex_matched("a")), Quantifier.zero_or_one(),
                 ConditionalContentSpec(P.blank(), A.skip(), A.val())), '[ "a"? BLANK? SKIP | VAL ]?'),
    (CellPattern.of(A.skip()), "[ SKIP ]"),
    (VAL.zero_or_more(), "[ VAL ]*"),
    (VAL.exactly(1), "[ VAL ]{1}"),
    (VAL.exactly(0), "[ VAL ]{0}"),
])
def test_cell_text(cell, text):
    assert serialize(table_of_cells(cell)) == f"[ {text} ]"


@pytest.mark.parametrize("row, text", [
    (RowPattern.of(VAL, ATTR), "[ [ VAL ] [ ATTR ] ]"),
    (RowPattern.of(Quantifier.one_or_more(), VAL), "[ [ VAL ] ]+"),
    (RowPattern.of(P.not_blank(), Quantifier.exactly(2), VAL), "[ !BLANK? [ VAL ] ]{2}"),
    (RowPattern.of(SubrowPattern.of(P.blank(), VAL), SubrowPattern.of(Quantifier.zero_or_one(),
                                                                         VAL, ATTR)),
     "[ { BLANK? [ VAL ] } { [ VAL ] [ ATTR ] }? ]"),
    # Two implicit subrows side by side would read back as one: the second
    # is written in braces, a third bare one again without.
    (RowPattern.of(SubrowPattern.of(VAL), SubrowPattern.of(ATTR, ATTR), SubrowPattern.of(VAL)),
     "[ [ VAL ] { [ ATTR ] [ ATTR ] } [ VAL ] ]"),
    (RowPattern.of(SubrowPattern.of(VAL), SubrowPattern.of(Quantifier.one_or_more(), ATTR),
                   SubrowPattern.of(VAL)),
     "[ [ VAL ] { [ ATTR ] }+ [ VAL ] ]"),
])
def test_row_text(row, text):
    assert serialize(TablePattern.of(SubtablePattern.of(row))) == text


ROW = RowPattern.of(VAL)


@pytest.mark.parametrize("table, text", [
    # The edge case of the language's own round trip.
    (TablePattern.of(SubtablePattern.of(
        RowPattern.of(ATTR.one_or_more()),
        RowPattern.of(Quantifier.zero_or_more(),
                      CellPattern.of(A.val(ActionSpec.avp(C.above()))).one_or_more()))),
     "[ [ ATTR ]+ ] [ [ VAL : AV->AVP ]+ ]*"),
    (TablePattern.of(SubtablePattern.of(Quantifier.exactly(1), ROW)), "{ [ [ VAL ] ] }{1}"),
    (TablePattern.of(SubtablePattern.of(ROW), SubtablePattern.of(ROW)),
     "{ [ [ VAL ] ] } { [ [ VAL ] ] }"),
    (TablePattern(None, [SubtablePattern(P.contains("Total"), None, [ROW, ROW])]),
     '{ ~"Total"? [ [ VAL ] ] [ [ VAL ] ] }'),
    (TablePattern(P.not_blank(), [SubtablePattern.of(ROW)]), "!BLANK? [ [ VAL ] ]"),
    (TablePattern(P.blank(), [SubtablePattern.of(ROW)],
                  [WhitespaceNormalization(), AnchorAttributeAtPosition(2),
                   DelimitedFieldSplit(";", {"a"}, "col%i")]),
     '<NORM, ANCH(2), SPLIT(";")> BLANK? [ [ VAL ] ]'),
])
def test_table_text(table, text):
    assert serialize(table) == text
    assert repr(table) == f"TablePattern<{text}>"


@pytest.mark.parametrize("transformation, message", [
    (SchemaReordering(["c", 'q"']), 'Cannot serialize transformation: Reorder { order: ["c", "q\\""] }'),
    (FieldSplitting("addr", ",\\s*"),
     'Cannot serialize transformation: FieldSplit { attribute: "addr", delimiter: ",\\\\s*", '
     'part_attribute_names: [] }'),
    (FieldSplitting("a", ",", ["x", "y"]),
     'Cannot serialize transformation: FieldSplit { attribute: "a", delimiter: ",", '
     'part_attribute_names: ["x", "y"] }'),
])
def test_transformation_failure(transformation, message):
    table = TablePattern.of(SubtablePattern.of(ROW)).with_transformations(transformation)
    with pytest.raises(RuntimeError) as info:
        serialize(table)
    assert info.value.args == (message,)
    assert repr(table) == "TablePattern<unserializable>"


def rec_cell(**inline):
    return CellPattern.of(A.val(ActionSpec.rec(C.left_of(), **inline)))


@pytest.mark.parametrize("cells, transformations, message", [
    ([rec_cell(anchor_pos=1), rec_cell(anchor_pos=2)], [AnchorAttributeAtPosition(1)],
     "Conflicting REC(n) anchor positions: [1, 2]"),
    ([rec_cell(split_delimiter=";"), rec_cell(split_delimiter=",")], [DelimitedFieldSplit(";")],
     'Conflicting REC(\'s\') split delimiters: [",", ";"]'),
    # The last ANCH and the last SPLIT are the ones compared.
    ([rec_cell(anchor_pos=1)], [AnchorAttributeAtPosition(1), AnchorAttributeAtPosition(0)],
     "Conflicting ANCH(0) and REC(1)"),
    ([rec_cell(split_delimiter=";")], [DelimitedFieldSplit(",")],
     'Conflicting SPLIT(",") and REC(\';\')'),
    # Compiling the text would add the transformation the pattern lacks.
    ([rec_cell(anchor_pos=1)], [], "Cannot serialize REC(1) without a matching ANCH(1) "
                                   "transformation"),
    ([rec_cell(split_delimiter=";")], [WhitespaceNormalization()],
     'Cannot serialize REC(\';\') without a matching SPLIT(";") transformation'),
])
def test_rec_parameters_must_agree_with_the_settings(cells, transformations, message):
    table = TablePattern(None, [SubtablePattern.of(RowPattern.of(*cells))], transformations)
    with pytest.raises(RuntimeError) as info:
        serialize(table)
    assert info.value.args == (message,)


@pytest.mark.parametrize("cells, text", [
    # TablePattern.of lifts the inline parameters into the settings.
    ([rec_cell(anchor_pos=1), rec_cell(anchor_pos=1, split_delimiter="-")],
     "<ANCH(1), SPLIT(\"-\")> [ [ VAL : LT->REC(1) ] [ VAL : LT->REC(1) ] ]"),
    ([rec_cell(split_delimiter="-")], "<SPLIT(\"-\")> [ [ VAL : LT->REC('-') ] ]"),
    # Only REC actions are compared: a FILL carries its inline anchor along
    # unwritten.
    ([CellPattern.of(A.val(ActionSpec(OperationType.FILL, " ",
                                      [ProviderSpec.any(C.left_of())], anchor_pos=4)))],
     "<ANCH(4)> [ [ VAL : LT->FILL(\" \") ] ]"),
])
def test_rec_parameters_lifted_by_of(cells, text):
    assert serialize(TablePattern.of(SubtablePattern.of(RowPattern.of(*cells)))) == text


def test_conditions_at_every_level_fail_when_custom():
    custom = P.custom("mine", fn)
    for table in [
        TablePattern(custom, [SubtablePattern.of(ROW)]),
        TablePattern.of(SubtablePattern(custom, None, [ROW])),
        TablePattern.of(SubtablePattern.of(RowPattern.of(custom, Quantifier.one(), VAL))),
        TablePattern.of(SubtablePattern.of(RowPattern.of(SubrowPattern.of(custom, VAL)))),
        table_of_cells(CellPattern(custom)),
    ]:
        with pytest.raises(RuntimeError) as info:
            serialize(table)
        assert info.value.args == ("Custom CellPredicate has no OPN analog: mine",)
        assert repr(table) == "TablePattern<unserializable>"


# ---- the class ----

def test_serializer_class():
    with pytest.raises(TypeError) as info:
        AtpToOpnSerializer()
    assert str(info.value) == "No constructor defined for AtpToOpnSerializer"
    assert str(inspect.signature(AtpToOpnSerializer.serialize)) == "(pattern)"
    with pytest.raises(TypeError, match="pattern"):
        AtpToOpnSerializer.serialize("[ [ VAL ] ]")
    with pytest.raises(TypeError, match="pattern"):
        AtpToOpnSerializer.serialize(SubtablePattern.of(ROW))


@pytest.mark.parametrize("obj", [P.blank(), X.trimmed(), F.blank(), C.left_of()])
def test_to_opn_signature(obj):
    assert str(inspect.signature(obj.to_opn)) == "()"
    with pytest.raises(TypeError):
        obj.to_opn(1)
