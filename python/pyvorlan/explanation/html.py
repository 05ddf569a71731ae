"""The explanation as one self-contained HTML page: inline CSS, no script,
nothing fetched from anywhere. Every cell is a `<td>` with `data-row` and
`data-col`; hovering it (or focusing it) shows its items, the actions
anchored on them and the actions they were provided to. Every text from the
table or the pattern is escaped."""

from __future__ import annotations

from html import escape

from .model import ActionView, Explanation

CSS = """
body { font-family: system-ui, sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.3em; }
.outcome.matched { color: #176117; }
.outcome.unmatched { color: #a31515; }
table.grid { border-collapse: collapse; }
table.grid th { color: #777; font-weight: normal; padding: 2px 6px; }
table.grid td { border: 1px solid #bbb; padding: 3px 6px; position: relative;
  max-width: 16em; white-space: nowrap; overflow: visible; vertical-align: top; }
table.grid td .text { display: inline-block; max-width: 16em; overflow: hidden;
  text-overflow: ellipsis; white-space: pre; vertical-align: bottom; }
tr.band-1 td, tr.band-1 th { background: #f1f4f8; }
tr.subtable-start td { border-top: 3px solid #556; }
td.subrow-start { border-left: 3px solid #c90; }
td.outside-subrows { color: #aaa; font-style: italic; }
.VALUE { color: #176117; background: #e6f4e6; }
.ATTRIBUTE { color: #0b5c8c; background: #e3f0f8; font-weight: bold; }
.AUXILIARY { color: #8a2f8a; background: #f6e8f6; }
.none { color: #999; }
td .tip { display: none; position: absolute; z-index: 10; left: 0; top: 100%;
  min-width: 22em; max-width: 40em; white-space: normal; background: #fffef5;
  border: 1px solid #998; box-shadow: 2px 2px 6px rgba(0,0,0,.25); padding: 6px 8px;
  font-size: .9em; color: #222; }
td:hover .tip, td:focus .tip, td:focus-within .tip { display: block; }
.tip h2 { font-size: 1em; margin: .3em 0 .1em; }
.tip ul { margin: 0; padding-left: 1.2em; }
.error { color: #a31515; }
.legend span { margin-right: 1.2em; padding: 0 4px; }
ol.actions li, ul.diagnostics li { font-family: ui-monospace, monospace; font-size: .9em; }
table.records { border-collapse: collapse; margin-top: .5em; }
table.records th, table.records td { border: 1px solid #ccc; padding: 2px 6px; }
.missing { color: #aaa; }
"""


def _item_ref(explanation: Explanation, item_id: int) -> str:
    item = explanation.items[item_id]
    return (f'<span class="{item.type}">&quot;{escape(item.text)}&quot;</span>'
            f'({item.row},{item.col})')


def action_html(explanation: Explanation, action: ActionView) -> str:
    """One action: number, operation, parameter, anchor, provided items, errors."""
    parts = [f"#{action.number} <b>{action.operation}</b>"]
    if action.parameter():
        parts.append(escape(action.parameter()))
    if action.inherited:
        parts.append("(inherited)")
    parts.append("@ " + _item_ref(explanation, action.anchor) + " ←")
    supplied = []
    for provider in action.providers:
        for number in provider.items:
            if provider.source == "cell":
                supplied.append(_item_ref(explanation, number))
            else:
                context = explanation.context_items[number]
                value = "" if context.const_value is None else "=" + escape(
                    repr(context.const_value))
                supplied.append(f'<span class="{context.type}">ctx &quot;'
                                f'{escape(context.text)}&quot;{value}</span>')
    parts.append(", ".join(supplied) if supplied else '<span class="none">nothing</span>')
    parts += [f'<span class="error">✗ {escape(error)}</span>' for error in action.errors]
    return " ".join(parts)


def _cell(explanation: Explanation, row: int, col: int) -> str:
    items = explanation.items_at(row, col)
    text = "".join(
        f'<span class="{kind or "none"}">{escape(run)}</span>'
        for run, kind in explanation.segments(row, col))
    classes = [items[0].type if items else "none"]
    subrow = explanation.subrow_of(row, col)
    if subrow is None:
        classes.append("outside-subrows")
    elif col > 0 and subrow != explanation.subrow_of(row, col - 1):
        classes.append("subrow-start")
    tip = [f'<div class="tip"><div>Cell ({row}, {col})'
           f'{"" if subrow is None else f", subrow {subrow}"}</div>']
    if items:
        tip.append('<h2>Items</h2><ul class="items">')
        for item in items:
            tags = f' tags {escape(" ".join(item.tags))}' if item.tags else ""
            tip.append(f'<li class="item" data-item="{item.id}" data-type="{item.type}">'
                       f'<span class="{item.type}">{item.type}</span> '
                       f'&quot;<span class="item-text">{escape(item.text)}</span>&quot; '
                       f'index {item.index}, bytes {item.span[0]}–{item.span[1]}{tags}</li>')
        tip.append("</ul>")
    else:
        tip.append('<div class="none">no items</div>')
    for kind, title, chosen in (
            ("anchored", "Actions anchored here", explanation.actions_anchored_at(row, col)),
            ("providing", "Provided to", explanation.actions_providing_from(row, col))):
        if chosen:
            tip.append(f'<h2>{title}</h2><ul class="{kind}">')
            tip += [f'<li data-action="{a.number}">{action_html(explanation, a)}</li>'
                    for a in chosen]
            tip.append("</ul>")
    tip.append("</div>")
    return (f'<td data-row="{row}" data-col="{col}" class="{" ".join(classes)}" tabindex="0">'
            f'<span class="text">{text}</span>{"".join(tip)}</td>')


def _grid(explanation: Explanation) -> str:
    out = ['<table class="grid"><thead><tr><th>st:row</th>']
    out += [f"<th>{col}</th>" for col in range(explanation.num_cols)]
    out.append("</tr></thead><tbody>")
    for row in range(explanation.num_rows):
        subtable = explanation.subtable_of(row)
        classes = [f"band-{(subtable or 0) % 2}"]
        if subtable is not None and explanation.subtables[subtable][0] == row and row > 0:
            classes.append("subtable-start")
        label = "-" if subtable is None else str(subtable)
        out.append(f'<tr class="{" ".join(classes)}" data-subtable="{label}">'
                   f"<th>{label}:{row}</th>")
        out += [_cell(explanation, row, col) for col in range(explanation.num_cols)]
        out.append("</tr>")
    out.append("</tbody></table>")
    return "".join(out)


def _records(explanation: Explanation) -> str:
    recordset = explanation.recordset
    if recordset is None:
        return '<p class="none">No records.</p>'
    attributes = recordset.schema.attributes
    out = [f"<h2>Records ({len(recordset)})</h2><table class=\"records\"><tr>"]
    out += [f"<th>{escape(name)}</th>" for name in attributes]
    out.append("</tr>")
    for record in recordset:
        out.append("<tr>")
        for i in range(len(attributes)):
            value = record[i]
            out.append('<td class="missing">—</td>' if value is None
                       else f"<td>{escape(value)}</td>")
        out.append("</tr>")
    out.append("</table>")
    return "".join(out)


def render_html(explanation: Explanation, title: str = "pyvorlan explain") -> str:
    """The whole page as one string."""
    if explanation.matched:
        outcome = (f'<p class="outcome matched">Matched: {len(explanation.items)} items, '
                   f"{len(explanation.actions)} actions.</p>")
    else:
        outcome = (f'<p class="outcome unmatched">Did not match: '
                   f"{escape(explanation.reason or '')}.</p>")
    legend = ('<p class="legend">' + "".join(
        f'<span class="{kind}">{kind}</span>' for kind in ("VALUE", "ATTRIBUTE", "AUXILIARY"))
        + '<span class="none">no item</span> a thick left border starts a subrow, a thick '
          "top border a subtable; hover a cell for its items and actions.</p>")
    body = [f"<h1>{escape(title)}</h1>", outcome, legend, _grid(explanation)]
    if explanation.matched:
        body.append(f"<h2>Actions ({len(explanation.actions)}, in derivation order)</h2>"
                    '<ol class="actions" start="0">')
        body += [f'<li data-action="{a.number}">{action_html(explanation, a)}</li>'
                 for a in explanation.actions]
        body.append('</ol><h2>Diagnostics</h2><ul class="diagnostics">')
        if explanation.interpretation_error is not None:
            body.append(f'<li class="error">interpretation failed: '
                        f"{escape(explanation.interpretation_error)}</li>")
        body += [f"<li>{escape(d.text)}</li>" for d in explanation.diagnostics]
        body.append("</ul>")
        body.append(_records(explanation))
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            f"<title>{escape(title)}</title><style>{CSS}</style></head>\n<body>"
            + "\n".join(body) + "</body></html>\n")
