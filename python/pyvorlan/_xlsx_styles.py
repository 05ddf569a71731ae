"""What an xlsx cell format means in the table model.

A workbook stores each distinct cell format once; cells refer to it by
number. `StyleBook` turns such a format, once, into the renderer of its
number format and the list of table-model style fields that differ from the
model's initial values, so that reading a sheet costs one dictionary look-up
per cell and sets only the fields a cell really has."""

from __future__ import annotations

import colorsys
import datetime as dt
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from typing import Any

from openpyxl.styles.numbers import BUILTIN_FORMATS, BUILTIN_FORMATS_MAX_SIZE  # type: ignore[import-untyped, unused-ignore]

from ._core import CellColor, FontFamily, HorizontalAlignment, VerticalAlignment
from ._number_format import (
    LOCALE_SHORT_DATE,
    LOCALE_SHORT_DATE_TIME,
    Formatter,
    compile_format,
    general_text,
)

# Font names people meet in workbooks, lower case. A name not listed is
# guessed from words in it ("mono", "sans", ...) and otherwise left at the
# table model's default family.
_SANS = {
    "arial", "arial narrow", "arial black", "arial unicode ms", "calibri", "calibri light",
    "aptos", "aptos narrow", "aptos display", "helvetica", "helvetica neue", "verdana",
    "tahoma", "segoe ui", "trebuchet ms", "century gothic", "gill sans", "gill sans mt",
    "franklin gothic medium", "franklin gothic book", "lucida sans", "lucida sans unicode",
    "liberation sans", "dejavu sans", "open sans", "roboto", "noto sans", "carlito", "arimo",
    "candara", "corbel", "futura", "geneva", "ubuntu", "source sans pro", "ms sans serif",
    "microsoft sans serif", "microsoft yahei", "simhei", "malgun gothic", "meiryo", "ms pgothic",
    "yu gothic", "dengxian",
}
_SERIF = {
    "times new roman", "times", "cambria", "georgia", "garamond", "book antiqua",
    "palatino linotype", "palatino", "liberation serif", "dejavu serif", "century",
    "century schoolbook", "constantia", "bookman old style", "caladea", "tinos", "baskerville",
    "ms serif", "ms mincho", "ms pmincho", "simsun", "mingliu", "batang", "yu mincho",
}
_MONO = {
    "courier new", "courier", "consolas", "lucida console", "liberation mono",
    "dejavu sans mono", "menlo", "monaco", "cascadia code", "cascadia mono", "source code pro",
    "inconsolata", "fira code", "fira mono", "roboto mono", "ubuntu mono", "andale mono",
    "cousine", "noto mono", "noto sans mono", "ms gothic", "ocr a extended",
}


def font_family(name: str | None) -> Any:
    """The table model's family for a font name (None for the default)."""
    if not name:
        return None
    key = name.strip().lower()
    if key in _MONO or "mono" in key or "courier" in key:
        return FontFamily.MONOSPACED
    if key in _SANS or "sans" in key or "gothic" in key:
        return FontFamily.SANS_SERIF
    return None  # serif names and unknown ones: the model's default, SERIF


_HORIZONTAL = {
    "left": HorizontalAlignment.LEFT, "fill": HorizontalAlignment.LEFT,
    "center": HorizontalAlignment.CENTER, "centerContinuous": HorizontalAlignment.CENTER,
    "right": HorizontalAlignment.RIGHT,
    "justify": HorizontalAlignment.JUSTIFY, "distributed": HorizontalAlignment.JUSTIFY,
}
_VERTICAL = {
    "top": VerticalAlignment.TOP, "center": VerticalAlignment.CENTER,
    "bottom": VerticalAlignment.BOTTOM,
    "justify": VerticalAlignment.JUSTIFY, "distributed": VerticalAlignment.JUSTIFY,
}
# Stacked text (letters upright, one under the other) reads downwards like
# text turned 90 degrees clockwise.
STACKED_ROTATION = -90.0

_WHITE = (255, 255, 255)
_BLACK = (0, 0, 0)
_DRAWING_NS = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
# Theme colour numbers count light 1, dark 1, light 2, dark 2, then the
# accents; the theme file lists dark before light.
_THEME_ORDER = ["lt1", "dk1", "lt2", "dk2", "accent1", "accent2", "accent3", "accent4",
                "accent5", "accent6", "hlink", "folHlink"]

RGB = tuple[int, int, int]
# (attribute name, value) pairs to set on a cell.
StyleOps = tuple[tuple[str, Any], ...]


@dataclass(frozen=True)
class CellFormat:
    """One cell format as the reader applies it."""

    render: Formatter
    # Style fields that differ from the model's initial values.
    ops: StyleOps
    # The same for numbers and dates, and for booleans and error values:
    # Excel's "general" horizontal alignment puts numbers right, booleans
    # and errors in the centre and text left.
    number_ops: StyleOps
    logical_ops: StyleOps
    # Whether the format has a border or a fill: visible even on an empty cell.
    visible: bool


def _hex_rgb(text: str | None) -> RGB | None:
    if not text or len(text) < 6:
        return None
    try:
        value = int(text[-6:], 16)
    except ValueError:
        return None
    return (value >> 16) & 255, (value >> 8) & 255, value & 255


def _theme_colours(theme_xml: bytes | None) -> list[RGB | None]:
    if not theme_xml:
        return []
    try:
        root = ET.fromstring(theme_xml)
    except ET.ParseError:
        return []
    scheme = root.find(f".//{_DRAWING_NS}clrScheme")
    if scheme is None:
        return []
    named: dict[str, RGB | None] = {}
    for entry in scheme:
        name = entry.tag.replace(_DRAWING_NS, "")
        colour = entry.find(f"{_DRAWING_NS}srgbClr")
        system = entry.find(f"{_DRAWING_NS}sysClr")
        if colour is not None:
            named[name] = _hex_rgb(colour.get("val"))
        elif system is not None:
            named[name] = _hex_rgb(system.get("lastClr"))
    return [named.get(name) for name in _THEME_ORDER]


def _tinted(rgb: RGB, tint: float) -> RGB:
    """A theme colour lightened (tint > 0) or darkened (tint < 0) the way
    spreadsheet programs do it: on the HLS luminance."""
    if not tint:
        return rgb
    hue, lum, sat = colorsys.rgb_to_hls(*(c / 255 for c in rgb))
    lum = lum * (1 + tint) if tint < 0 else lum * (1 - tint) + tint
    return tuple(round(c * 255) for c in colorsys.hls_to_rgb(hue, lum, sat))  # type: ignore[return-value]


class StyleBook:
    """The cell formats of one workbook, each worked out on first use."""

    def __init__(self, workbook: Any, epoch: dt.datetime) -> None:
        self._wb = workbook
        self._epoch = epoch
        self._palette: list[str] = list(workbook._colors)
        self._theme = _theme_colours(workbook.loaded_theme)
        self._formats: dict[str | None, CellFormat] = {}

    def get(self, style_id: str | None) -> CellFormat:
        found = self._formats.get(style_id)
        if found is None:
            found = self._formats[style_id] = self._build(style_id)
        return found

    def colour(self, colour: Any, system: RGB) -> RGB | None:
        """The RGB of an openpyxl colour: direct, from the indexed palette
        (64 and above are the system's window colours, `system`), or from
        the theme with its tint; None for automatic or unresolvable ones."""
        if colour is None:
            return None
        kind = getattr(colour, "type", None)
        if kind == "rgb":
            return _hex_rgb(colour.rgb)
        if kind == "indexed":
            index = colour.indexed
            if 0 <= index < len(self._palette):
                return _hex_rgb(self._palette[index])
            return system if index >= 64 else None
        if kind == "theme":
            index = colour.theme
            base = self._theme[index] if 0 <= index < len(self._theme) else None
            return _tinted(base, colour.tint or 0.0) if base is not None else None
        return None

    def _build(self, style_id: str | None) -> CellFormat:
        wb = self._wb
        try:
            xf = wb._cell_styles[int(style_id) if style_id else 0]
        except (IndexError, ValueError):
            return CellFormat(general_text, (), (), (), False)
        code = self._number_format(xf.numFmtId)
        ops: list[tuple[str, Any]] = []
        font = _item(wb._fonts, xf.fontId)
        if font is not None:
            self._font_ops(font, ops)
        visible = False
        fill = _item(wb._fills, xf.fillId)
        if fill is not None and getattr(fill, "patternType", None) == "solid":
            rgb = self.colour(fill.fgColor, _BLACK)
            if rgb is not None and rgb != _WHITE:
                ops.append(("bg_color", CellColor(*rgb)))
            visible = True
        border = _item(wb._borders, xf.borderId)
        if border is not None:
            for side in ("left", "top", "right", "bottom"):
                edge = getattr(border, side, None)
                if edge is not None and edge.style:
                    ops.append((f"{side}_border", True))
                    visible = True
        general = self._alignment_ops(_item(wb._alignments, xf.alignmentId), ops)
        plain = tuple(ops)
        number_ops, logical_ops = plain, plain
        if general:
            number_ops = plain + (("horz_align", HorizontalAlignment.RIGHT),)
            logical_ops = plain + (("horz_align", HorizontalAlignment.CENTER),)
        return CellFormat(compile_format(code, self._epoch), plain, number_ops, logical_ops, visible)

    def _number_format(self, format_id: int) -> str:
        if format_id == 14:
            return LOCALE_SHORT_DATE
        if format_id == 22:
            return LOCALE_SHORT_DATE_TIME
        if format_id >= BUILTIN_FORMATS_MAX_SIZE:
            custom = _item(self._wb._number_formats, format_id - BUILTIN_FORMATS_MAX_SIZE)
            return custom if isinstance(custom, str) else "General"
        code = BUILTIN_FORMATS.get(format_id)
        return code if isinstance(code, str) else "General"

    def _font_ops(self, font: Any, ops: list[tuple[str, Any]]) -> None:
        family = font_family(font.name)
        if family is not None:
            ops.append(("font_family", family))
        for attribute, flag in (("font_bold", font.b), ("font_italic", font.i),
                                ("font_strikeout", font.strike), ("font_underline", font.u)):
            if flag:
                ops.append((attribute, True))
        rgb = self.colour(font.color, _BLACK)
        if rgb is not None and rgb != _BLACK:
            ops.append(("fg_color", CellColor(*rgb)))

    @staticmethod
    def _alignment_ops(alignment: Any, ops: list[tuple[str, Any]]) -> bool:
        """Adds the alignment fields; True when the horizontal alignment is
        Excel's "general", which depends on the value."""
        horizontal = getattr(alignment, "horizontal", None)
        vertical = getattr(alignment, "vertical", None)
        rotation = getattr(alignment, "textRotation", None) or 0
        if horizontal in _HORIZONTAL and horizontal not in ("left", "fill"):
            ops.append(("horz_align", _HORIZONTAL[horizontal]))
        # Excel draws text at the bottom of its cell unless told otherwise.
        vert = _VERTICAL.get(vertical, VerticalAlignment.BOTTOM) if vertical else VerticalAlignment.BOTTOM
        if vert != VerticalAlignment.TOP:
            ops.append(("vert_align", vert))
        if rotation == 255:
            ops.append(("rotation", STACKED_ROTATION))
        elif 0 < rotation <= 90:
            ops.append(("rotation", float(rotation)))
        elif 90 < rotation <= 180:
            ops.append(("rotation", float(90 - rotation)))
        return horizontal in (None, "general")


def _item(items: Any, index: int) -> Any:
    try:
        return items[index]
    except (IndexError, TypeError):
        return None
