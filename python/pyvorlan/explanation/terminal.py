"""The explanation in a terminal: the table as a grid whose cell texts are
coloured by the type of the items derived from them, subtables as bands
divided by rules, subrow starts marked; then a legend, the actions with
their anchors and provided items, the diagnostics and the records."""

from __future__ import annotations

from rich import box
from rich.console import Console, Group, RenderableType
from rich.table import Table
from rich.text import Text

from .model import ActionView, Explanation

TYPE_STYLES = {"VALUE": "green", "ATTRIBUTE": "bold cyan", "AUXILIARY": "magenta"}
TYPE_LETTERS = {"VALUE": "V", "ATTRIBUTE": "A", "AUXILIARY": "X"}
NO_ITEM_STYLE = "dim"
# Alternate subtables get a background band; the rules between them show
# the bands without colour too.
BAND_STYLES = ("", "on grey15")
SUBROW_MARK = "┃"
ERROR_STYLE = "bold red"
# Records shown below the actions; the rest are counted.
MAX_RECORDS = 20
# The narrowest a grid column may get before the grid is cut into blocks.
MIN_CELL_WIDTH = 10
_COLUMN_COST = 3
# Item texts in action lines are cut to this many characters.
MAX_ITEM_TEXT = 24


def render_terminal(explanation: Explanation, console: Console | None = None, *,
                    cell_width: int = 18) -> None:
    """Prints the explanation; long cell texts are cut to `cell_width`
    characters with an ellipsis (narrower when the console needs it)."""
    console = console or Console()
    letters = console.no_color or console.color_system is None
    console.print(_headline(explanation))
    for block in grids(explanation, console.width, cell_width=cell_width, type_letters=letters):
        console.print(block)
    console.print(legend(letters))
    if explanation.matched:
        console.print(actions(explanation))
        console.print(diagnostics(explanation))
        console.print(records(explanation))


def _headline(explanation: Explanation) -> Text:
    size = f"{explanation.num_rows}x{explanation.num_cols} table"
    if explanation.matched:
        return Text.assemble(("Matched", "bold green"),
                             f": {size}, {len(explanation.items)} items, "
                             f"{len(explanation.actions)} actions")
    return Text.assemble(("Did not match", ERROR_STYLE), f": {size}; {explanation.reason}")


def _visible(text: str) -> str:
    # A grid line holds one line of text: line breaks and tabs are shown.
    return text.replace("\r\n", "↵").replace("\n", "↵").replace("\r", "↵").replace("\t", "→")


def cell_text(explanation: Explanation, row: int, col: int, *, type_letters: bool) -> Text:
    """The cell's raw text, each item's segment in its type's colour (text
    outside every item dimmed); with `type_letters` the item types follow
    as letters (V, A, X) ahead of the text, for a terminal without colour
    (ahead, so that cutting a long text keeps them)."""
    items = explanation.items_at(row, col)
    text = Text()
    if type_letters and items:
        text.append("".join(TYPE_LETTERS[item.type] for item in items) + " ", style="dim")
    for run, kind in explanation.segments(row, col):
        text.append(_visible(run), style=NO_ITEM_STYLE if kind is None else TYPE_STYLES[kind])
    return text


def grid(explanation: Explanation, *, cell_width: int = 18, type_letters: bool = False,
         columns: range | None = None) -> Table:
    """The table as a grid: a column per table column (of `columns`, all by
    default), one line per row, the subtable and row number on the left."""
    columns = columns if columns is not None else range(explanation.num_cols)
    labels = [_row_label(explanation, row) for row in range(explanation.num_rows)]
    table = Table(box=box.SQUARE, show_lines=False, pad_edge=False, collapse_padding=True)
    table.add_column("st:row", justify="right", no_wrap=True, style="dim",
                     min_width=max(len("st:row"), *map(len, labels)))
    for col in columns:
        table.add_column(str(col), no_wrap=True, overflow="ellipsis", max_width=cell_width)
    for row in range(explanation.num_rows):
        subtable = explanation.subtable_of(row)
        cells: list[RenderableType] = [labels[row]]
        for col in columns:
            text = cell_text(explanation, row, col, type_letters=type_letters)
            subrow = explanation.subrow_of(row, col)
            if col > 0 and subrow is not None and subrow != explanation.subrow_of(row, col - 1):
                text = Text.assemble((SUBROW_MARK + " ", "bold yellow"), text)
            cells.append(text)
        last_of_band = subtable is not None and explanation.subtables[subtable][1] == row
        band = BAND_STYLES[(subtable or 0) % len(BAND_STYLES)]
        table.add_row(*cells, style=band or None,
                      end_section=last_of_band and row + 1 < explanation.num_rows)
    return table


def _row_label(explanation: Explanation, row: int) -> str:
    subtable = explanation.subtable_of(row)
    return f"{'-' if subtable is None else subtable}:{row}"


def grids(explanation: Explanation, width: int, *, cell_width: int = 18,
          type_letters: bool = False) -> list[Table]:
    """The grid cut into blocks of columns that fit `width` characters
    with at least MIN_CELL_WIDTH per column, so that a wide table stays
    readable in a narrow terminal."""
    label = max(len("st:row"), *(len(_row_label(explanation, r))
                                 for r in range(explanation.num_rows)))
    # Every column costs its padding and a rule besides its text.
    room = width - (label + _COLUMN_COST) - 1
    per_block = max(1, room // (MIN_CELL_WIDTH + _COLUMN_COST))
    blocks = []
    for start in range(0, explanation.num_cols, per_block):
        columns = range(start, min(start + per_block, explanation.num_cols))
        fitting = max(MIN_CELL_WIDTH, room // len(columns) - _COLUMN_COST)
        blocks.append(grid(explanation, cell_width=min(cell_width, fitting),
                           type_letters=type_letters, columns=columns))
    return blocks


def legend(type_letters: bool) -> Text:
    text = Text()
    for name, style in TYPE_STYLES.items():
        label = f"{TYPE_LETTERS[name]} {name}" if type_letters else name
        text.append(label, style=style)
        text.append("  ")
    # Text of no item is drawn dim, or without a letter in front.
    text.append("unmarked: no item" if type_letters else "no item", style=NO_ITEM_STYLE)
    text.append(f"  {SUBROW_MARK} subrow  st: subtable")
    return text


def _short(text: str, limit: int = MAX_ITEM_TEXT) -> str:
    text = _visible(text)
    return text if len(text) <= limit else text[:limit - 1] + "…"


def _item_ref(explanation: Explanation, item_id: int) -> str:
    item = explanation.items[item_id]
    return f'"{_short(item.text)}"({item.row},{item.col})'


def action_line(explanation: Explanation, action: ActionView) -> Text:
    """`#n OP param @ "anchor"(r,c) ← provided items`, provider errors last."""
    line = Text(f"#{action.number} ", style="dim")
    line.append(action.operation, style="bold")
    parameter = action.parameter()
    if parameter:
        line.append(" " + parameter)
    if action.inherited:
        line.append(" (inherited)", style="dim")
    anchor = explanation.items[action.anchor]
    line.append(" @ ")
    line.append(_item_ref(explanation, action.anchor), style=TYPE_STYLES[anchor.type])
    line.append(" ←")
    supplied = False
    for provider in action.providers:
        if provider.error is not None:
            continue
        for number in provider.items:
            supplied = True
            line.append(" ")
            if provider.source == "cell":
                item = explanation.items[number]
                line.append(_item_ref(explanation, number), style=TYPE_STYLES[item.type])
            else:
                context = explanation.context_items[number]
                value = "" if context.const_value is None else f"={context.const_value!r}"
                line.append(f'ctx "{_short(context.text)}"{value}',
                            style=TYPE_STYLES[context.type])
    if not supplied:
        line.append(" nothing", style="dim")
    for error in action.errors:
        line.append(f"  ✗ {error}", style=ERROR_STYLE)
    return line


def actions(explanation: Explanation) -> RenderableType:
    title = Text(f"Actions ({len(explanation.actions)}, in derivation order)", style="bold")
    return Group(title, *(action_line(explanation, a) for a in explanation.actions))


def diagnostics(explanation: Explanation) -> RenderableType:
    lines: list[RenderableType] = [Text("Diagnostics", style="bold")]
    if explanation.interpretation_error is not None:
        lines.append(Text(f"interpretation failed: {explanation.interpretation_error}",
                          style=ERROR_STYLE))
    lines += [Text(d.text, style="yellow") for d in explanation.diagnostics]
    if len(lines) == 1:
        lines.append(Text("none", style="dim"))
    return Group(*lines)


def records(explanation: Explanation) -> RenderableType:
    recordset = explanation.recordset
    if recordset is None:
        return Text("No records", style="dim")
    attributes = recordset.schema.attributes
    title = Text(f"Records ({len(recordset)})", style="bold")
    table = Table(box=box.SIMPLE_HEAD)
    for name in attributes:
        table.add_column(_visible(name), no_wrap=True, overflow="ellipsis", max_width=24)
    for record in list(recordset)[:MAX_RECORDS]:
        table.add_row(*(Text("—", style="dim") if v is None else Text(_visible(v))
                        for v in (record[i] for i in range(len(attributes)))))
    if len(recordset) > MAX_RECORDS:
        return Group(title, table,
                     Text(f"… {len(recordset) - MAX_RECORDS} more records", style="dim"))
    return Group(title, table)
