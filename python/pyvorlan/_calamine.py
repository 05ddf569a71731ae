"""Reading .xls, .ods and .xlsb worksheets into tables through
python-calamine, which gives cell values but no formats or styles."""

from __future__ import annotations

import os
from typing import Any

from ._core import TableSyntax
from ._number_format import general_text


def open_book(path: str | os.PathLike[str]) -> Any:
    from python_calamine import CalamineWorkbook

    return CalamineWorkbook.from_path(os.fspath(path))


def worksheet_names(book: Any) -> list[str]:
    """The workbook's worksheets in order (chart and macro sheets hold no cells)."""
    from python_calamine import SheetTypeEnum

    return [meta.name for meta in book.sheets_metadata if meta.typ == SheetTypeEnum.WorkSheet]


def sheet_table(book: Any, name: str) -> TableSyntax:
    """The sheet's values as a table anchored at A1, each shown by
    `general_text`: numbers without a trailing ".0" when integral, dates in
    ISO form, booleans as TRUE/FALSE."""
    values = book.get_sheet_by_name(name).to_python(skip_empty_area=False)
    rows = [[value if value.__class__ is str else general_text(value) for value in row]
            for row in values]
    return TableSyntax.from_rows(rows if rows and any(rows) else [[""]])
