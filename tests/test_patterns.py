"""Structural patterns: constructors and their checks, the of-prefix and
row-of rules, quantifier copies, table pattern equality, inline record
parameters lifted into transformations, and transform."""

import pytest

from pyvorlan import (
    ActionSpec,
    AnchorAttributeAtPosition,
    AtomicContentSpec,
    CellMatchCondition,
    CellPattern,
    CellPredicate,
    CompoundContentSpec,
    ConditionalContentSpec,
    DelimitedContentSpec,
    DelimitedFieldSplit,
    FieldSplitting,
    OperationType,
    Quantifier,
    Recordset,
    RowPattern,
    Schema,
    SchemaReordering,
    SubrowPattern,
    SubtablePattern,
    TablePattern,
    WhitespaceNormalization,
)

CELLS_REQUIRED = "At least one cell pattern is required"
SUBROWS_REQUIRED = "At least one subrow pattern is required"
ROWS_REQUIRED = "At least one row pattern is required"
SUBTABLES_REQUIRED = "At least one subtable pattern is required"
CONDITION_ERROR = "expected CellMatchCondition or CellPredicate"


def cell(spec=None):
    return CellPattern.of(spec or AtomicContentSpec.val())


def subrow(*cells):
    return SubrowPattern.of(*(cells or (cell(),)))


def row(*elements):
    return RowPattern.of(*(elements or (cell(),)))


def subtable(*rows):
    return SubtablePattern.of(*(rows or (row(),)))


def table_of_row(r):
    return TablePattern.of(SubtablePattern.of(r))


def table_of_cell(c):
    return table_of_row(RowPattern.of(c))


def rec_cell(**inline):
    return CellPattern.of(AtomicContentSpec.val(ActionSpec.rec(**inline)))


def make_rs(names, *rows):
    return Recordset(Schema(names), [dict(zip(names, r)) for r in rows])


def content(rs):
    return rs.schema.attributes, [tuple(r.values().values()) for r in rs.records]


# ---- signatures and docstrings ----

@pytest.mark.parametrize("obj, text", [
    (CellPattern, "(condition=None, quantifier=None, content_spec=None)"),
    (CellPattern.of, "(*args)"),
    (CellPattern.skip, "(quantifier=None)"),
    (SubrowPattern, "(condition=None, quantifier=None, cell_patterns=...)"),
    (SubrowPattern.of, "(*args)"),
    (RowPattern, "(condition=None, quantifier=None, subrow_patterns=...)"),
    (RowPattern.of, "(*args)"),
    (SubtablePattern, "(condition=None, quantifier=None, row_patterns=...)"),
    (SubtablePattern.of, "(*args)"),
    (TablePattern, "(condition=None, subtable_patterns=..., transformations=...)"),
    (TablePattern.of, "(*subtables)"),
    (TablePattern.with_transformations, "($self, *transforms)"),
    (TablePattern.transform, "($self, rs)"),
] + [
    (getattr(cls, name), text)
    for cls in (CellPattern, SubrowPattern, RowPattern, SubtablePattern)
    for name, text in [("one_or_more", "($self)"), ("zero_or_more", "($self)"),
                       ("zero_or_one", "($self)"), ("exactly", "($self, n)")]
])
def test_text_signatures(obj, text):
    assert obj.__text_signature__ == text


@pytest.mark.parametrize("obj, doc", [
    (CellPattern.of, "`of(cs)`, `of(q, cs)`, `of(cond, q, cs)`"),
    (SubrowPattern.of, "`of(cells...)`, `of(q, cells...)`"),
    (RowPattern.of,
     "`of(cells...)`, `of(q, cells...)`, `of(q, subrows...)`, `of(cond, q, cells...)`"),
    (SubtablePattern.of, "`of(rows...)`, `of(q, rows...)`"),
    (TablePattern.transform, "Applies all transformations in order to the given recordset."),
])
def test_docstrings(obj, doc):
    assert obj.__doc__ == doc


def test_no_one_copy_method():
    for cls in (CellPattern, SubrowPattern, RowPattern, SubtablePattern):
        assert not hasattr(cls, "one")


# ---- empty child lists ----

@pytest.mark.parametrize("call, message", [
    (lambda: SubrowPattern(), CELLS_REQUIRED),
    (lambda: SubrowPattern(cell_patterns=[]), CELLS_REQUIRED),
    (lambda: SubrowPattern.of(), CELLS_REQUIRED),
    (lambda: SubrowPattern.of(CellPredicate.blank(), Quantifier.one()), CELLS_REQUIRED),
    (lambda: RowPattern(), SUBROWS_REQUIRED),
    (lambda: RowPattern(subrow_patterns=()), SUBROWS_REQUIRED),
    (lambda: RowPattern.of(), CELLS_REQUIRED),
    (lambda: RowPattern.of(Quantifier.one_or_more()), CELLS_REQUIRED),
    (lambda: SubtablePattern(), ROWS_REQUIRED),
    (lambda: SubtablePattern.of(Quantifier.one()), ROWS_REQUIRED),
    (lambda: TablePattern(), SUBTABLES_REQUIRED),
    (lambda: TablePattern(transformations=[WhitespaceNormalization()]), SUBTABLES_REQUIRED),
    (lambda: TablePattern.of(), SUBTABLES_REQUIRED),
])
def test_empty_lists_are_refused(call, message):
    with pytest.raises(RuntimeError) as info:
        call()
    assert info.value.args == (message,)


# ---- argument conversion ----

@pytest.mark.parametrize("call, error, message", [
    (lambda: CellPattern(condition=5), ValueError, CONDITION_ERROR),
    (lambda: SubrowPattern("blank", cell_patterns=[cell()]), ValueError, CONDITION_ERROR),
    (lambda: TablePattern(Quantifier.one(), [subtable()]), ValueError, CONDITION_ERROR),
    (lambda: CellPattern(content_spec=5), ValueError, "expected a content specification"),
    (lambda: CellPattern(content_spec=cell()), ValueError, "expected a content specification"),
    (lambda: TablePattern(subtable_patterns=[subtable()], transformations=[5]), ValueError,
     "expected a RecordsetTransformation"),
    (lambda: table_of_cell(cell()).with_transformations(WhitespaceNormalization(), "x"),
     ValueError, "expected a RecordsetTransformation"),
])
def test_value_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert info.value.args == (message,)


@pytest.mark.parametrize("call, message", [
    (lambda: CellPattern(quantifier=5), "quantifier"),
    (lambda: CellPattern(quantifier=CellPredicate.blank()), "quantifier"),
    (lambda: CellPattern.skip(quantifier="ONE"), "quantifier"),
    (lambda: SubrowPattern(cell_patterns="ab"), "Can't extract `str` to `Vec`"),
    (lambda: SubrowPattern(cell_patterns=[cell(), subrow()]), "cell_patterns"),
    (lambda: SubrowPattern(cell_patterns=5), "cell_patterns"),
    (lambda: RowPattern(subrow_patterns=[cell()]), "subrow_patterns"),
    (lambda: SubtablePattern(row_patterns=[subrow()]), "row_patterns"),
    (lambda: SubtablePattern(row_patterns=""), "Can't extract `str` to `Vec`"),
    (lambda: TablePattern(subtable_patterns=[row()]), "subtable_patterns"),
    (lambda: TablePattern(subtable_patterns=[subtable()], transformations="ab"),
     "Can't extract `str` to `Vec`"),
    (lambda: SubrowPattern.of(Quantifier.one(), 5), "args"),
    (lambda: SubrowPattern.of(cell(), Quantifier.one()), "args"),
    (lambda: SubtablePattern.of(row(), cell()), "args"),
    (lambda: SubtablePattern.of(Quantifier.one(), CellPredicate.blank(), row()), "args"),
    (lambda: TablePattern.of(subtable(), row()), "subtables"),
    (lambda: TablePattern.of(CellPredicate.blank(), subtable()), "subtables"),
    (lambda: cell().exactly("2"), "n"),
    (lambda: table_of_cell(cell()).transform([]), "rs"),
])
def test_type_errors_name_the_parameter(call, message):
    with pytest.raises(TypeError, match=message):
        call()


@pytest.mark.parametrize("n", [2**63, -(2**63) - 1])
def test_exactly_out_of_range(n):
    with pytest.raises(OverflowError):
        subrow().exactly(n)


def test_child_list_snapshot_of_a_sequence_that_runs_code():
    c1, c2 = cell(), CellPattern.skip()

    class Cells:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError
            return (c1, c2)[i]

    made = SubrowPattern(cell_patterns=Cells())
    assert table_of_row(RowPattern.of(made)) == table_of_row(RowPattern.of(c1, c2))


def test_child_list_errors_from_the_sequence_propagate():
    class Broken:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            raise KeyError("inside")

    with pytest.raises(KeyError, match="inside"):
        SubrowPattern(cell_patterns=Broken())


# ---- CellPattern ----

def test_cell_pattern_defaults_and_properties():
    spec = AtomicContentSpec.val()
    p = CellPattern(content_spec=spec)
    assert p.quantifier == Quantifier.one()
    assert isinstance(p.content_spec, AtomicContentSpec) and p.content_spec is not spec
    assert CellPattern().content_spec is None
    assert CellPattern.skip().content_spec is None
    assert CellPattern.skip().quantifier == Quantifier.one()
    assert CellPattern.skip(Quantifier.zero_or_more()).quantifier == Quantifier.zero_or_more()
    assert CellPattern.skip(None).quantifier == Quantifier.one()


@pytest.mark.parametrize("spec, cls", [
    (lambda: AtomicContentSpec.skip(), AtomicContentSpec),
    (lambda: AtomicContentSpec.val().split_by(";"), DelimitedContentSpec),
    (lambda: CompoundContentSpec.of(AtomicContentSpec.val()), CompoundContentSpec),
    (lambda: ConditionalContentSpec(CellPredicate.blank(), AtomicContentSpec.val(),
                                    AtomicContentSpec.skip()), ConditionalContentSpec),
])
def test_content_spec_property_keeps_the_kind(spec, cls):
    given = spec()
    got = CellPattern.of(given).content_spec
    assert type(got) is cls
    assert table_of_cell(CellPattern.of(got)) == table_of_cell(CellPattern.of(given))


@pytest.mark.parametrize("args", [
    lambda s: (s,),
    lambda s: (Quantifier.one(), s),
    lambda s: (CellPredicate.blank(), s),
    lambda s: (CellMatchCondition(CellPredicate.blank()), Quantifier.exactly(2), s),
])
def test_cell_of_matches_the_constructor(args):
    spec = AtomicContentSpec.attr()
    given = args(spec)
    condition = next((a for a in given[:-1] if not isinstance(a, Quantifier)), None)
    quantifier = next((a for a in given[:-1] if isinstance(a, Quantifier)), None)
    made = CellPattern.of(*given)
    assert made.quantifier == (quantifier or Quantifier.one())
    assert table_of_cell(made) == table_of_cell(CellPattern(condition, quantifier, spec))


@pytest.mark.parametrize("args", [
    lambda s: (),
    lambda s: (CellPredicate.blank(),),
    lambda s: (CellPredicate.blank(), Quantifier.one()),
    lambda s: (Quantifier.one(), s, s),
    lambda s: (s, Quantifier.one()),
    lambda s: (Quantifier.one(), CellPredicate.blank(), s),
])
def test_cell_of_needs_exactly_one_element(args):
    with pytest.raises(ValueError) as info:
        CellPattern.of(*args(AtomicContentSpec.val()))
    assert info.value.args == ("CellPattern.of expects one content spec",)


def test_cell_of_converts_its_element_like_content_spec():
    with pytest.raises(ValueError) as info:
        CellPattern.of(Quantifier.one(), 5)
    assert info.value.args == ("expected a content specification",)


# ---- SubrowPattern, RowPattern, SubtablePattern ----

def test_subrow_of_prefix_forms():
    c = cell()
    blank = CellPredicate.blank()
    assert SubrowPattern.of(c).quantifier == Quantifier.one()
    with_cond = SubrowPattern.of(blank, c)
    assert with_cond.quantifier == Quantifier.one()
    expected = SubrowPattern(blank, None, [c])
    assert table_of_row(RowPattern.of(with_cond)) == table_of_row(RowPattern.of(expected))
    assert table_of_row(RowPattern.of(with_cond)) != table_of_row(RowPattern.of(subrow(c)))
    q = SubrowPattern.of(Quantifier.zero_or_one(), c, c)
    assert q.quantifier == Quantifier.zero_or_one()


def test_subtable_of_prefix_forms():
    r = row()
    made = SubtablePattern.of(CellMatchCondition(CellPredicate.not_blank()),
                              Quantifier.one_or_more(), r, r)
    assert made.quantifier == Quantifier.one_or_more()
    expected = SubtablePattern(CellPredicate.not_blank(), Quantifier.one_or_more(), [r, r])
    assert TablePattern.of(made) == TablePattern.of(expected)


def test_row_of_cells_makes_one_plain_subrow():
    c1, c2 = cell(), CellPattern.skip()
    made = RowPattern.of(c1, c2)
    expected = RowPattern(subrow_patterns=[SubrowPattern(cell_patterns=[c1, c2])])
    assert table_of_row(made) == table_of_row(expected)
    assert table_of_row(made) != table_of_row(
        RowPattern(subrow_patterns=[SubrowPattern(cell_patterns=[c1, c2]).one_or_more()]))


def test_row_of_subrows_keeps_them():
    s1, s2 = subrow(), subrow(CellPattern.skip())
    made = RowPattern.of(Quantifier.one_or_more(), s1, s2)
    assert made.quantifier == Quantifier.one_or_more()
    expected = RowPattern(None, Quantifier.one_or_more(), [s1, s2])
    assert table_of_row(made) == table_of_row(expected)
    assert table_of_row(made) != table_of_row(RowPattern(None, Quantifier.one_or_more(), [s1]))


def test_row_of_condition_quantifier_cells():
    c = cell()
    made = RowPattern.of(CellPredicate.contains("x"), Quantifier.exactly(3), c)
    expected = RowPattern(CellPredicate.contains("x"), Quantifier.exactly(3),
                          [SubrowPattern(cell_patterns=[c])])
    assert table_of_row(made) == table_of_row(expected)


@pytest.mark.parametrize("args, message", [
    (lambda: (subrow(), cell()), "cannot mix CellPattern and SubrowPattern in RowPattern.of"),
    (lambda: (cell(), subrow()), "cannot mix CellPattern and SubrowPattern in RowPattern.of"),
    (lambda: (cell(), 5), "expected CellPattern or SubrowPattern"),
    (lambda: (Quantifier.one(), row()), "expected CellPattern or SubrowPattern"),
    # Conversion errors come before the mixing error, at the first bad element.
    (lambda: (subrow(), cell(), "x"), "expected CellPattern or SubrowPattern"),
    # A prefix argument out of place is an element.
    (lambda: (cell(), Quantifier.one()), "expected CellPattern or SubrowPattern"),
])
def test_row_of_errors(args, message):
    with pytest.raises(ValueError) as info:
        RowPattern.of(*args())
    assert info.value.args == (message,)


# ---- quantifier copies ----

@pytest.mark.parametrize("make", [
    lambda: CellPattern.of(CellPredicate.blank(), AtomicContentSpec.val()),
    lambda: SubrowPattern.of(CellPredicate.blank(), cell(), cell()),
    lambda: RowPattern.of(CellPredicate.blank(), cell()),
    lambda: SubtablePattern.of(CellPredicate.blank(), row(), row()),
])
@pytest.mark.parametrize("copy, quantifier", [
    (lambda p: p.one_or_more(), Quantifier.one_or_more()),
    (lambda p: p.zero_or_more(), Quantifier.zero_or_more()),
    (lambda p: p.zero_or_one(), Quantifier.zero_or_one()),
    (lambda p: p.exactly(0), Quantifier.exactly(0)),
    (lambda p: p.exactly(2**63 - 1), Quantifier.exactly(2**63 - 1)),
])
def test_quantifier_copies(make, copy, quantifier):
    p = make()
    q = copy(p)
    assert type(q) is type(p) and q is not p
    assert q.quantifier == quantifier
    assert p.quantifier == Quantifier.one()
    # Only the quantifier differs: a second copy made the same way is equal.
    assert wrap(q) != wrap(p)
    assert wrap(copy(make())) == wrap(q)


def wrap(x):
    """A table pattern around `x`, to compare it."""
    if isinstance(x, CellPattern):
        return table_of_cell(x)
    if isinstance(x, SubrowPattern):
        return table_of_row(RowPattern.of(x))
    if isinstance(x, RowPattern):
        return table_of_row(x)
    return TablePattern.of(x)


@pytest.mark.parametrize("p", [
    lambda: CellPattern.skip(), lambda: subrow(), lambda: row(), lambda: subtable(),
])
def test_negative_exactly(p):
    with pytest.raises(RuntimeError) as info:
        p().exactly(-1)
    assert info.value.args == ("EXACTLY requires n >= 0, got: -1",)


def test_copy_equals_rebuilt_pattern():
    c = cell()
    copied = RowPattern.of(CellPredicate.blank(), c).zero_or_more()
    rebuilt = RowPattern.of(CellPredicate.blank(), Quantifier.zero_or_more(), c)
    assert table_of_row(copied) == table_of_row(rebuilt)


# ---- TablePattern equality ----

def custom_pred(fn, description="d"):
    return CellPredicate.custom(description, fn)


def is_x(c):
    return c.text == "x"


def is_x_too(c):
    return c.text == "x"


def build(row_quantifier=None, subrow_quantifier=None, condition=None,
          transformations=(), cell_condition=None, spec=None):
    c = CellPattern(cell_condition, None, spec or AtomicContentSpec.val_tagged("t"))
    s = SubrowPattern(None, subrow_quantifier, [c, CellPattern.skip()])
    r = RowPattern(None, row_quantifier, [s])
    return TablePattern(condition, [SubtablePattern(row_patterns=[r])], list(transformations))


@pytest.mark.parametrize("a, b, equal", [
    (lambda: build(), lambda: build(), True),
    (lambda: build(subrow_quantifier=Quantifier.one_or_more()), lambda: build(), False),
    (lambda: build(row_quantifier=Quantifier.exactly(2)),
     lambda: build(row_quantifier=Quantifier.exactly(3)), False),
    (lambda: build(row_quantifier=Quantifier.exactly(2)),
     lambda: build(row_quantifier=Quantifier.exactly(2)), True),
    (lambda: build(condition=CellPredicate.blank()), lambda: build(), False),
    (lambda: build(condition=CellPredicate.blank()),
     lambda: build(condition=CellMatchCondition(CellPredicate.blank())), True),
    (lambda: build(condition=CellPredicate.regex_matched("a")),
     lambda: build(condition=CellPredicate.regex_matched("b")), False),
    (lambda: build(cell_condition=custom_pred(is_x)),
     lambda: build(cell_condition=custom_pred(is_x)), True),
    (lambda: build(cell_condition=custom_pred(is_x)),
     lambda: build(cell_condition=custom_pred(is_x_too)), False),
    (lambda: build(cell_condition=custom_pred(is_x, "a")),
     lambda: build(cell_condition=custom_pred(is_x, "b")), False),
    (lambda: build(cell_condition=CellPredicate.external("n", is_x)),
     lambda: build(cell_condition=custom_pred(is_x, "n")), False),
    (lambda: build(transformations=[AnchorAttributeAtPosition(1)]),
     lambda: build(transformations=[AnchorAttributeAtPosition(1)]), True),
    (lambda: build(transformations=[AnchorAttributeAtPosition(1)]),
     lambda: build(transformations=[AnchorAttributeAtPosition(2)]), False),
    (lambda: build(transformations=[AnchorAttributeAtPosition(1)]), lambda: build(), False),
    (lambda: build(transformations=[DelimitedFieldSplit(";", {"b", "a"})]),
     lambda: build(transformations=[DelimitedFieldSplit(";", {"a", "b"})]), True),
    (lambda: build(transformations=[SchemaReordering(["a"]), WhitespaceNormalization()]),
     lambda: build(transformations=[WhitespaceNormalization(), SchemaReordering(["a"])]), False),
    (lambda: build(spec=AtomicContentSpec.val()), lambda: build(), False),
])
def test_table_equality(a, b, equal):
    x, y = a(), b()
    assert (x == y) is equal
    assert (x != y) is not equal


def test_shared_children_compare_equal():
    st = subtable()
    assert TablePattern.of(st) == TablePattern.of(st)
    assert TablePattern.of(st, st) != TablePattern.of(st)


@pytest.mark.parametrize("other", [None, 1, "TablePattern<unserializable>", subtable()])
def test_table_equality_with_other_objects(other):
    t = TablePattern.of(subtable())
    assert (t == other) is False
    assert (t != other) is True


def test_table_ordering_and_hash_are_refused():
    t = TablePattern.of(subtable())
    with pytest.raises(TypeError):
        t < t
    with pytest.raises(TypeError):
        hash(t)


def test_table_repr():
    assert repr(TablePattern.of(subtable())) == "TablePattern<[ [ VAL ] ]>"
    custom = CellPredicate.custom("d", lambda c: True)
    assert repr(TablePattern(custom, [subtable()])) == "TablePattern<unserializable>"


def test_lower_patterns_compare_by_identity():
    c = CellPattern.skip()
    assert c == c
    assert CellPattern.skip() != CellPattern.skip()
    assert row() != row()
    assert len({c, c}) == 1


# ---- inline record parameters ----

def lifted(*cells):
    """The table pattern that TablePattern.of makes of one row of `cells`."""
    return TablePattern.of(SubtablePattern.of(RowPattern.of(*cells)))


def expected(*transformations, cells):
    return TablePattern(None, [SubtablePattern.of(RowPattern.of(*cells))], list(transformations))


@pytest.mark.parametrize("inline, transformations", [
    ([{}, {}], []),
    ([{"anchor_pos": 1}, {"anchor_pos": 1}], [AnchorAttributeAtPosition(1)]),
    ([{"anchor_pos": 0}], [AnchorAttributeAtPosition(0)]),
    ([{"split_delimiter": ";"}, {}, {"split_delimiter": ";"}], [DelimitedFieldSplit(";")]),
    ([{"split_delimiter": ";", "anchor_pos": 2}], [AnchorAttributeAtPosition(2),
                                                   DelimitedFieldSplit(";")]),
    ([{"split_delimiter": "|"}, {"anchor_pos": 3}], [AnchorAttributeAtPosition(3),
                                                     DelimitedFieldSplit("|")]),
])
def test_inline_parameters_become_transformations(inline, transformations):
    cells = [rec_cell(**kw) for kw in inline]
    assert lifted(*cells) == expected(*transformations, cells=cells)


def test_lifted_split_has_no_attribute_restriction():
    cells = [rec_cell(split_delimiter=";")]
    assert lifted(*cells) != expected(DelimitedFieldSplit(";", {"a"}), cells=cells)


@pytest.mark.parametrize("inline, message", [
    ([{"anchor_pos": 1}, {"anchor_pos": 2}], "Conflicting inline anchorPos: 1 vs 2"),
    ([{"anchor_pos": 2}, {}, {"anchor_pos": 2}, {"anchor_pos": -1}],
     "Conflicting inline anchorPos: 2 vs -1"),
    ([{"split_delimiter": ";"}, {"split_delimiter": ","}],
     'Conflicting inline splitDelimiter: ";" vs ","'),
    # The anchor is compared before the delimiter of the same action.
    ([{"anchor_pos": 1, "split_delimiter": ";"}, {"anchor_pos": 2, "split_delimiter": ","}],
     "Conflicting inline anchorPos: 1 vs 2"),
])
def test_inline_conflicts(inline, message):
    with pytest.raises(RuntimeError) as info:
        lifted(*[rec_cell(**kw) for kw in inline])
    assert info.value.args == (message,)


def test_inline_walk_order_and_every_spec_kind():
    def rec(**kw):
        return AtomicContentSpec.val(ActionSpec.rec(**kw))

    # Subtables, rows, subrows, cells in order; in a conditional spec the
    # positive branch before the negative, in a compound spec each segment.
    conditional = ConditionalContentSpec(CellPredicate.blank(), rec(anchor_pos=1),
                                         rec(anchor_pos=2))
    with pytest.raises(RuntimeError, match="^Conflicting inline anchorPos: 1 vs 2$"):
        TablePattern.of(SubtablePattern.of(RowPattern.of(CellPattern.of(conditional))))
    compound = CompoundContentSpec.of(rec(anchor_pos=5), (";", rec(anchor_pos=4).split_by(",")))
    with pytest.raises(RuntimeError, match="^Conflicting inline anchorPos: 5 vs 4$"):
        TablePattern.of(SubtablePattern.of(RowPattern.of(CellPattern.of(compound))))
    first = SubtablePattern.of(RowPattern.of(subrow(cell()), subrow(rec_cell(anchor_pos=7))))
    second = SubtablePattern.of(RowPattern.of(rec_cell(anchor_pos=6)))
    with pytest.raises(RuntimeError, match="^Conflicting inline anchorPos: 7 vs 6$"):
        TablePattern.of(first, second)


def test_inline_parameters_of_any_operation():
    action = ActionSpec(OperationType.FILL, " ", anchor_pos=4)
    cells = [CellPattern.of(AtomicContentSpec.val(action))]
    assert lifted(*cells) == expected(AnchorAttributeAtPosition(4), cells=cells)


def test_constructor_does_not_lift():
    cells = [rec_cell(anchor_pos=1)]
    made = TablePattern(subtable_patterns=[SubtablePattern.of(RowPattern.of(*cells))])
    assert made == expected(cells=cells)


# ---- with_transformations and transform ----

def test_with_transformations_replaces_the_list():
    base = lifted(rec_cell(anchor_pos=1))
    emptied = base.with_transformations()
    assert emptied == expected(cells=[rec_cell(anchor_pos=1)])
    replaced = base.with_transformations(WhitespaceNormalization(), SchemaReordering(["b"]))
    assert replaced == expected(WhitespaceNormalization(), SchemaReordering(["b"]),
                                cells=[rec_cell(anchor_pos=1)])
    # The receiver keeps its own list.
    assert base == expected(AnchorAttributeAtPosition(1), cells=[rec_cell(anchor_pos=1)])


def test_with_transformations_keeps_the_condition():
    st = subtable()
    base = TablePattern(CellPredicate.blank(), [st])
    assert base.with_transformations(WhitespaceNormalization()) == TablePattern(
        CellPredicate.blank(), [st], [WhitespaceNormalization()])


AB = make_rs(["a", "b"], ["1", " x  y "], [None, "p;q"])


@pytest.mark.parametrize("transformations, names, rows", [
    ([], ["a", "b"], [("1", " x  y "), (None, "p;q")]),
    ([AnchorAttributeAtPosition(1)], ["b", "a"], [(" x  y ", "1"), ("p;q", None)]),
    ([WhitespaceNormalization(), AnchorAttributeAtPosition(1)], ["b", "a"],
     [("x y", "1"), ("p;q", None)]),
    # A delimited split is given the template "$a_%i" before it runs.
    ([DelimitedFieldSplit(";", anonymous_attribute_template="col%i")], ["$a_1", "$a_2", "$a_3"],
     [("1", " x  y ", ""), ("", "p", "q")]),
    ([SchemaReordering(["b"]), DelimitedFieldSplit(";")], ["$a_1", "$a_2", "$a_3"],
     [(" x  y ", "", "1"), ("p", "q", "")]),
])
def test_transform(transformations, names, rows):
    t = TablePattern.of(subtable()).with_transformations(*transformations)
    out = t.transform(AB)
    assert isinstance(out, Recordset) and out is not AB
    assert content(out) == (names, rows)
    assert content(AB) == (["a", "b"], [("1", " x  y "), (None, "p;q")])


def test_transform_runs_the_lifted_transformations():
    t = lifted(rec_cell(anchor_pos=1, split_delimiter=";"))
    assert content(t.transform(AB)) == (["$a_1", "$a_2", "$a_3"],
                                        [(" x  y ", "", "1"), ("p", "q", "")])


@pytest.mark.parametrize("transformations, message", [
    ([FieldSplitting("b", ";", ["x"])], "partAttributeNames size (1) must equal split part count (2)"),
    ([WhitespaceNormalization(), FieldSplitting("b", "(")], None),
])
def test_transform_failures(transformations, message):
    t = TablePattern.of(subtable()).with_transformations(*transformations)
    with pytest.raises(RuntimeError) as info:
        t.transform(AB)
    if message is not None:
        assert info.value.args == (message,)


def test_transform_lifted_negative_anchor_fails_when_applied():
    t = lifted(rec_cell(anchor_pos=-1))
    with pytest.raises(RuntimeError) as info:
        t.transform(AB)
    assert info.value.args == ("position must be non-negative: -1",)
