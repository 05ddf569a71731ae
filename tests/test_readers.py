"""Reading CSV files and spreadsheets into tables: texts as shown, styles,
merged ranges, sheet choice, and the errors for files that are no tables."""

import datetime as dt
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

openpyxl = pytest.importorskip("openpyxl")
pytest.importorskip("python_calamine")

from openpyxl.cell.rich_text import CellRichText, TextBlock  # noqa: E402
from openpyxl.cell.text import InlineFont  # noqa: E402
from openpyxl.styles import Alignment, Border, Color, Font, PatternFill, Side  # noqa: E402

from pyvorlan import (  # noqa: E402
    CellColor, FontFamily, HorizontalAlignment, TableSyntax, VerticalAlignment,
)
from pyvorlan.readers import (  # noqa: E402
    SUPPORTED_SUFFIXES, TableReadError, read_table, read_xlsx, read_xlsx_sheets,
)


def save(wb, path):
    wb.save(path)
    return path


def texts(table):
    return [[table.cell(r, c).text for c in range(table.num_cols)] for r in range(table.num_rows)]


# --- texts as a user sees them -------------------------------------------------

FORMATS = [
    ("General", 3.0, "3"),
    ("General", 0.1 + 0.2, "0.3"),
    ("General", -2.5, "-2.5"),
    ("General", 12345678901234567890.0, "1.23456789012346E+19"),
    ("General", 42, "42"),
    ("0", 2.5, "3"),
    ("0", -2.5, "-3"),
    ("0.00", 2.675, "2.68"),
    ("0.00", 7, "7.00"),
    ("#,##0", 1234567.4, "1,234,567"),
    ("#,##0.00", -1234.5, "-1,234.50"),
    ("#,##0.00", 0.5, "0.50"),
    ("#.00", 0.5, ".50"),
    ("000", 7, "007"),
    ("#,##0,", 1234567, "1,235"),
    ("0%", 0.125, "13%"),
    ("0.00%", 0.00125, "0.13%"),
    ('"$"#,##0_);("$"#,##0)', -1234, "($1,234)"),
    ('"$"#,##0.00_);[Red]("$"#,##0.00)', 1234.5, "$1,234.50 "),
    ("[$€-407] #,##0.00", 12.5, "€ 12.50"),
    ('0;-0;"zero"', 0, "zero"),
    ("0;-0;", 0, ""),
    ("0.00E+00", 1234.0, "1234"),
    ("# ?/?", 1.5, "1.5"),
    ("yyyy-mm-dd", dt.datetime(2024, 1, 5), "2024-01-05"),
    ("mm-dd-yy", dt.datetime(2024, 1, 5), "2024-01-05"),
    ("dd/mm/yyyy", dt.datetime(2024, 3, 9), "09/03/2024"),
    ("d-mmm-yy", dt.datetime(2024, 1, 5), "5-Jan-24"),
    ("mmmm d, yyyy", dt.datetime(2023, 3, 15), "March 15, 2023"),
    ("dddd", dt.datetime(2023, 3, 15), "Wednesday"),
    ("h:mm AM/PM", dt.datetime(2024, 1, 5, 13, 7), "1:07 PM"),
    ("h:mm:ss", dt.time(9, 5, 3), "9:05:03"),
    ("mm:ss.0", dt.time(0, 1, 2, 350000), "01:02.4"),
    ("[h]:mm:ss", dt.timedelta(hours=30, minutes=2, seconds=1), "30:02:01"),
    ("yyyy-mm-dd hh:mm", dt.datetime(2024, 3, 9, 8, 30, 15), "2024-03-09 08:30"),
    ("General", dt.datetime(2024, 3, 9), "45360"),  # a date shown as General is its serial
    ("General", True, "TRUE"),
    ("0.00", False, "FALSE"),
    ("@", "007", "007"),
]


@pytest.fixture(scope="module")
def formats_table(tmp_path_factory):
    wb = openpyxl.Workbook()
    ws = wb.active
    for row, (code, value, _) in enumerate(FORMATS, start=1):
        ws.cell(row, 1, value).number_format = code
    return read_xlsx(save(wb, tmp_path_factory.mktemp("formats") / "formats.xlsx"))


@pytest.mark.parametrize("row, code, value, shown",
                         [(i, *case) for i, case in enumerate(FORMATS)],
                         ids=[f"{c}|{v}" for c, v, _ in FORMATS])
def test_values_are_shown_as_their_number_format_says(formats_table, row, code, value, shown):
    assert formats_table.cell(row, 0).text == shown


def test_the_grid_starts_at_a1_and_ends_at_the_last_value(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["B2"] = "x"
    ws["D3"] = 5
    ws["F9"].font = Font(bold=True)  # invisible on an empty cell: no row 9
    ws["A5"].border = Border(top=Side(style="thin"))  # a border shows
    table = read_xlsx(save(wb, tmp_path / "grid.xlsx"))
    assert (table.num_rows, table.num_cols) == (5, 4)
    assert table.cell(1, 1).text == "x" and table.cell(2, 3).text == "5"
    assert table.cell(4, 0).top_border is True
    assert sum(cell.text != "" for cell in table.all_cells()) == 2


def test_an_empty_sheet_is_one_empty_cell(tmp_path):
    wb = openpyxl.Workbook()
    table = read_xlsx(save(wb, tmp_path / "empty.xlsx"))
    assert (table.num_rows, table.num_cols, table.cell(0, 0).text) == (1, 1, "")


def _rewrite_sheet(path, cells_xml):
    """Replaces the first sheet's data with `cells_xml` (one row): openpyxl
    writes no cached formula results and no escaped strings, Excel does."""
    sheet = "xl/worksheets/sheet1.xml"
    with zipfile.ZipFile(path) as source:
        parts = {name: source.read(name) for name in source.namelist()}
    xml = parts[sheet].decode()
    xml = re.sub(r"<sheetData\s*/>|<sheetData>.*</sheetData>",
                 f'<sheetData><row r="1">{cells_xml}</row></sheetData>', xml, flags=re.S)
    parts[sheet] = xml.encode()
    with zipfile.ZipFile(path, "w") as target:
        for name, data in parts.items():
            target.writestr(name, data)
    return path


def test_formulas_read_as_their_cached_values_and_escapes_are_decoded(tmp_path):
    path = save(openpyxl.Workbook(), tmp_path / "cached.xlsx")
    _rewrite_sheet(path, (
        '<c r="A1"><f>1+2</f><v>3</v></c>'
        '<c r="B1" t="str"><f>"a"&amp;"b"</f><v>ab</v></c>'
        '<c r="C1" t="b"><f>1=1</f><v>1</v></c>'
        '<c r="D1" t="e"><f>1/0</f><v>#DIV/0!</v></c>'
        '<c r="E1"><f>NOW()</f></c>'
        '<c r="F1" t="inlineStr"><is><t>a_x000D_b _x005F_x0041_</t></is></c>'))
    assert texts(read_xlsx(path)) == [["3", "ab", "TRUE", "#DIV/0!", "", "a\rb _x0041_"]]


def test_rich_text_reads_as_its_plain_text(tmp_path):
    wb = openpyxl.Workbook()
    wb.active["A1"] = CellRichText("plain ", TextBlock(InlineFont(b=True), "bold"), " end")
    wb.active["A2"] = "shared"
    assert texts(read_xlsx(save(wb, tmp_path / "rich.xlsx"))) == [["plain bold end"], ["shared"]]


# --- styles ---------------------------------------------------------------------

STYLES = [
    # (what to set on the cell, attribute, value read)
    (dict(font=Font(bold=True)), "font_bold", True),
    (dict(font=Font(italic=True)), "font_italic", True),
    (dict(font=Font(underline="double")), "font_underline", True),
    (dict(font=Font(strike=True)), "font_strikeout", True),
    (dict(font=Font(name="Arial")), "font_family", FontFamily.SANS_SERIF),
    (dict(font=Font(name="Consolas")), "font_family", FontFamily.MONOSPACED),
    (dict(font=Font(name="Noto Sans Mono CJK")), "font_family", FontFamily.MONOSPACED),
    (dict(font=Font(name="Times New Roman")), "font_family", FontFamily.SERIF),
    (dict(font=Font(name="Some Display Face")), "font_family", FontFamily.SERIF),
    (dict(font=Font(color="FF336699")), "fg_color", CellColor(0x33, 0x66, 0x99)),
    (dict(font=Font(color=Color(indexed=10))), "fg_color", CellColor(255, 0, 0)),
    (dict(font=Font(color=Color(theme=1))), "fg_color", CellColor(0, 0, 0)),
    # openpyxl writes the Office 2007 theme: accent 1 is 4F81BD
    (dict(font=Font(color=Color(theme=4))), "fg_color", CellColor(0x4F, 0x81, 0xBD)),
    (dict(fill=PatternFill("solid", fgColor="FFFFFF00")), "bg_color", CellColor(255, 255, 0)),
    (dict(fill=PatternFill("lightGray", fgColor="FFFF0000")), "bg_color", CellColor.WHITE),
    (dict(border=Border(left=Side(style="thin"))), "left_border", True),
    (dict(border=Border(top=Side(style="dashDot"))), "top_border", True),
    (dict(border=Border(right=Side(style="double"))), "right_border", True),
    (dict(border=Border(bottom=Side(style="hair"))), "bottom_border", True),
    (dict(border=Border(left=Side(style="thin"))), "right_border", False),
    (dict(alignment=Alignment(horizontal="center")), "horz_align", HorizontalAlignment.CENTER),
    (dict(alignment=Alignment(horizontal="centerContinuous")), "horz_align", HorizontalAlignment.CENTER),
    (dict(alignment=Alignment(horizontal="right")), "horz_align", HorizontalAlignment.RIGHT),
    (dict(alignment=Alignment(horizontal="distributed")), "horz_align", HorizontalAlignment.JUSTIFY),
    (dict(alignment=Alignment(horizontal="fill")), "horz_align", HorizontalAlignment.LEFT),
    (dict(alignment=Alignment(horizontal="general")), "horz_align", HorizontalAlignment.LEFT),
    (dict(alignment=Alignment(vertical="top")), "vert_align", VerticalAlignment.TOP),
    (dict(alignment=Alignment(vertical="center")), "vert_align", VerticalAlignment.CENTER),
    (dict(alignment=Alignment(vertical="justify")), "vert_align", VerticalAlignment.JUSTIFY),
    (dict(), "vert_align", VerticalAlignment.BOTTOM),
    (dict(alignment=Alignment(textRotation=45)), "rotation", 45.0),
    (dict(alignment=Alignment(textRotation=135)), "rotation", -45.0),
    (dict(alignment=Alignment(textRotation=255)), "rotation", -90.0),
    (dict(alignment=Alignment(indent=3)), "text_indent", 0),
    (dict(), "font_bold", False),
]


@pytest.fixture(scope="module")
def styles_table(tmp_path_factory):
    wb = openpyxl.Workbook()
    ws = wb.active
    for row, (settings, _, _) in enumerate(STYLES, start=1):
        cell = ws.cell(row, 1, "text")
        for name, value in settings.items():
            setattr(cell, name, value)
    return read_xlsx(save(wb, tmp_path_factory.mktemp("styles") / "styles.xlsx"))


@pytest.mark.parametrize("row, settings, attribute, expected",
                         [(i, *case) for i, case in enumerate(STYLES)],
                         ids=[f"{a}-{i}" for i, (_, a, _) in enumerate(STYLES)])
def test_cell_formats_become_style_fields(styles_table, row, settings, attribute, expected):
    cell = styles_table.cell(row, 0)
    assert cell.text == "text"
    assert getattr(cell, attribute) == expected


@pytest.mark.parametrize("theme, tint, excel_shows", [
    (0, -0.5, (0x7F, 0x7F, 0x7F)),   # "White, darker 50%"
    (4, 0.8, (0xDC, 0xE6, 0xF1)),    # "Accent 1, lighter 80%"
    (4, -0.25, (0x36, 0x60, 0x92)),  # "Accent 1, darker 25%"
])
def test_theme_tints_come_within_one_step_of_excels_palette(tmp_path, theme, tint, excel_shows):
    # Excel works the tint out in whole HLS steps; the reader in floats.
    wb = openpyxl.Workbook()
    wb.active["A1"].fill = PatternFill("solid", fgColor=Color(theme=theme, tint=tint))
    colour = read_xlsx(save(wb, tmp_path / "tint.xlsx")).cell(0, 0).bg_color
    assert all(abs(got - want) <= 1 for got, want in zip((colour.r, colour.g, colour.b), excel_shows))


def test_general_alignment_follows_the_value_as_excel_draws_it(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["text", 12, dt.datetime(2024, 1, 1), True])
    ws.append([None, 3.5, "=1/0", None])
    _ = ws["D2"].font  # an unset cell far from values stays default
    table = read_xlsx(save(wb, tmp_path / "general.xlsx"))
    H = HorizontalAlignment
    assert [table.cell(0, c).horz_align for c in range(4)] == [H.LEFT, H.RIGHT, H.RIGHT, H.CENTER]
    assert table.cell(1, 1).horz_align == H.RIGHT


def test_only_stored_cells_carry_styles(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = "a"
    ws["C1"] = "c"
    table = read_xlsx(save(wb, tmp_path / "sparse.xlsx"))
    # openpyxl's default font is Calibri; B1 is not in the file
    assert [table.cell(0, c).font_family for c in range(3)] == [
        FontFamily.SANS_SERIF, FontFamily.SERIF, FontFamily.SANS_SERIF]
    assert table.cell(0, 1).vert_align == VerticalAlignment.TOP


# --- merged ranges ---------------------------------------------------------------

def test_merged_ranges_mark_every_covered_cell(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = "head"
    ws["D4"] = "x"
    ws.merge_cells("A1:C2")
    ws.merge_cells("B4:B5")  # reaches below the last value: the grid grows
    table = read_xlsx(save(wb, tmp_path / "merged.xlsx"))
    assert (table.num_rows, table.num_cols) == (5, 4)
    boxes = {(0, 0, 1, 2), (3, 1, 4, 1)}
    for cell in table.all_cells():
        box = next((b for b in boxes if b[0] <= cell.row <= b[2] and b[1] <= cell.col <= b[3]), None)
        assert cell.merged is (box is not None)
        expected = box or (cell.row, cell.col, cell.row, cell.col)
        bbox = cell.bbox
        assert (bbox.top_row, bbox.left_col, bbox.bottom_row, bbox.right_col) == expected
    assert table.cell(0, 0).text == "head"
    assert table.cell(0, 1).text == table.cell(1, 0).text == ""


# --- sheets ------------------------------------------------------------------------

@pytest.fixture
def three_sheets(tmp_path):
    wb = openpyxl.Workbook()
    wb.active.title = "Zeta"
    wb.active["A1"] = "z"
    wb.create_chartsheet("Chart")
    wb.create_sheet("Alpha")["A1"] = "a"
    wb.create_sheet("Mid")["B2"] = "m"
    return save(wb, tmp_path / "sheets.xlsx")


def test_read_xlsx_sheets_keeps_workbook_order_and_skips_chart_sheets(three_sheets):
    tables = read_xlsx_sheets(three_sheets)
    assert list(tables) == ["Zeta", "Alpha", "Mid"]
    assert [texts(t) for t in tables.values()] == [[["z"]], [["a"]], [["", ""], ["", "m"]]]


def test_a_sheet_is_chosen_by_name_and_the_first_by_default(three_sheets):
    assert texts(read_xlsx(three_sheets)) == [["z"]]
    assert texts(read_xlsx(three_sheets, "Alpha")) == [["a"]]
    assert texts(read_table(three_sheets, sheet="Mid"))[1] == ["", "m"]


# --- read_table dispatch ---------------------------------------------------------

def write_ods(path):
    """A minimal spreadsheet in OpenDocument form, as LibreOffice saves it."""
    ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')

    def cell(value_type, attrs, shown):
        return (f'<table:table-cell office:value-type="{value_type}" {attrs}>'
                f'<text:p>{shown}</text:p></table:table-cell>')

    first = ("<table:table-row>" + cell("string", "", "name") + cell("float", 'office:value="3"', "3")
             + cell("float", 'office:value="2.5"', "2,5") + "</table:table-row><table:table-row>"
             + cell("date", 'office:date-value="2024-01-15"', "15.01.24")
             + cell("boolean", 'office:boolean-value="true"', "WAHR") + "<table:table-cell/>"
             + "</table:table-row>")
    content = (f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {ns} office:version="1.2">'
               '<office:body><office:spreadsheet>'
               f'<table:table table:name="First">{first}</table:table>'
               '<table:table table:name="Second"><table:table-row>' + cell("string", "", "x")
               + '</table:table-row></table:table></office:spreadsheet></office:body>'
               '</office:document-content>')
    manifest = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
                'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
                '<manifest:file-entry manifest:full-path="/" '
                'manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
                '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                '</manifest:manifest>')
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")  # stored, first
        z.writestr("content.xml", content, zipfile.ZIP_DEFLATED)
        z.writestr("META-INF/manifest.xml", manifest, zipfile.ZIP_DEFLATED)
    return path


def test_ods_values_are_read_through_calamine(tmp_path):
    path = write_ods(tmp_path / "book.ods")
    assert texts(read_table(path)) == [["name", "3", "2.5"], ["2024-01-15", "TRUE", ""]]
    assert texts(read_table(path, "Second")) == [["x"]]


@pytest.mark.parametrize("name", ["t.csv", "T.CSV", "t.xlsx", "T.XLSX", "t.xlsm", "t.Ods"])
def test_read_table_picks_the_reader_by_suffix_in_any_case(tmp_path, name):
    path = tmp_path / name
    suffix = path.suffix.lower()
    if suffix == ".csv":
        path.write_text("a,b\n1\n", encoding="utf-8")
    elif suffix == ".ods":
        write_ods(path)
    else:
        wb = openpyxl.Workbook()
        wb.active.append(["a", "b"])
        wb.active.append([1])
        wb.save(path)
    table = read_table(str(path))
    assert isinstance(table, TableSyntax)
    assert texts(table)[0] == (["name", "3", "2.5"] if suffix == ".ods" else ["a", "b"])
    assert texts(table)[1][0] in ("1", "2024-01-15")


def test_supported_suffixes():
    assert SUPPORTED_SUFFIXES == (".csv", ".xlsx", ".xlsm", ".xls", ".ods", ".xlsb")


# --- bad input --------------------------------------------------------------------

PROTECTED = ("the workbook is password-protected (encrypted); "
             "remove the password in a spreadsheet program and save it again")
OLE = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"


@pytest.mark.parametrize("name, content, sheet, message", [
    ("text.xlsx", b"just text", None, "{p}: not an xlsx workbook: File is not a zip file"),
    ("locked.xlsx", OLE + b"\0" * 504 + "EncryptedPackage".encode("utf-16-le"), None, "{p}: " + PROTECTED),
    ("old.xlsx", OLE + b"\0" * 504, None,
     "{p}: not an xlsx workbook: it is an OLE compound file, such as an old .xls workbook; "
     "give it the .xls suffix or save it as .xlsx"),
    ("nozip.ods", b"just text", None, "{p}: not a .ods workbook: invalid Zip archive: Could not find EOCD"),
    ("t.txt", b"a,b", None,
     "{p}: cannot read '.txt' files; readable suffixes: .csv, .xlsx, .xlsm, .xls, .ods, .xlsb"),
    ("noext", b"a,b", None,
     "{p}: cannot read files without a suffix; readable suffixes: .csv, .xlsx, .xlsm, .xls, .ods, .xlsb"),
    ("t.csv", b"a,b", "S1", "{p}: a CSV file has no sheets, but sheet 'S1' was asked for"),
    ("latin1.csv", b"a,b\ncaf\xe9\n", None, "{p}: not UTF-8 text: invalid byte at offset 7"),
    ("empty.csv", b"\n\n", None, "{p}: no rows: the file is empty or holds only empty lines"),
])
def test_files_that_are_no_tables_raise_table_read_error(tmp_path, name, content, sheet, message):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(TableReadError) as raised:
        read_table(path, sheet)
    assert str(raised.value) == message.format(p=path)
    assert isinstance(raised.value, ValueError)
    assert (raised.value.path, raised.value.sheet) == (str(path), sheet)


def test_non_utf8_csv_chains_the_decoding_error(tmp_path):
    path = tmp_path / "latin1.csv"
    path.write_bytes(b"caf\xe9")
    with pytest.raises(TableReadError) as raised:
        read_table(path)
    cause = raised.value.__cause__
    assert isinstance(cause, UnicodeDecodeError) and cause.start == 3


@pytest.mark.parametrize("reader", [read_xlsx, read_table])
def test_a_missing_sheet_lists_the_sheets_there_are(three_sheets, reader):
    with pytest.raises(TableReadError) as raised:
        reader(three_sheets, "Beta")
    assert str(raised.value) == f"{three_sheets}: no sheet named 'Beta'; the sheets are: 'Zeta', 'Alpha', 'Mid'"
    assert raised.value.sheet == "Beta"


def test_a_missing_ods_sheet_lists_the_sheets_there_are(tmp_path):
    path = write_ods(tmp_path / "book.ods")
    with pytest.raises(TableReadError, match=r"no sheet named 'Third'; the sheets are: 'First', 'Second'$"):
        read_table(path, "Third")


def test_a_zip_without_a_workbook_is_not_a_workbook(tmp_path):
    path = tmp_path / "other.xlsx"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("readme.txt", "hello")
    with pytest.raises(TableReadError) as raised:
        read_xlsx(path)
    assert str(raised.value).startswith(f"{path}: not an xlsx workbook: ")


def test_a_damaged_worksheet_names_the_sheet(tmp_path):
    path = _rewrite_sheet(save(openpyxl.Workbook(), tmp_path / "bad.xlsx"), '<c r="A1" t="s"><v>9</v></c>')
    with pytest.raises(TableReadError) as raised:
        read_xlsx(path)
    assert str(raised.value) == f"{path}: sheet 'Sheet': unreadable worksheet: list index out of range"
    assert raised.value.sheet == "Sheet"


@pytest.mark.parametrize("name", ["missing.csv", "missing.xlsx", "missing.ods"])
def test_missing_files_raise_os_errors_naming_them(tmp_path, name):
    with pytest.raises(OSError) as raised:
        read_table(tmp_path / name)
    assert not isinstance(raised.value, TableReadError)
    assert name in str(raised.value)


def test_a_sheet_must_be_named_by_a_string(three_sheets):
    with pytest.raises(TypeError, match=r"^sheet must be a sheet name \(str\) or None, not int$"):
        read_table(three_sheets, 0)


def test_a_renamed_copy_reads_like_the_original(three_sheets, tmp_path):
    copy = shutil.copy(three_sheets, tmp_path / "COPY.XLSM")
    assert texts(read_table(copy, "Alpha")) == [["a"]]


def test_without_the_spreadsheet_extra_the_package_imports_and_says_what_to_install():
    # The spreadsheet libraries are an optional extra: without them the
    # package still imports, and reading a workbook names what is missing.
    script = """
import sys
sys.modules["openpyxl"] = None
sys.modules["python_calamine"] = None
import pyvorlan
for name in ("book.xlsx", "book.ods"):
    try:
        pyvorlan.read_table(name)
    except ModuleNotFoundError as error:
        print(error)
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == (
        "reading this file needs openpyxl, which is not installed: pip install 'pyvorlan[xlsx]'\n"
        "reading this file needs python-calamine, which is not installed: "
        "pip install 'pyvorlan[xlsx]'\n")
