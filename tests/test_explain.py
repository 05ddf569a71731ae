"""The explain view: the model of what a pattern did to a table, its
terminal and HTML renderings, and the `pyvorlan explain` command."""

from __future__ import annotations

import copy as pycopy
import re
from html.parser import HTMLParser

import pytest
from click.testing import CliRunner
from rich.console import Console

from pyvorlan import (ActionSpec as Act, AtomicContentSpec as A, AtpToOpnSerializer, CellColor,
                      CellPattern, ContextDerivedItem, FilterTerm as T, FontFamily,
                      ItemFilterConditionSpec as F, ItemType, ProviderSpec as Prov, RowPattern,
                      SubrowPattern, SubtablePattern, TablePattern, TableSyntax, _core)
from pyvorlan.cli import main
from pyvorlan.explanation import explain, render_html, render_terminal
from pyvorlan._unmatched import structure_of
from pyvorlan.explanation.model import ProvidedItems

# The name in the same column: the header stands in a subtable of its own,
# which "above" would not reach.
NAME_ABOVE = Prov.attr(F.bare(T.same_col()))


def header_pattern(value_spec=None):
    """A header row of attribute names over rows whose first value opens a
    record of its row; every value takes the name above it."""
    header = RowPattern.of(CellPattern.of(A.attr()).one_or_more())
    first = A.val(Act.avp(NAME_ABOVE), Act.rec(Prov.val(F.right_of(), cardinality=Prov.UNBOUNDED)))
    rest = value_spec or A.val(Act.avp(NAME_ABOVE))
    row = RowPattern.of(CellPattern.of(first), CellPattern.of(rest).zero_or_more())
    return TablePattern.of(SubtablePattern.of(header), SubtablePattern.of(row.one_or_more()))


def people():
    return TableSyntax.from_rows([["Name", "Weight"], ["Ann", "61 kg"], ["Bob", "80 kg"]])


def weight_with_unit():
    return A.val(Act.avp(NAME_ABOVE)).then(" ", A.val(Act.avp(Prov.ctx_attr("Unit"))))


# ---- the model ----

def test_items_actions_and_records_of_a_match():
    e = explain(header_pattern(weight_with_unit()), people())
    assert e.matched and e.reason is None
    assert [(i.id, i.row, i.col, i.type, i.text, i.span, i.index) for i in e.items] == [
        (0, 0, 0, "ATTRIBUTE", "Name", (0, 4), 0),
        (1, 0, 1, "ATTRIBUTE", "Weight", (0, 6), 0),
        (2, 1, 0, "VALUE", "Ann", (0, 3), 0),
        (3, 1, 1, "VALUE", "61", (0, 2), 0),
        (4, 1, 1, "VALUE", "kg", (3, 5), 1),
        (5, 2, 0, "VALUE", "Bob", (0, 3), 0),
        (6, 2, 1, "VALUE", "80", (0, 2), 0),
        (7, 2, 1, "VALUE", "kg", (3, 5), 1),
    ]
    assert [(c.position, c.type, c.text) for c in e.context_items] == [(0, "ATTRIBUTE", "Unit")]
    assert [(a.number, a.operation, a.anchor, a.providers) for a in e.actions] == [
        (0, "AVP", 2, (ProvidedItems("cell", (0,), None),)),
        (1, "REC", 2, (ProvidedItems("cell", (3, 4), None),)),
        (2, "AVP", 3, (ProvidedItems("cell", (1,), None),)),
        (3, "AVP", 4, (ProvidedItems("context", (0,), None),)),
        (4, "AVP", 5, (ProvidedItems("cell", (0,), None),)),
        (5, "REC", 5, (ProvidedItems("cell", (6, 7), None),)),
        (6, "AVP", 6, (ProvidedItems("cell", (1,), None),)),
        (7, "AVP", 7, (ProvidedItems("context", (0,), None),)),
    ]
    assert e.actions[3].context_items == (0,) and e.actions[1].cell_items == (3, 4)
    assert e.subtables == ((0, 0), (1, 2))
    assert [r.values() for r in e.recordset] == [
        {"Name": "Ann", "Weight": "61", "Unit": "kg"}, {"Name": "Bob", "Weight": "80", "Unit": "kg"}]
    assert e.diagnostics == () and e.interpretation_error is None
    assert [a.number for a in e.actions_anchored_at(1, 1)] == [2, 3]
    assert [a.number for a in e.actions_providing_from(1, 1)] == [1]
    assert [a.number for a in e.actions_providing_from(0, 0)] == [0, 4]


def test_the_callers_table_is_left_as_it_was():
    table = people()
    explain(header_pattern(), table)
    assert structure_of(table) == (((0, 2),), (((0, 1),),) * 3)


def test_caller_context_items_come_first_and_tags_are_kept():
    pattern = TablePattern.of(SubtablePattern.of(RowPattern.of(
        CellPattern.of(A.val(Act.avp(Prov.ctx_attr("Unit"))).tagged("w")))))
    e = explain(pattern, TableSyntax.from_rows([["5"]]),
                context_items=[ContextDerivedItem("Unit", ItemType.ATTRIBUTE)])
    assert [c.text for c in e.context_items] == ["Unit"]
    assert e.actions[0].providers == (ProvidedItems("context", (0,), None),)
    assert e.items[0].tags == ("#w",)


def test_pattern_as_opn_text_with_and_without_bindings():
    text = AtpToOpnSerializer.serialize(header_pattern())
    assert explain(text, people()).matched
    with pytest.raises(TypeError, match="bindings apply to OPN text only"):
        explain(header_pattern(), people(), bindings=_core.Bindings.of())


@pytest.mark.parametrize("rows, boundaries, outcome", [
    # The second column is a compound "number unit": the structure fits,
    # but "61kg", "80" and "" lack the space.
    ([["Name", "Weight"], ["Ann", "61kg"]], (0,), "content"),
    ([["Name", "Weight"], ["Ann", "61 kg"], ["Bob", "80"]], (0,), "content"),
    ([["Name", "Weight"], ["Ann"]], (0,), "content"),
    # The table already has the subtables the match finds: a second try
    # with other subtables shows the rewrite.
    ([["Name", "Weight"], ["Ann", "61kg"]], (0, 1), "content"),
    # No row to open a record: a table of one row cannot tell why.
    ([["Name", "Weight"]], (0,), "undetermined"),
])
def test_why_a_pattern_did_not_match(rows, boundaries, outcome):
    table = TableSyntax.from_rows(rows)
    table.define_subtables(*boundaries)
    before = structure_of(table)
    e = explain(header_pattern(weight_with_unit()), table)
    assert (e.matched, e.outcome) == (False, outcome)
    assert e.items == () and e.actions == () and e.recordset is None
    assert structure_of(table) == before


def test_structure_that_does_not_fit_leaves_the_structure_and_says_so():
    pattern = TablePattern.of(SubtablePattern.of(RowPattern.of(CellPattern.of(A.val()))))
    e = explain(pattern, TableSyntax.from_rows([["a", "b"], ["c", "d"]]))
    assert e.outcome == "structure"
    assert e.reason.startswith("the table's structure does not fit the pattern")
    assert e.subtables == ((0, 1),)


def test_content_mismatch_shows_the_rewritten_structure():
    e = explain(header_pattern(weight_with_unit()),
                TableSyntax.from_rows([["Name", "Weight"], ["Ann", "61kg"], ["Bob", "8 kg"]]))
    assert e.outcome == "content" and e.subtables == ((0, 0), (1, 2))
    assert "lacks a delimiter" in e.reason


def test_diagnostics_carry_their_anchor_item():
    # CONCAT of the values below without any REC: every anchor lacks a record.
    pattern = TablePattern.of(SubtablePattern.of(RowPattern.of(
        CellPattern.of(A.val(Act.concat(Prov.val(F.below()))))).one_or_more()))
    e = explain(pattern, TableSyntax.from_rows([["a"], ["b"]]))
    assert [(d.operation, d.message, d.anchor) for d in e.diagnostics] == [
        ("CONCAT", "anchor has no record — REC missing?", 0)]
    assert e.diagnostics[0].text == ('CONCAT skipped at CellDerivedItem[str="a", index=0, '
                                     'cell=(0, 0), type=Value]: anchor has no record — REC missing?')


def test_provider_errors_and_interpretation_errors_are_kept():
    def boom(anchor, candidate):
        raise ValueError("boom")

    # An ATTR anchor with a VAL provider, a filter that raises, then one
    # that supplies; the interpretation stops at the first error.
    fill = Act.fill(",", Prov.val(F.right_of()), Prov.any(F.custom("boom", boom)),
                    Prov.any(F.right_of()))
    pattern = TablePattern.of(SubtablePattern.of(RowPattern.of(
        CellPattern.of(A.attr(fill)), CellPattern.of(A.val()))))
    e = explain(pattern, TableSyntax.from_rows([["k", "v"]]))
    assert e.actions[0].providers == (
        ProvidedItems("cell", (), "Υ_tbl^val and Υ_tbl^attr require a value-associated anchor, "
                                  "got: Attribute"),
        ProvidedItems("cell", (), "ValueError: boom"),
        ProvidedItems("cell", (1,), None),
    )
    assert e.interpretation_error == ("Υ_tbl^val and Υ_tbl^attr require a value-associated "
                                      "anchor, got: Attribute")
    assert e.recordset is None and e.diagnostics == ()


def test_an_interrupt_in_a_filter_is_raised_not_kept():
    def stop(anchor, candidate):
        raise KeyboardInterrupt

    pattern = TablePattern.of(SubtablePattern.of(RowPattern.of(
        CellPattern.of(A.val(Act.rec(Prov.val(F.custom("stop", stop))))), CellPattern.of(A.val()))))
    with pytest.raises(KeyboardInterrupt):
        explain(pattern, TableSyntax.from_rows([["k", "v"]]))


def test_trace_refuses_other_arguments():
    with pytest.raises(TypeError, match="table"):
        _core._trace_actions(people())


def test_the_copy_explain_matches_keeps_texts_styles_merges_and_structure():
    table = TableSyntax.from_rows([["a", "b", "c"], ["d", "", "f"], ["g", "h", "i"]])
    table.cell(0, 1).font_bold = True
    table.cell(1, 2).bg_color = CellColor(1, 2, 3)
    table.cell(2, 0).font_family = FontFamily.MONOSPACED
    table.cell(2, 2).rotation = 90.0
    _core._merge_cells(table, 0, 0, 1, 0)
    table.define_subtables(0, 2)
    table.define_subrow(1, 0, 0)
    table.define_subrow(1, 1, 2)
    copy = pycopy.copy(table)
    assert copy is not table
    assert structure_of(copy) == structure_of(table)
    for cell, twin in zip(table.all_cells(), copy.all_cells()):
        assert (twin.text, twin.font_bold, twin.bg_color, twin.font_family, twin.rotation,
                twin.merged, twin.bbox) == (cell.text, cell.font_bold, cell.bg_color,
                                            cell.font_family, cell.rotation, cell.merged,
                                            cell.bbox)
    assert copy.cell(1, 0).merged and copy.cell(1, 0).bbox.row_span() == 2


# ---- terminal ----

def terminal_text(explanation, width=80):
    console = Console(record=True, width=width, color_system=None, file=open("/dev/null", "w"))
    render_terminal(explanation, console)
    return console.export_text()


def test_terminal_grid_actions_and_records():
    table = people()
    table.cell(2, 0).text = "Bartholomew-Maximilian the Third of Somewhere"
    out = terminal_text(explain(header_pattern(weight_with_unit()), table))
    lines = out.splitlines()
    assert lines[0] == "Matched: 3x2 table, 8 items, 8 actions"
    assert max(map(len, lines)) <= 80
    grid = [line for line in lines if line.startswith("│")]
    assert re.fullmatch(r"│ +0:0 │A Name +│A Weight *│", grid[1])
    assert re.fullmatch(r"│ +1:1 │V Ann +│VV 61 kg *│", grid[2])
    assert re.fullmatch(r"│ +1:2 │V Bartholomew-Max… *│VV 80 kg *│", grid[3])
    # A rule between the two subtables.
    assert lines[lines.index(grid[1]) + 1].startswith("├")
    assert '#1 REC @ "Ann"(1,0) ← "61"(1,1) "kg"(1,1)' in lines
    assert '#3 AVP @ "kg"(1,1) ← ctx "Unit"' in lines
    assert '#4 AVP @ "Bartholomew-Maximilian …"(2,0) ← "Name"(0,0)' in lines
    assert lines[lines.index("Diagnostics") + 1] == "none"
    assert "Records (2)" in out and re.search(r"Ann +61 +kg", out)


@pytest.mark.parametrize("num_cols, width", [(1, 40), (14, 80), (14, 40), (30, 120)])
def test_terminal_fits_its_width_cutting_wide_tables_into_column_blocks(num_cols, width):
    header = RowPattern.of(CellPattern.of(A.attr()).one_or_more())
    row = RowPattern.of(CellPattern.of(A.val(Act.avp(Prov.attr(F.above())))).one_or_more())
    pattern = TablePattern.of(SubtablePattern.of(header, row.one_or_more()))
    table = TableSyntax.from_rows([[f"Column number {i}" * 3 for i in range(num_cols)],
                                   [f"v{i}" for i in range(num_cols)]])
    lines = terminal_text(explain(pattern, table), width).splitlines()
    assert max(map(len, lines)) <= width
    headers = [int(h) for line in lines if line.startswith("│st:row")
               for h in line.strip("│").split("│")[1:]]
    assert headers == list(range(num_cols))
    values = [v for line in lines if re.match(r"│ +0:1 ", line)
              for v in re.findall(r"V (v\d+)", line)]
    assert values == [f"v{i}" for i in range(num_cols)]


def test_terminal_marks_subrows_and_provider_errors():
    fill = Act.fill(",", Prov.val(F.right_of()))
    pattern = TablePattern.of(SubtablePattern.of(RowPattern.of(
        SubrowPattern.of(CellPattern.of(A.attr(fill)), CellPattern.of(A.val())),
        SubrowPattern.of(CellPattern.of(A.aux())))))
    e = explain(pattern, TableSyntax.from_rows([["k", "v", "w"]]))
    lines = terminal_text(e).splitlines()
    assert any(re.fullmatch(r"│ +0:0 │A k *│V v *│┃ X w *│", line) for line in lines)
    # Long action lines wrap at the console's width.
    assert ('#0 FILL \',\' @ "k"(0,0) ← nothing  ✗ Υ_tbl^val and Υ_tbl^attr require a '
            'value-associated anchor, got: Attribute') in terminal_text(e, 200).splitlines()
    assert any(line.startswith("interpretation failed: Υ_tbl^val") for line in lines)


def test_terminal_for_a_table_that_did_not_match():
    out = terminal_text(explain(header_pattern(), TableSyntax.from_rows([["Name"]])))
    assert out.startswith("Did not match: 1x1 table; the pattern did not match: either")
    assert re.search(r"\n│ +0:0 │Name *│\n", out)
    assert "Actions" not in out and "Records" not in out


# ---- HTML ----

class PageReader(HTMLParser):
    """Collects, per grid cell, its text, its items and the actions anchored
    on it and provided from it; and every attribute that loads something."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.cells = {}
        self.loads = []
        self.tags = []
        self._cell = None
        self._stack = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append(tag)
        self.loads += [(tag, k, v) for k, v in attrs.items() if k in ("src", "href", "srcset")]
        classes = (attrs.get("class") or "").split()
        if tag == "td" and "data-row" in attrs:
            self._cell = {"text": "", "items": [], "anchored": [], "providing": []}
            self.cells[(int(attrs["data-row"]), int(attrs["data-col"]))] = self._cell
        frame = (tag, classes, attrs)
        self._stack.append(frame)
        if self._cell is not None and tag == "li":
            owner = next(c for t, c, _ in reversed(self._stack[:-1]) if t == "ul")
            if "items" in owner:
                self._cell["items"].append([int(attrs["data-item"]), attrs["data-type"], ""])
            else:
                self._cell[owner[0]].append(int(attrs["data-action"]))

    def handle_endtag(self, tag):
        while self._stack and self._stack.pop()[0] != tag:
            pass
        if tag == "td":
            self._cell = None

    def handle_data(self, data):
        if self._cell is None:
            return
        classes = [c for _, cs, _ in self._stack for c in cs]
        if "text" in classes and "tip" not in classes:
            self._cell["text"] += data
        elif "item-text" in classes:
            self._cell["items"][-1][2] += data


def read_page(page):
    reader = PageReader()
    reader.feed(page)
    reader.close()
    return reader


def test_html_shows_every_cell_with_its_items_and_actions():
    table = people()
    table.cell(0, 0).text = 'Name <b>&"x"</b>'
    e = explain(header_pattern(weight_with_unit()), table)
    page = render_html(e, title="<t>")
    reader = read_page(page)
    assert sorted(reader.cells) == [(r, c) for r in range(3) for c in range(2)]
    for (row, col), cell in reader.cells.items():
        assert cell["text"] == table.cell(row, col).text
        assert cell["items"] == [[i.id, i.type, i.text] for i in e.items_at(row, col)]
        assert cell["anchored"] == [a.number for a in e.actions_anchored_at(row, col)]
        assert cell["providing"] == [a.number for a in e.actions_providing_from(row, col)]
    assert reader.cells[(1, 1)]["anchored"] == [2, 3]
    assert reader.cells[(0, 0)]["providing"] == [0, 4]
    assert 'Name &lt;b&gt;&amp;&quot;x&quot;&lt;/b&gt;' in page and "<b>&" not in page
    assert "<title>&lt;t&gt;</title>" in page


def test_html_is_self_contained():
    e = explain(header_pattern(), TableSyntax.from_rows([["https://x.test/a.png"], ["v"]]))
    reader = read_page(render_html(e))
    assert reader.loads == []
    assert not {"script", "link", "img", "iframe", "object", "embed"} & set(reader.tags)
    assert "url(" not in render_html(e) and "@import" not in render_html(e)


def test_html_of_a_table_that_did_not_match():
    e = explain(header_pattern(weight_with_unit()),
                TableSyntax.from_rows([["Name", "Weight"], ["Ann", "61kg"]]))
    page = render_html(e)
    reader = read_page(page)
    assert reader.cells[(1, 1)] == {"text": "61kg", "items": [], "anchored": [], "providing": []}
    assert "Did not match: the structure matched" in page


# ---- the command ----

@pytest.fixture
def files(tmp_path):
    pattern = tmp_path / "people.opn"
    pattern.write_text(AtpToOpnSerializer.serialize(header_pattern(weight_with_unit())),
                       encoding="utf-8")
    good = tmp_path / "good.csv"
    good.write_text("Name,Weight\nAnn,61 kg\n", encoding="utf-8")
    bad = tmp_path / "bad.csv"
    bad.write_text("Name,Weight\nAnn,61kg\n", encoding="utf-8")
    return tmp_path, pattern, good, bad


def run(*args):
    return CliRunner().invoke(main, ["explain", *map(str, args)])


def test_command_exit_status_follows_the_match(files):
    tmp, pattern, good, bad = files
    ok = run(pattern, good)
    assert ok.exit_code == 0, ok.output
    assert ok.output.startswith("Matched: 2x2 table, 5 items, 4 actions")
    assert '#1 REC @ "Ann"(1,0) ← "61"(1,1) "kg"(1,1)' in ok.output
    failed = run(pattern, bad)
    assert failed.exit_code == 1
    assert failed.output.startswith("Did not match: 2x2 table; the structure matched")
    assert "61kg" in failed.output


def test_command_writes_the_html_report(files):
    tmp, pattern, good, _ = files
    report = tmp / "report.html"
    result = run(pattern, good, "--html", report)
    assert result.exit_code == 0, result.output
    cells = read_page(report.read_text(encoding="utf-8")).cells
    assert cells[(1, 1)]["items"] == [[3, "VALUE", "61"], [4, "VALUE", "kg"]]


def test_command_runs_as_a_program(files):
    import subprocess
    import sys

    tmp, pattern, _, bad = files
    done = subprocess.run([sys.executable, "-m", "pyvorlan", "explain", str(pattern), str(bad)],
                          capture_output=True, text=True, encoding="utf-8", timeout=120)
    assert done.returncode == 1, done.stderr
    assert done.stdout.startswith("Did not match: 2x2 table;")


@pytest.mark.parametrize("make_args, message", [
    (lambda tmp, p, t: (tmp / "none.opn", t), "none.opn"),
    (lambda tmp, p, t: (p, tmp / "none.csv"), "none.csv"),
    (lambda tmp, p, t: (p, t, "--bind", "no_such_module_x:b"), "--bind no_such_module_x:b"),
    (lambda tmp, p, t: (p, t, "--html", tmp), "--html"),
])
def test_command_bad_arguments_exit_2(files, make_args, message):
    tmp, pattern, good, _ = files
    result = run(*make_args(tmp, pattern, good))
    assert result.exit_code == 2
    assert message in result.output and "Traceback" not in result.output
