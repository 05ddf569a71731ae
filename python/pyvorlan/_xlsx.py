"""Reading .xlsx/.xlsm worksheets into tables.

openpyxl reads the workbook's parts (sheet list, styles, theme); the cells
and merged ranges of a sheet are read here in one streaming pass over the
sheet's XML, because openpyxl's own cell objects cost more than the rest of
the reading together and its read-only mode does not report merged ranges."""

from __future__ import annotations

import gc
import re
import warnings
from typing import IO, Any
from xml.etree.ElementTree import iterparse

from openpyxl.reader.excel import ExcelReader  # type: ignore[import-untyped, unused-ignore]
from openpyxl.styles.stylesheet import apply_stylesheet  # type: ignore[import-untyped, unused-ignore]
from openpyxl.utils.cell import column_index_from_string, range_boundaries  # type: ignore[import-untyped, unused-ignore]
from openpyxl.utils.datetime import from_ISO8601  # type: ignore[import-untyped, unused-ignore]
from openpyxl.xml.constants import SHARED_STRINGS, SHEET_MAIN_NS  # type: ignore[import-untyped, unused-ignore]

from ._core import TableSyntax, _merge_cells
from ._xlsx_styles import CellFormat, StyleBook

_ROW = f"{{{SHEET_MAIN_NS}}}row"
_CELL = f"{{{SHEET_MAIN_NS}}}c"
_VALUE = f"{{{SHEET_MAIN_NS}}}v"
_INLINE = f"{{{SHEET_MAIN_NS}}}is"
_TEXT = f"{{{SHEET_MAIN_NS}}}t"
_RUN = f"{{{SHEET_MAIN_NS}}}r"
_STRING_ITEM = f"{{{SHEET_MAIN_NS}}}si"
_MERGE = f"{{{SHEET_MAIN_NS}}}mergeCell"
_DIGITS = "0123456789"
# Characters XML cannot carry are stored as _xHHHH_; a literal "_x" that
# looks like one is stored with its underscore escaped as _x005F_.
_ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def _unescape(text: str) -> str:
    return _ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text) if "_x" in text else text


def _rich_text(element: Any) -> str:
    """The text of a shared or inline string: its plain part and its runs,
    without the phonetic guides (rPh) that sit beside East Asian text."""
    parts = []
    for child in element:
        if child.tag == _TEXT:
            parts.append(child.text or "")
        elif child.tag == _RUN:
            parts.append(child.findtext(_TEXT) or "")
    return _unescape("".join(parts))


class XlsxBook:
    """An open workbook: its worksheet names and a way to read each."""

    def __init__(self, file: IO[bytes]) -> None:
        with warnings.catch_warnings():
            # openpyxl warns about parts it drops (extensions, defaults); the
            # reader keeps only cells, so they are no news to the caller.
            warnings.simplefilter("ignore")
            reader = ExcelReader(file, read_only=True, data_only=True, keep_links=False)
            reader.read_manifest()
            reader.read_workbook()
            reader.read_theme()
            apply_stylesheet(reader.archive, reader.wb)
        self._archive = reader.archive
        self._styles = StyleBook(reader.wb, reader.wb.epoch)
        strings = reader.package.find(SHARED_STRINGS)
        self._strings_path = strings.PartName[1:] if strings is not None else None
        self._strings: list[str] | None = None
        present = set(reader.valid_files)
        self.sheets: dict[str, str] = {
            sheet.name: rel.target
            for sheet, rel in reader.parser.find_sheets()
            if rel.Type.endswith("/worksheet") and rel.target in present
        }

    def close(self) -> None:
        self._archive.close()

    def _shared_strings(self) -> list[str]:
        if self._strings is None:
            strings: list[str] = []
            if self._strings_path is not None:
                with self._archive.open(self._strings_path) as source:
                    for _, element in iterparse(source):
                        if element.tag == _STRING_ITEM:
                            strings.append(_rich_text(element))
                            element.clear()
            self._strings = strings
        return self._strings

    def table(self, name: str) -> TableSyntax:
        """The worksheet `name` as a table (see `readers.read_xlsx`)."""
        collecting = gc.isenabled()
        # The pass makes a few objects per cell and frees none of them until
        # the end; collections during it would only rescan them.
        gc.disable()
        try:
            with self._archive.open(self.sheets[name]) as source:
                sheet = _SheetReader(self._shared_strings(), self._styles)
                sheet.read(source)
            return sheet.table()
        finally:
            if collecting:
                gc.enable()


class _SheetReader:
    """One pass over a worksheet's XML, gathering cell texts by row, the
    cells whose style differs from the model's defaults, and merged ranges."""

    def __init__(self, strings: list[str], styles: StyleBook) -> None:
        self._strings = strings
        self._styles = styles
        self._rows: dict[int, list[str]] = {}
        self._styled: list[tuple[int, int, tuple[tuple[str, Any], ...]]] = []
        self._merges: list[tuple[int, int, int, int]] = []
        # One past the last row and column with something a user sees.
        self.rows = self.cols = 0

    def read(self, source: IO[bytes]) -> None:
        row_number = 0
        for _, element in iterparse(source):
            tag = element.tag
            if tag == _ROW:
                number = element.get("r")
                row_number = int(number) if number else row_number + 1
                self._read_row(row_number, element)
                element.clear()
            elif tag == _MERGE:
                self._add_merge(element.get("ref", ""))

    def _read_row(self, row_number: int, row: Any) -> None:
        if row_number < 1:
            raise ValueError(f"row number {row_number}")
        columns = _COLUMNS
        styles = self._styles
        strings = self._strings
        texts: list[str] = []
        col = 0
        last_seen = 0
        for cell in row:
            if cell.tag != _CELL:
                continue
            ref = cell.get("r")
            if ref:
                letters = ref.rstrip(_DIGITS)
                col = columns.get(letters) or _column(letters)
            else:
                col += 1
            fmt: CellFormat = styles.get(cell.get("s"))
            kind = cell.get("t")
            ops = fmt.ops
            if kind is None or kind == "n":
                raw = cell.findtext(_VALUE)
                if raw:
                    number = float(raw) if "." in raw or "e" in raw or "E" in raw else int(raw)
                    text = fmt.render(number)
                    ops = fmt.number_ops
                else:
                    text = ""
            elif kind == "s":
                raw = cell.findtext(_VALUE)
                text = strings[int(raw)] if raw else ""
            elif kind == "inlineStr":
                inline = cell.find(_INLINE)
                text = _rich_text(inline) if inline is not None else ""
            elif kind == "b":
                raw = cell.findtext(_VALUE)
                text = fmt.render(raw.strip() in ("1", "true")) if raw else ""
                ops = fmt.logical_ops
            elif kind == "e":
                text = cell.findtext(_VALUE) or ""
                ops = fmt.logical_ops
            elif kind == "d":
                raw = cell.findtext(_VALUE)
                text = fmt.render(from_ISO8601(raw)) if raw else ""
                ops = fmt.number_ops
            else:  # "str": the cached text of a formula
                text = _unescape(cell.findtext(_VALUE) or "")
            n = len(texts)
            if col > n:
                if col > n + 1:
                    texts.extend([""] * (col - 1 - n))
                texts.append(text)
            else:
                texts[col - 1] = text
            if text or fmt.visible:
                last_seen = col if col > last_seen else last_seen
            if ops:
                self._styled.append((row_number - 1, col - 1, ops))
        if texts:
            self._rows[row_number] = texts
        if last_seen:
            self.rows = max(self.rows, row_number)
            self.cols = max(self.cols, last_seen)

    def _add_merge(self, ref: str) -> None:
        left, top, right, bottom = range_boundaries(ref)
        if None in (left, top, right, bottom):
            raise ValueError(f"merged range {ref!r}")
        self._merges.append((top - 1, left - 1, bottom - 1, right - 1))
        self.rows = max(self.rows, bottom)
        self.cols = max(self.cols, right)

    def table(self) -> TableSyntax:
        num_rows, num_cols = self.rows, self.cols
        if num_rows == 0:
            # An empty sheet still reads as a table: one empty cell.
            return TableSyntax.from_rows([[""]])
        rows = [self._rows.get(number, _NO_TEXTS)[:num_cols] for number in range(1, num_rows + 1)]
        table = TableSyntax.from_rows(rows, num_cols=num_cols)
        for row, col, ops in self._styled:
            if row < num_rows and col < num_cols:
                cell = table.cell(row, col)
                for name, value in ops:
                    setattr(cell, name, value)
        for box in self._merges:
            try:
                _merge_cells(table, *box)
            except RuntimeError:
                # Overlapping merged ranges: spreadsheet programs repair such
                # a file by dropping the later range, and so does the reader.
                pass
        return table


_NO_TEXTS: list[str] = []
# Column letters seen so far and their 1-based numbers.
_COLUMNS: dict[str, int] = {}


def _column(letters: str) -> int:
    number: int = column_index_from_string(letters)
    if len(_COLUMNS) < 20_000:
        _COLUMNS[letters] = number
    return number
