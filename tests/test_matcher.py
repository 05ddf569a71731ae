"""Matching a pattern against tables: AtpMatcher.match and match_many, the
results they hand out (InterpretableTable, TableSemantics and the items),
what happens to the tables, and the interpreter lock."""

import gc

import pytest

from pyvorlan import (ActionSpec, AtomicContentSpec as A, AtpMatcher, CellPattern,
                      CellPredicate as P, ConditionalContentSpec, ContextDerivedItem,
                      InterpretableTable, ItemType, ProviderSpec, RowPattern, StringExtractor,
                      SubrowPattern, SubtablePattern, TablePattern, TableSemantics, TableSyntax)

INTERNAL_FAILURE_TEXT = "the table cannot be changed while another call is reading it"


def kv_row(value_spec, *, condition=None, value_condition=None):
    """A row of one attribute cell followed by value cells, as two subrows."""
    name = SubrowPattern.of(CellPattern.of(A.attr()))
    value = CellPattern(condition=value_condition, content_spec=value_spec).one_or_more()
    values = SubrowPattern.of(value)
    return RowPattern(condition=condition, subrow_patterns=[name, values])


def kv_pattern(value_spec=None, **conditions):
    """First row a subtable of its own, the other rows a second one."""
    row = kv_row(A.val() if value_spec is None else value_spec, **conditions)
    return TablePattern.of(SubtablePattern.of(row), SubtablePattern.of(row.zero_or_more()))


def structure(table):
    """The table's subtables and, per row, its subrows."""
    return ([(s.row_start, s.row_end) for s in table.subtables()],
            [[(s.col_start, s.col_end) for s in row.subrows()] for row in table.rows()])


KV_ROWS = [["k1", "1", "2"], ["k2", "3", "4"]]
FRESH = ([(0, 1)], [[(0, 2)], [(0, 2)]])
MATCHED = ([(0, 0), (1, 1)], [[(0, 0), (1, 2)], [(0, 0), (1, 2)]])

# The same pattern once without and once with a Python callback, so that
# both the released path and the path under the lock are exercised.
ALWAYS = P.custom("always", lambda cell: True)
PATHS = pytest.mark.parametrize("condition", [None, ALWAYS], ids=["released", "under-lock"])


def item_reprs(result):
    return [repr(i) for i in result.semantics.cell_derived_items()]


# ---- the Python surface ----

@pytest.mark.parametrize("cls", [AtpMatcher, TableSemantics, InterpretableTable])
def test_classes_have_no_constructor(cls):
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"No constructor defined for {cls.__name__}"


@pytest.mark.parametrize("fn, signature, doc", [
    (AtpMatcher.match, "(atp, syntax, context_items=None)",
     "`AtpMatcher.match(pattern, syntax, context_items=None)` →\n`InterpretableTable | None`."),
    (AtpMatcher.match_many, "(atp, syntaxes, context_items=None)",
     "`AtpMatcher.match_many(pattern, syntaxes, context_items=None)` →\n"
     "`list[InterpretableTable | None]` — batch form of `match`.\n\n"
     "Without Python callbacks in the pattern the tables are matched in\n"
     "parallel on an internal thread pool with the GIL released; with\n"
     "callbacks it degrades to matching sequentially under the GIL (the\n"
     "documented slow path, as for `match`). On error no table is modified."),
    (TableSemantics.cell_derived_items, "($self)", None),
    (TableSemantics.context_derived_items, "($self)", None),
    (TableSemantics.action_count, "($self)", None),
])
def test_signatures_and_docstrings(fn, signature, doc):
    assert fn.__text_signature__ == signature
    assert fn.__doc__ == doc


TABLE = TableSyntax(1, 1)
PATTERN = kv_pattern()


@pytest.mark.parametrize("call, message", [
    (lambda: AtpMatcher.match(None, TABLE), "argument 'atp': expected TablePattern, got NoneType"),
    (lambda: AtpMatcher.match(PATTERN, [TABLE]),
     "argument 'syntax': expected TableSyntax, got list"),
    (lambda: AtpMatcher.match(PATTERN, TABLE, "unit"),
     "argument 'context_items': Can't extract `str` to `Vec`"),
    (lambda: AtpMatcher.match(PATTERN, TABLE, 5),
     "argument 'context_items': expected a sequence of ContextDerivedItem, got int"),
    (lambda: AtpMatcher.match(PATTERN, TABLE, ["unit"]),
     "argument 'context_items': expected ContextDerivedItem, got str"),
    (lambda: AtpMatcher.match_many(PATTERN, "ab"),
     "argument 'syntaxes': Can't extract `str` to `Vec`"),
    (lambda: AtpMatcher.match_many(PATTERN, TABLE),
     "argument 'syntaxes': expected a sequence of TableSyntax, got TableSyntax"),
    (lambda: AtpMatcher.match_many(PATTERN, [TABLE, "t"]),
     "argument 'syntaxes': expected a sequence of TableSyntax, got str"),
    (lambda: AtpMatcher.match_many(PATTERN, [TABLE], [1]),
     "argument 'context_items': expected ContextDerivedItem, got int"),
])
def test_wrong_argument_types_name_the_parameter(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


# ---- one table ----

@PATHS
def test_match_rewrites_the_structure_and_derives_the_items(condition):
    table = TableSyntax.from_rows(KV_ROWS)
    result = AtpMatcher.match(kv_pattern(condition=condition), table)
    assert type(result) is InterpretableTable
    assert result.syntax is table
    assert structure(table) == MATCHED
    assert item_reprs(result) == [
        'CellDerivedItem[str="k1", index=0, cell=(0, 0), type=Attribute]',
        'CellDerivedItem[str="1", index=0, cell=(0, 1), type=Value]',
        'CellDerivedItem[str="2", index=0, cell=(0, 2), type=Value]',
        'CellDerivedItem[str="k2", index=0, cell=(1, 0), type=Attribute]',
        'CellDerivedItem[str="3", index=0, cell=(1, 1), type=Value]',
        'CellDerivedItem[str="4", index=0, cell=(1, 2), type=Value]',
    ]
    assert result.semantics.context_derived_items() == []
    assert result.semantics.action_count() == 0


@pytest.mark.parametrize("not_blank", [
    P.not_blank(), P.custom("not blank", lambda cell: not cell.text_blank)],
    ids=["released", "under-lock"])
def test_pattern_that_does_not_fit_leaves_the_table_untouched(not_blank):
    # The first row matches, the second has a blank value: no match.
    table = TableSyntax.from_rows([["k1", "1", "2"], ["k2", "3", ""]])
    table.define_subtables(0, 1)
    table.define_subrow(1, 1, 2)
    before = structure(table)
    assert AtpMatcher.match(kv_pattern(value_condition=not_blank), table) is None
    assert structure(table) == before == ([(0, 0), (1, 1)], [[(0, 2)], [(1, 2)]])


@PATHS
def test_content_mismatch_gives_none_but_the_structure_stays_rewritten(condition):
    table = TableSyntax.from_rows([["k1", "1-2"], ["k2", "34"]])
    pattern = kv_pattern(A.val().then("-", A.val()), condition=condition)
    assert AtpMatcher.match(pattern, table) is None
    assert structure(table) == ([(0, 0), (1, 1)], [[(0, 0), (1, 1)], [(0, 0), (1, 1)]])


def test_item_spans_indices_and_tags_and_a_live_cell():
    table = TableSyntax.from_rows([["k", "a,,b"]])
    pattern = TablePattern.of(SubtablePattern.of(kv_row(A.val_tagged("#n").split_by(","))))
    items = AtpMatcher.match(pattern, table).semantics.cell_derived_items()
    values = items[1:]
    assert [(i.str, i.index, i.span, i.tags) for i in values] == [
        ("a", 0, (0, 1), ["#n"]), ("", 1, (2, 2), ["#n"]), ("b", 2, (3, 4), ["#n"])]
    assert [i.has_tag("#n") for i in values] == [True] * 3
    assert items[0].tags == [] and items[0].type_ == ItemType.ATTRIBUTE
    assert values[0].type_ == ItemType.VALUE
    # Items are snapshots; their cell is read from the table as it is now.
    table.cell(0, 1).text = "changed"
    assert values[2].str == "b"
    assert values[2].cell.text == "changed"
    assert (values[2].cell.row, values[2].cell.col) == (0, 1)


def test_extracted_text_keeps_the_span_of_the_raw_segment():
    table = TableSyntax.from_rows([["k", "7 t"]])
    spec = A.val(extractor=StringExtractor.replaced(r"\s*t$", ""))
    pattern = TablePattern.of(SubtablePattern.of(kv_row(spec)))
    value = AtpMatcher.match(pattern, table).semantics.cell_derived_items()[1]
    assert (value.str, value.span) == ("7", (0, 3))


def test_results_share_the_table_and_hand_out_new_objects():
    table = TableSyntax.from_rows(KV_ROWS)
    result = AtpMatcher.match(kv_pattern(), table)
    first, second = result.semantics, result.semantics
    assert type(first) is TableSemantics and first is not second
    items = first.cell_derived_items()
    assert items[0] is not second.cell_derived_items()[0]
    assert items[0].cell.text == "k1"


def test_results_take_part_in_garbage_collection():
    table = TableSyntax.from_rows(KV_ROWS)
    result = AtpMatcher.match(kv_pattern(), table)
    semantics = result.semantics
    for holder in (result, semantics):
        assert gc.is_tracked(holder)
        assert table in gc.get_referents(holder)


VALUE_WITH_UNIT = A.val(ActionSpec.avp(ProviderSpec.ctx_attr("unit")))


@pytest.mark.parametrize("given, expected", [
    ([], ['ContextDerivedItem[str="unit", type=Attribute]']),
    # A caller's item with the literal's text and type is the one referred to.
    ([ContextDerivedItem("unit", ItemType.ATTRIBUTE)],
     ['ContextDerivedItem[str="unit", type=Attribute]']),
    ([ContextDerivedItem("x", ItemType.VALUE, "5")],
     ['ContextDerivedItem[str="x", type=Value]', 'ContextDerivedItem[str="unit", type=Attribute]']),
    ((ContextDerivedItem("unit", ItemType.VALUE),),
     ['ContextDerivedItem[str="unit", type=Value]',
      'ContextDerivedItem[str="unit", type=Attribute]']),
])
def test_caller_context_items_come_first(given, expected):
    table = TableSyntax.from_rows(KV_ROWS)
    semantics = AtpMatcher.match(kv_pattern(VALUE_WITH_UNIT), table, given).semantics
    context = semantics.context_derived_items()
    assert [repr(i) for i in context] == expected
    assert [i.const_value for i in context[:len(given)]] == [g.const_value for g in given]
    assert semantics.action_count() == 4  # one per value item


def test_exception_of_a_predicate_comes_back_unchanged():
    raised = LookupError("no such cell")

    def refuse(cell):
        if cell.text == "3":
            raise raised
        return True

    table = TableSyntax.from_rows(KV_ROWS)
    with pytest.raises(LookupError) as info:
        AtpMatcher.match(kv_pattern(condition=P.custom("refuse", refuse)), table)
    assert info.value is raised
    assert structure(table) == FRESH


def test_callback_may_read_the_table_but_not_change_it():
    table = TableSyntax.from_rows(KV_ROWS)
    seen = []

    def read_then_write(cell):
        seen.append(cell.parent_row.subrows()[0].cells()[0].text)
        cell.text = "x"

    with pytest.raises(BaseException) as info:
        AtpMatcher.match(kv_pattern(condition=P.custom("write", read_then_write)), table)
    assert not isinstance(info.value, Exception)
    assert str(info.value) == INTERNAL_FAILURE_TEXT
    assert seen == ["k1"]
    assert [c.text for c in table.all_cells()] == ["k1", "1", "2", "k2", "3", "4"]
    # The match is over: the table takes changes again.
    table.cell(0, 0).text = "y"
    assert table.cell(0, 0).text == "y"


@pytest.mark.parametrize("inner", [
    lambda table: AtpMatcher.match(kv_pattern(), table),
    lambda table: AtpMatcher.match_many(kv_pattern(), [table]),
], ids=["match", "match_many"])
def test_a_table_being_matched_cannot_be_matched_again_from_a_callback(inner):
    # The inner match would write the table that the outer one is reading.
    table = TableSyntax.from_rows(KV_ROWS)
    refused = []

    def nested(cell):
        if not refused:
            try:
                inner(table)
            except BaseException as failure:  # the internal failure is no Exception
                refused.append(failure)
        return True

    assert AtpMatcher.match(kv_pattern(condition=P.custom("nested", nested)), table) is not None
    assert [str(f) for f in refused] == [INTERNAL_FAILURE_TEXT]
    assert not isinstance(refused[0], Exception)
    assert structure(table) == MATCHED


# ---- many tables ----

def test_match_many_of_no_tables_is_an_empty_list():
    assert AtpMatcher.match_many(kv_pattern(), []) == []
    assert AtpMatcher.match_many(kv_pattern(condition=ALWAYS), ()) == []


@PATHS
def test_match_many_gives_one_result_per_table_in_input_order(condition):
    # Enough tables for several chunks; every third one does not fit.
    rows = [[[f"k{i}", str(i)]] if i % 3 else [[f"k{i}"]] for i in range(25)]
    tables = [TableSyntax.from_rows(r) for r in rows]
    results = AtpMatcher.match_many(kv_pattern(condition=condition), tables,
                                    [ContextDerivedItem("c", ItemType.AUXILIARY)])
    assert len(results) == len(tables)
    for i, (table, result) in enumerate(zip(tables, results)):
        if i % 3 == 0:
            assert result is None
            assert structure(table) == ([(0, 0)], [[(0, 0)]])
        else:
            assert result.syntax is table
            assert item_reprs(result)[1] == (
                f'CellDerivedItem[str="{i}", index=0, cell=(0, 1), type=Value]')
            assert [repr(c) for c in result.semantics.context_derived_items()] == [
                'ContextDerivedItem[str="c", type=Auxiliary]']
            assert structure(table) == ([(0, 0)], [[(0, 0), (1, 1)]])


def test_match_many_content_mismatch_is_none_with_the_structure_rewritten():
    tables = [TableSyntax.from_rows([["k", t]]) for t in ("1-2", "12")]
    results = AtpMatcher.match_many(kv_pattern(A.val().then("-", A.val())), tables)
    assert results[0] is not None and results[1] is None
    assert [structure(t) for t in tables] == [([(0, 0)], [[(0, 0), (1, 1)]])] * 2


def regex_error(regex):
    with pytest.raises(RuntimeError) as info:
        StringExtractor.replaced(regex, "").apply("a")
    return str(info.value)


# Cells containing "x" fail with one regex error, cells containing "y" with
# another; cells with neither match.
FAILING_BY_TEXT = ConditionalContentSpec(
    P.contains("x"), A.val(extractor=StringExtractor.replaced("(", "")),
    ConditionalContentSpec(P.contains("y"), A.val(extractor=StringExtractor.replaced("[", "")),
                           A.val()))


@pytest.mark.parametrize("texts, failing_regex", [
    (["1", "x", "2", "y"], "("),
    (["1", "y", "2", "x"], "["),
])
def test_match_many_raises_the_first_error_in_input_order_and_changes_no_table(texts,
                                                                               failing_regex):
    tables = [TableSyntax.from_rows([["k", t]] * 30) for t in texts]
    with pytest.raises(RuntimeError) as info:
        AtpMatcher.match_many(kv_pattern(FAILING_BY_TEXT), tables)
    assert str(info.value) == regex_error(failing_regex)
    fresh = ([(0, 29)], [[(0, 1)]] * 30)
    assert [structure(t) for t in tables] == [fresh] * len(tables)


def test_match_many_under_the_lock_stops_at_the_first_error():
    raised = ValueError("boom")

    def refuse(cell):
        if cell.text == "boom":
            raise raised
        return True

    tables = [TableSyntax.from_rows([["k", t]]) for t in ("1", "boom", "2")]
    with pytest.raises(ValueError) as info:
        AtpMatcher.match_many(kv_pattern(condition=P.custom("refuse", refuse)), tables)
    assert info.value is raised
    # Matched one after the other: the table before the error keeps its match.
    assert [structure(t) for t in tables] == [
        ([(0, 0)], [[(0, 0), (1, 1)]]), ([(0, 0)], [[(0, 1)]]), ([(0, 0)], [[(0, 1)]])]


def test_match_many_accepts_a_table_twice():
    table = TableSyntax.from_rows(KV_ROWS)
    first, second = AtpMatcher.match_many(kv_pattern(), [table, table])
    assert first.syntax is table and second.syntax is table
    assert structure(table) == MATCHED


def test_match_many_works_in_a_forked_child(isolated):
    # The workers kept from the parent's batches do not exist in a child
    # made by fork(): the child must start its own rather than wait on them.
    out = isolated("""
        import os
        from pyvorlan import (AtomicContentSpec as A, AtpMatcher, CellPattern, RowPattern,
                              SubtablePattern, TablePattern, TableSyntax)

        row = RowPattern.of(CellPattern.of(A.attr()), CellPattern.of(A.val()).one_or_more())
        pattern = TablePattern.of(SubtablePattern.of(row.one_or_more()))
        tables = [TableSyntax.from_rows([["k", str(i)]]) for i in range(8)]
        assert all(AtpMatcher.match_many(pattern, tables))
        child = os.fork()
        if child == 0:
            fresh = [TableSyntax.from_rows([["k", str(i)]]) for i in range(8)]
            os._exit(0 if all(AtpMatcher.match_many(pattern, fresh)) else 1)
        _, status = os.waitpid(child, 0)
        print(os.waitstatus_to_exitcode(status))
    """, timeout=60)
    assert out.strip() == "0"


# ---- the interpreter lock ----

MATCH_SETUP = """
    from pyvorlan import (AtomicContentSpec as A, AtpMatcher, CellPattern, RowPattern,
                          SubrowPattern, SubtablePattern, TablePattern, TableSyntax)

    row = RowPattern.of(SubrowPattern.of(CellPattern.of(A.attr())),
                        SubrowPattern.of(CellPattern.of(A.val()).one_or_more()))
    pattern = TablePattern.of(SubtablePattern.of(row.one_or_more()))
    table = TableSyntax.from_rows([["k", str(i), str(i + 1)] for i in range(20000)])
"""


def test_match_without_callbacks_lets_other_threads_run(lets_other_threads_run):
    assert lets_other_threads_run(MATCH_SETUP, "assert AtpMatcher.match(pattern, table) is not None")


STRESS = """
    import threading
    from pyvorlan import (AtomicContentSpec as A, ActionSpec, AtpMatcher, CellPattern,
                          ContextDerivedItem, ItemType, ProviderSpec, RowPattern,
                          SubtablePattern, TablePattern, TableSyntax)
    from pyvorlan import ItemFilterConditionSpec as F

    header = RowPattern.of(CellPattern.of(A.attr()).one_or_more())
    value = A.val(ActionSpec.avp(ProviderSpec.attr(F.above()))).split_by(";")
    data = RowPattern.of(CellPattern.of(value).one_or_more())
    pattern = TablePattern.of(SubtablePattern.of(header, data.zero_or_more()))
    context = [ContextDerivedItem("src", ItemType.AUXILIARY)]

    def rows_of(t):
        return [["a", "b", "c"]] + [[f"{t};{r}", f"{r}", f"x{t}{r};y"] for r in range(12)]

    def summary(table, result):
        s = result.semantics
        return ([repr(i) for i in s.cell_derived_items()],
                [i.span for i in s.cell_derived_items()],
                [repr(i) for i in s.context_derived_items()], s.action_count(),
                [(x.row_start, x.row_end) for x in table.subtables()],
                [[(x.col_start, x.col_end) for x in r.subrows()] for r in table.rows()])

    THREADS, ROUNDS = 8, 300
    expected = {}
    for t in range(THREADS * 2):
        table = TableSyntax.from_rows(rows_of(t))
        expected[t] = summary(table, AtpMatcher.match(pattern, table, context))

    tables = {t: TableSyntax.from_rows(rows_of(t)) for t in range(THREADS * 2)}
    failures, done = [], threading.Event()

    def matcher(k):
        try:
            own = [2 * k, 2 * k + 1]
            for round_ in range(ROUNDS):
                if round_ % 2:
                    results = AtpMatcher.match_many(pattern, [tables[t] for t in own], context)
                else:
                    results = [AtpMatcher.match(pattern, tables[t], context) for t in own]
                for t, result in zip(own, results):
                    if summary(tables[t], result) != expected[t]:
                        failures.append((k, round_, t))
        except BaseException as e:
            failures.append(repr(e))

    def reader():
        reads = 0
        while not done.is_set():
            for table in tables.values():
                for cell in table.all_cells():
                    reads += len(cell.text) + (cell.subrow is not None)
        return reads

    threads = [threading.Thread(target=matcher, args=(k,)) for k in range(THREADS)]
    watcher = threading.Thread(target=reader)
    watcher.start()
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    done.set()
    watcher.join()
    print(failures[:5])
"""


def test_threads_matching_their_own_tables_with_one_shared_pattern(isolated):
    assert isolated(STRESS) == "[]\n"
