"""Tables, patterns, recordsets and schemas pickle and come back equal, so
they can be shipped to process pools; patterns that hold Python callables,
or anything their OPN text does not carry, refuse to be pickled."""

import multiprocessing
import pickle

import pytest

from pyvorlan import (ActionSpec, AtomicContentSpec as A, AtpMatcher, AtpToOpnSerializer,
                      Bindings, CellColor, CellPattern, CellPredicate, DelimitedFieldSplit,
                      FontFamily, HorizontalAlignment, ItemFilterConditionSpec as F, ProviderSpec,
                      Recordset, RowPattern, Schema, SchemaReordering, StringExtractor,
                      SubtablePattern, TableInterpreter, TablePattern, TableSyntax,
                      VerticalAlignment, _core, compile)

STYLE_FIELDS = ("font_family", "font_bold", "font_italic", "font_strikeout", "font_underline",
                "horz_align", "vert_align", "left_border", "top_border", "right_border",
                "bottom_border", "bg_color", "fg_color", "rotation", "merged")


def table_content(table):
    """What a table holds, in plain values (tables compare by identity)."""
    cells = [(c.text, c.text_blank, c.text_indent, repr(c.bbox),
              *(repr(getattr(c, name)) for name in STYLE_FIELDS)) for c in table.all_cells()]
    subtables = [(s.row_start, s.row_end) for s in table.subtables()]
    subrows = [[(s.col_start, s.col_end) for s in row.subrows()] for row in table.rows()]
    return table.num_rows, table.num_cols, cells, subtables, subrows


def round_trip(obj):
    return pickle.loads(pickle.dumps(obj, protocol=pickle.HIGHEST_PROTOCOL))


def ragged():
    # Trailing empty cells, a line break, indentation and text beyond ASCII.
    return TableSyntax.from_rows([["a", "", ""], ["  b\nc", "é€𝄞"], [], ["", "", "z"]])


def styled():
    table = TableSyntax(3, 3)
    values = {"font_family": FontFamily.MONOSPACED, "horz_align": HorizontalAlignment.JUSTIFY,
              "vert_align": VerticalAlignment.BOTTOM, "bg_color": CellColor(1, 2, 3),
              "fg_color": CellColor(255, 128, 0), "rotation": -45.5}
    for index, name in enumerate(STYLE_FIELDS[:-1]):
        cell = table.cell(index % 3, index // 3 % 3)
        setattr(cell, name, values.get(name, True))
    table.cell(2, 2).bg_color = CellColor.WHITE  # a style equal to a fresh cell's
    return table


def merged():
    table = TableSyntax.from_rows([["Region", "", "x"], ["", "", "y"], ["a", "b", "c"]])
    _core._merge_cells(table, 0, 0, 1, 1)
    _core._merge_cells(table, 2, 1, 2, 2)
    table.cell(2, 1).font_italic = True
    return table


def partitioned():
    table = TableSyntax(5, 4)
    table.define_subtables(0, 2, 3)
    table.define_subrow(0, 2, 3)
    table.define_subrow(0, 0, 1)
    # A whole-row subrow after another one stays in the list.
    table.define_subrow(1, 1, 1)
    table.define_subrow(1, 0, 3)
    table.define_subrow(4, 0, 3)
    return table


def matched():
    table = TableSyntax.from_rows([["Name", "Age"], ["Ann", "31"], ["Bob", "40"]])
    pattern = compile("{ [ [ ATTR ]+ ] } { [ [ VAL : AV->AVP, RT*->REC ] [ VAL : AV->AVP ] ] }+")
    assert AtpMatcher.match(pattern, table) is not None
    return table


@pytest.mark.parametrize("make", [ragged, styled, merged, partitioned, matched])
def test_table_comes_back_with_its_texts_styles_merges_and_partitions(make):
    table = make()
    copy = round_trip(table)
    assert copy is not table
    assert table_content(copy) == table_content(table)


def test_unpickled_table_is_independent_of_the_original():
    table = ragged()
    copy = round_trip(table)
    copy.cell(0, 0).text = "changed"
    copy.cell(0, 0).font_bold = True
    assert (table.cell(0, 0).text, table.cell(0, 0).font_bold) == ("a", False)


def test_large_table_pickles_compactly():
    # Texts go as strings, not as one record per cell: the pickle stays
    # within a small factor of the table's CSV text.
    rows = [[f"item {i}", str(i % 97), "kg", ""] for i in range(20_000)]
    table = TableSyntax.from_rows(rows)
    csv_size = sum(len(",".join(row)) + 1 for row in rows)
    assert len(pickle.dumps(table, protocol=pickle.HIGHEST_PROTOCOL)) < 1.5 * csv_size


WEATHER = "[ [ ATTR ]+ ] [ [ VAL : AV->AVP, RT*->REC ] [ BLANK? SKIP | VAL : AV->AVP ]+ ]+"


@pytest.mark.parametrize("opn", [
    WEATHER,
    '<NORM, ANCH(1)> !BLANK? [ [ VAL #\'k\' = TRIM.UC : (LT & !BLANK)*->REC ] ]',
    '{ [ [ "Region: .*"? ATTR ": " VAL : CL->AVP ] ] }{1} { [ [ (VAL){";"} ] ]* }+',
])
def test_compiled_pattern_comes_back_equal(opn):
    pattern = compile(opn)
    copy = round_trip(pattern)
    assert copy == pattern
    assert AtpToOpnSerializer.serialize(copy) == AtpToOpnSerializer.serialize(pattern)


def test_pattern_built_in_python_comes_back_equal():
    name_above = ProviderSpec.attr(F.above())
    row = RowPattern.of(CellPattern.of(A.val(ActionSpec.avp(name_above),
                                             ActionSpec.rec(ProviderSpec.val(F.right_of())))),
                        CellPattern.of(A.val(ActionSpec.avp(name_above))))
    pattern = TablePattern.of(SubtablePattern.of(RowPattern.of(CellPattern.of(A.attr())
                                                               .one_or_more()),
                                                 row.one_or_more()))
    assert round_trip(pattern) == pattern


def always(*_):
    return True


CALLABLES = ("TablePattern cannot be pickled: it holds Python callables (custom or external "
             "predicates, extractors or filters, or names bound through Bindings), and its OPN "
             "text carries none of them, so names bound through Bindings cannot come back "
             "either; pickle its OPN text (AtpToOpnSerializer.serialize) and compile it "
             "with the bindings where it is used")


def one_cell(*args):
    return TablePattern.of(SubtablePattern.of(RowPattern.of(CellPattern.of(*args))))


@pytest.mark.parametrize("make, detail", [
    (lambda: one_cell(CellPredicate.custom("my check", always), A.val()),
     " (Custom CellPredicate has no OPN analog: my check)"),
    (lambda: one_cell(A.val(extractor=StringExtractor.custom("upper", str.upper))),
     " (Custom StringExtractor has no OPN analog: upper)"),
    (lambda: one_cell(CellPredicate.external("p", always), A.val()), ""),
    (lambda: compile("[ [ EXT('p')? VAL ] ]", Bindings.of().cell("p", always)), ""),
    (lambda: compile("[ [ ATTR ] [ VAL : (EXT('near'))->AVP ] ]",
                     Bindings.of().filter("near", always)), ""),
])
def test_pattern_with_python_callables_refuses_to_pickle(make, detail):
    with pytest.raises(TypeError) as info:
        pickle.dumps(make())
    assert str(info.value) == CALLABLES + detail


@pytest.mark.parametrize("make, message", [
    (lambda: compile("[ [ VAL ] ]").with_transformations(SchemaReordering(["a"])),
     'TablePattern cannot be pickled: Cannot serialize transformation: Reorder { order: ["a"] }'),
    (lambda: compile("[ [ VAL ] ]").with_transformations(DelimitedFieldSplit(";", {"a"})),
     "TablePattern cannot be pickled: its OPN text '<SPLIT(\";\")> [ [ VAL ] ]' does not "
     "carry all of it"),
    (lambda: one_cell(A.val(ActionSpec.avp(ProviderSpec.attr(F.above())).as_inherited())),
     "TablePattern cannot be pickled: its OPN text '[ [ VAL : AV->AVP ] ]' does not "
     "carry all of it"),
])
def test_pattern_its_opn_text_would_change_refuses_to_pickle(make, message):
    with pytest.raises(TypeError) as info:
        pickle.dumps(make())
    assert str(info.value).startswith(message)


def records_of(recordset):
    return [[record.get(i) for i in range(len(recordset.schema))] for record in recordset]


@pytest.mark.parametrize("attributes, records", [
    (["a", "b"], [{"a": "1", "b": ""}, {"b": None}, {"a": "1", "b": "é\r\n,\""}]),
    (["only"], []),
    ([], [{}, {}, {}]),
])
def test_recordset_comes_back_with_schema_and_values(attributes, records):
    recordset = Recordset(Schema(attributes), records)
    copy = round_trip(recordset)
    assert copy.schema == recordset.schema
    assert len(copy) == len(recordset)
    assert records_of(copy) == records_of(recordset)


@pytest.mark.parametrize("attributes", [[], ["id", "name", "\"q\"\n"]])
def test_schema_comes_back_equal(attributes):
    assert round_trip(Schema(attributes)) == Schema(attributes)


def interpret_in_worker(pattern, table):
    """Run in a spawned process: gets both through pickles, returns one."""
    return TableInterpreter().interpret(AtpMatcher.match(pattern, table))


def test_process_pool_matches_pickled_patterns_and_tables():
    pattern = compile(WEATHER)
    tables = [TableSyntax.from_rows([["Date", "Rain"], [f"2025-06-0{i}", str(i)]])
              for i in (1, 2)]
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        results = pool.starmap(interpret_in_worker, [(pattern, table) for table in tables])
    assert [(r.schema.attributes, records_of(r)) for r in results] == [
        (["Date", "Rain"], [["2025-06-01", "1"]]),
        (["Date", "Rain"], [["2025-06-02", "2"]])]
