"""Reading the files users have into tables: one entry point, `read_table`,
that picks the reader by the file's extension, and the spreadsheet readers
behind it.

Every failure to read a file that is not an `OSError` (a missing or
unreadable file keeps its own `OSError`, which names the file) arrives as a
`TableReadError` whose message starts with the path."""

from __future__ import annotations

import os
import zipfile
import zlib
from pathlib import Path
from typing import IO, TYPE_CHECKING, Callable, TypeVar
from xml.etree.ElementTree import ParseError

from ._core import TableSyntax

if TYPE_CHECKING:
    from ._xlsx import XlsxBook

# The file suffixes read_table reads, lower case.
SUPPORTED_SUFFIXES = (".csv", ".xlsx", ".xlsm", ".xls", ".ods", ".xlsb")
_OPENPYXL_SUFFIXES = (".xlsx", ".xlsm")
_CALAMINE_SUFFIXES = (".xls", ".ods", ".xlsb")

# Encrypted Office files are not zip archives but OLE compound files
# holding the encrypted package.
_OLE_SIGNATURE = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
_ENCRYPTED_PACKAGE = "EncryptedPackage".encode("utf-16-le")

T = TypeVar("T")


class TableReadError(ValueError):
    """A file that could not be read as a table. The message starts with the
    path and names the sheet where one is involved; `path` and `sheet` (or
    None) carry them for programs."""

    def __init__(self, message: str, path: str, sheet: str | None = None) -> None:
        super().__init__(message)
        self.path = path
        self.sheet = sheet


def read_table(path: str | os.PathLike[str], sheet: str | None = None) -> TableSyntax:
    """Reads the table in `path`, choosing the reader by its extension (in
    any letter case): `.csv` through `TableSyntax.from_csv`; `.xlsx` and
    `.xlsm` through `read_xlsx`; `.xls`, `.ods` and `.xlsb` through
    python-calamine, which gives values only (no styles, no merged ranges).
    `sheet` names a workbook's sheet; None means its first worksheet. A CSV
    file has no sheets, so naming one is an error."""
    name = os.fspath(path)
    _check_sheet_argument(sheet)
    suffix = Path(name).suffix.lower()
    if suffix == ".csv":
        if sheet is not None:
            raise TableReadError(f"{name}: a CSV file has no sheets, but sheet {sheet!r} was asked for",
                                 name, sheet)
        return _read_csv(name)
    if suffix in _OPENPYXL_SUFFIXES:
        return read_xlsx(name, sheet)
    if suffix in _CALAMINE_SUFFIXES:
        return _read_calamine(name, suffix, sheet)
    what = f"{suffix!r} files" if suffix else "files without a suffix"
    raise TableReadError(f"{name}: cannot read {what}; readable suffixes: {', '.join(SUPPORTED_SUFFIXES)}",
                         name)


def read_xlsx(path: str | os.PathLike[str], sheet: str | None = None) -> TableSyntax:
    """Reads one worksheet of an .xlsx or .xlsm workbook (the first one when
    `sheet` is None) into a table whose cell (0, 0) is the sheet's A1.

    Texts are what a user sees: numbers and dates in the display form their
    number format gives (the locale's short date, built-in format 14, as
    yyyy-mm-dd; formats the reader does not render, such as scientific and
    fractions, as General shows the value), integral numbers without ".0",
    booleans as TRUE/FALSE, formulas as the value cached at the last save,
    empty cells "". The table reaches the last row and column holding a
    value, a border, a fill or a merged range.

    Styles: bold, italic, underline, strikeout; the font family from the
    font name (well-known names and names with "mono"/"sans" in them;
    others keep the model's default SERIF); the font colour as `fg_color`
    and a solid fill's colour as `bg_color`, with indexed and theme colours
    (and their tints) resolved to RGB (gradient and pattern fills are not
    read); a border of any line style on a side makes that side's border
    true. Horizontal alignment: left and fill read LEFT, center and
    centerContinuous CENTER, right RIGHT, justify and distributed JUSTIFY,
    and general (also an absent alignment) as Excel draws it: numbers and
    dates RIGHT, booleans and error values CENTER, text LEFT. Vertical
    alignment: top, center, bottom as named, justify and distributed
    JUSTIFY, and an absent one BOTTOM, where Excel draws it. Rotation in
    degrees counterclockwise: 0 to 90 as stored, 91 to 180 as 90 minus the
    value (downwards), and 255, stacked letters, as -90. The cell's
    indentation level is not read: the table model derives `text_indent`
    from the text's leading spaces, and the reader does not change texts.
    Merged ranges read `merged` with the range as `bbox` on every covered
    cell; covered cells keep their own (normally empty) text. Styles come
    from the cells the file stores; cells it leaves out read the model's
    defaults."""
    name = os.fspath(path)
    _check_sheet_argument(sheet)
    return _with_xlsx(name, lambda book: _xlsx_sheet(name, book, sheet))


def read_xlsx_sheets(path: str | os.PathLike[str]) -> dict[str, TableSyntax]:
    """Reads every worksheet of an .xlsx or .xlsm workbook, as `read_xlsx`
    does, into a dict from sheet name to table in workbook order (chart
    sheets hold no cells and are left out)."""
    name = os.fspath(path)
    return _with_xlsx(name, lambda book: {sheet: _xlsx_sheet(name, book, sheet) for sheet in book.sheets})


# --- xlsx ------------------------------------------------------------------------

# What openpyxl and the standard library raise for a file that is no
# workbook, or a damaged one.
_DAMAGED = (zipfile.BadZipFile, zlib.error, EOFError, KeyError, IndexError, ValueError, TypeError,
            AttributeError, ParseError, NotImplementedError)


def _missing_extra(error: ModuleNotFoundError, needed: str) -> ModuleNotFoundError:
    """The error for a spreadsheet library that is not installed: the
    readers are an optional extra of the package."""
    return ModuleNotFoundError(f"reading this file needs {needed}, which is not installed: "
                               "pip install 'pyvorlan[xlsx]'", name=error.name)


def _with_xlsx(name: str, use: Callable[[XlsxBook], T]) -> T:
    try:
        from ._xlsx import XlsxBook
    except ModuleNotFoundError as error:
        if error.name != "openpyxl" and not (error.name or "").startswith("openpyxl."):
            raise
        raise _missing_extra(error, "openpyxl") from error

    with open(name, "rb") as file:
        _refuse_ole(name, file)
        try:
            book = XlsxBook(file)
        except TableReadError:
            raise
        except _DAMAGED as exc:
            raise TableReadError(f"{name}: not an xlsx workbook: {_detail(exc)}", name) from exc
        except OSError as exc:
            if exc.errno is not None:
                raise
            # openpyxl's own IOError for a zip without a workbook part
            raise TableReadError(f"{name}: not an xlsx workbook: {_detail(exc)}", name) from exc
        try:
            return use(book)
        finally:
            book.close()


def _refuse_ole(name: str, file: IO[bytes]) -> None:
    """Office saves a password-protected workbook as an OLE compound file
    holding the encrypted package; an old .xls is one too."""
    if file.read(len(_OLE_SIGNATURE)) != _OLE_SIGNATURE:
        file.seek(0)
        return
    if _ENCRYPTED_PACKAGE in file.read():
        raise TableReadError(f"{name}: the workbook is password-protected (encrypted); "
                             "remove the password in a spreadsheet program and save it again", name)
    raise TableReadError(f"{name}: not an xlsx workbook: it is an OLE compound file, such as an old "
                         ".xls workbook; give it the .xls suffix or save it as .xlsx", name)


def _xlsx_sheet(name: str, book: XlsxBook, sheet: str | None) -> TableSyntax:
    sheet = _pick_sheet(name, list(book.sheets), sheet)
    try:
        return book.table(sheet)
    except _DAMAGED as exc:
        raise TableReadError(f"{name}: sheet {sheet!r}: unreadable worksheet: {_detail(exc)}",
                             name, sheet) from exc


# --- calamine ------------------------------------------------------------------

def _read_calamine(name: str, suffix: str, sheet: str | None) -> TableSyntax:
    try:
        from python_calamine import CalamineError, PasswordError
    except ModuleNotFoundError as error:
        raise _missing_extra(error, "python-calamine") from error

    from . import _calamine

    if not os.path.exists(name):
        # calamine reports a missing file as its own error; keep Python's.
        raise FileNotFoundError(2, os.strerror(2), name)
    try:
        book = _calamine.open_book(name)
    except PasswordError as exc:
        raise TableReadError(f"{name}: the workbook is password-protected (encrypted); "
                             "remove the password in a spreadsheet program and save it again",
                             name) from exc
    except (CalamineError, ValueError) as exc:
        raise TableReadError(f"{name}: not a {suffix} workbook: {_detail(exc)}", name) from exc
    try:
        chosen = _pick_sheet(name, _calamine.worksheet_names(book), sheet)
        try:
            return _calamine.sheet_table(book, chosen)
        except (CalamineError, ValueError) as exc:
            raise TableReadError(f"{name}: sheet {chosen!r}: unreadable worksheet: {_detail(exc)}",
                                 name, chosen) from exc
    finally:
        book.close()


# --- CSV -------------------------------------------------------------------------

def _read_csv(name: str) -> TableSyntax:
    try:
        return TableSyntax.from_csv(name)
    except UnicodeDecodeError as exc:
        raise TableReadError(f"{name}: not UTF-8 text: invalid byte at offset {exc.start}", name) from exc
    except RuntimeError as exc:
        if str(exc) != "numRows must be positive: 0":
            raise
        raise TableReadError(f"{name}: no rows: the file is empty or holds only empty lines",
                             name) from exc


# --- shared -----------------------------------------------------------------------

def _check_sheet_argument(sheet: object) -> None:
    if sheet is not None and not isinstance(sheet, str):
        raise TypeError(f"sheet must be a sheet name (str) or None, not {type(sheet).__name__}")


def _pick_sheet(name: str, sheets: list[str], sheet: str | None) -> str:
    if sheet is None:
        if not sheets:
            raise TableReadError(f"{name}: the workbook has no worksheets", name)
        return sheets[0]
    if sheet not in sheets:
        listed = ", ".join(repr(s) for s in sheets) or "none"
        raise TableReadError(f"{name}: no sheet named {sheet!r}; the sheets are: {listed}", name, sheet)
    return sheet


def _detail(exc: BaseException) -> str:
    text = str(exc).strip().splitlines()
    return text[0] if text else type(exc).__name__
