"""Turns the bundled CSV files, each with an irregular layout, into records.

Run with `make demo`. For every example the road is the same: read the CSV
into a table, build a pattern that describes its layout, match the pattern
(which cuts the table into the parts it found and derives the items of every
cell), interpret the match into a recordset, and write the recordset as CSV.

Each `*_pattern` function below is a complete pattern for one layout; its
docstring says the layout. Copy the one closest to your table and adapt it.
"""

from collections.abc import Callable, Sequence
from pathlib import Path

from pyvorlan import (ActionSpec as Act, AtomicContentSpec as A, AtpMatcher, CellPattern,
                      CellPredicate as P, CompoundContentSpec, ConditionalContentSpec, Diagnostic,
                      FilterTerm as T, ItemFilterConditionSpec as F, ProviderSpec as Prov,
                      Recordset, RowPattern, SchemaReordering, SubrowPattern, SubtablePattern,
                      TableInterpreter, TablePattern, TableSyntax, TraversalOrder)

HERE = Path(__file__).resolve().parent

# Providers that several patterns share. A provider says which items an
# action takes: its kind (values or attribute names), an item filter that
# places the candidate relative to the action's anchor, and how many it
# takes (one unless said otherwise).
FIRST_NAME_ABOVE = Prov.attr(F.above())                 # the header's name over the column
REST_OF_ROW = Prov.val(F.right_of(), cardinality=Prov.UNBOUNDED)


def blank_or(spec: A) -> ConditionalContentSpec:
    """An empty cell gives no item; any other cell is read by `spec`."""
    return ConditionalContentSpec(P.blank(), A.skip(), spec)


def price_list_pattern() -> TablePattern:
    """Values with their unit in one cell: a header row (Product, Pack,
    Price), then one row per product whose amounts read "12 kg" and
    "18.40 EUR". The number keeps the name above it, the unit after the
    space becomes a value of its own attribute ("Pack unit", "Currency").
    The product opens the record and takes the rest of its row."""
    header = RowPattern.of(CellPattern.of(A.attr()).one_or_more())
    product = A.val(Act.avp(FIRST_NAME_ABOVE), Act.rec(REST_OF_ROW))

    def amount(unit_name: str) -> CompoundContentSpec:
        # "12 kg": the text up to the space, then the text after it.
        return A.val(Act.avp(FIRST_NAME_ABOVE)).then(" ", A.val(Act.avp(unit_name)))

    row = RowPattern.of(CellPattern.of(product), CellPattern.of(amount("Pack unit")),
                        CellPattern.of(amount("Currency")))
    return TablePattern.of(SubtablePattern.of(header, row.one_or_more()))


def sensor_pattern() -> TablePattern:
    """Attribute names beside their values: every row is a run of
    name/value pairs ("Sensor", "T-101", "Temperature", "21.4", ...). Each
    pair is a subrow, so "the name to the left" never reaches into another
    pair. The sensor id opens the record and takes the other values of its
    row; an empty value cell gives no item, so that attribute is missing."""
    name = CellPattern.of(A.attr())
    name_left = Prov.attr(F.left_of())
    sensor = A.val(Act.avp(name_left),
                   Act.rec(Prov.val(F.same_row(), cardinality=Prov.UNBOUNDED)))
    reading = blank_or(A.val(Act.avp(name_left)))
    row = RowPattern.of(SubrowPattern.of(name, CellPattern.of(sensor)),
                        SubrowPattern.of(name, CellPattern.of(reading)).one_or_more())
    return TablePattern.of(SubtablePattern.of(row.one_or_more()))


def weather_pattern() -> TablePattern:
    """Attribute names above their values: a header row, then data rows.
    Each value takes the name above it; the date opens the record and takes
    the rest of its row. Empty cells give no item, so their attribute is
    missing in that record."""
    header = RowPattern.of(CellPattern.of(A.attr()).one_or_more())
    date = A.val(Act.avp(FIRST_NAME_ABOVE), Act.rec(REST_OF_ROW))
    reading = blank_or(A.val(Act.avp(FIRST_NAME_ABOVE)))
    row = RowPattern.of(CellPattern.of(date), CellPattern.of(reading).one_or_more())
    return TablePattern.of(SubtablePattern.of(header, row.one_or_more()))


def field_pattern() -> TablePattern:
    """A record spread over two rows, under a header of two rows: the upper
    header row names the values of a record's first row, the lower one
    those of its second row (which leaves its first cell empty). The names
    are tagged by header row, and a value takes the name with its row's tag
    in its column. The crop opens the record and takes the rest of its own
    row and the values of the row below."""

    def named(tag: str) -> Act:
        return Act.avp(Prov.attr(F.and_(T.same_col(), T.tagged(tag))))

    upper = RowPattern.of(CellPattern.of(A.attr().tagged("upper")).one_or_more())
    lower = RowPattern.of(CellPattern.of(blank_or(A.attr().tagged("lower"))).one_or_more())
    next_row = Prov.val(F.bare(T.row_offset(1)), cardinality=Prov.UNBOUNDED)
    crop = A.val(named("#upper"), Act.rec(REST_OF_ROW, next_row))
    first = RowPattern.of(CellPattern.of(crop),
                          CellPattern.of(A.val(named("#upper"))).one_or_more())
    second = RowPattern.of(CellPattern(condition=P.blank()),
                           CellPattern.of(A.val(named("#lower"))).one_or_more())
    return TablePattern.of(SubtablePattern.of(upper, lower),
                           SubtablePattern.of(first, second).one_or_more())


def harvest_pattern() -> TablePattern:
    """Blocks, each opened by a heading row: a title row, then per region a
    "Region: North" row, a header row of attribute names and the crop rows.
    The heading holds name and value in one cell ("Region", then "North"
    after the colon); the value is tagged so that the crops of its block can
    find it. Every crop row becomes a record of its values and its region."""
    rest_blank = CellPattern(condition=P.blank()).zero_or_more()
    title = RowPattern.of(CellPattern.of(A.aux()), rest_blank)
    region = A.attr().then(": ", A.val(Act.avp(Prov.attr(F.same_cell()))).tagged("region"))
    heading = RowPattern.of(CellPattern(condition=P.regex_matched("Region: .*"),
                                        content_spec=region), rest_blank)
    header = RowPattern.of(CellPattern.of(A.attr()).one_or_more())
    # Column 0 holds two names above a crop ("Region" in the heading and
    # "Crop" in the header): the nearest one, searched upwards, is meant.
    name_above = Prov.attr(F.above(), traversal_order=TraversalOrder.REVERSE_ROW_MAJOR)
    region_of_block = Prov.val(F.and_(T.same_subtable(), T.tagged("#region")))
    crop = A.val(Act.avp(name_above), Act.rec(REST_OF_ROW, region_of_block))
    value = blank_or(A.val(Act.avp(name_above)))
    # A data row is any row that does not open the next block.
    data = RowPattern.of(P.not_regex_matched("Region: .*"), CellPattern.of(crop),
                         CellPattern.of(value).one_or_more())
    return TablePattern.of(SubtablePattern.of(title),
                           SubtablePattern.of(heading, header, data.one_or_more()).one_or_more())


# (file, pattern, transformations run on the recordset)
EXAMPLES: list[tuple[str, Callable[[], TablePattern], list[SchemaReordering]]] = [
    ("price_list_units.csv", price_list_pattern, []),
    ("sensor_name_value_pairs.csv", sensor_pattern, []),
    ("weather_header.csv", weather_pattern, []),
    ("field_records_two_rows.csv", field_pattern, []),
    ("harvest_blocks.csv", harvest_pattern, [SchemaReordering(["Region"])]),
]


def extract(path: Path, pattern: TablePattern, transformations: Sequence[SchemaReordering] = ()
            ) -> tuple[Recordset, list[Diagnostic]]:
    """CSV file -> table -> match -> interpretation: the recordset and the
    interpreter's diagnostics (actions that had no effect)."""
    table = TableSyntax.from_csv(path)
    matched = AtpMatcher.match(pattern, table)
    if matched is None:
        raise ValueError(f"{Path(path).name}: the pattern does not fit the table")
    interpreter = TableInterpreter().with_transformations(list(transformations))
    return interpreter.interpret(matched), interpreter.diagnostics()


def main() -> None:
    for name, make_pattern, transformations in EXAMPLES:
        path = HERE / name
        print(f"== {name}: {(make_pattern.__doc__ or '').split(':')[0]}")
        for line in path.read_text(encoding="utf-8").splitlines():
            print(f"   | {line}")
        recordset, diagnostics = extract(path, make_pattern(), transformations)
        print(recordset)
        print(recordset.to_csv(newline="\n"))
        for diagnostic in diagnostics:
            print(f"   note: {diagnostic}")


if __name__ == "__main__":
    main()
