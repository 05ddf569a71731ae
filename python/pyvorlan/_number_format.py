"""Spreadsheet values as the text a user sees in the cell.

`general_text` is the plain rendering of a value (Excel's "General" format);
`compile_format` turns a number format code into a function that renders a
value the way that code says. It understands the codes people use for
numbers (`0`, `0.00`, `#,##0`, `0%`, currency literals, sections for
negatives and zero) and for dates and times (`yyyy-mm-dd`, `d-mmm-yy`,
`h:mm AM/PM`, `[h]:mm:ss`, ...). A code it does not understand (scientific
and fraction formats, conditions) renders values with `general_text`, so a
value is never lost, only shown plainly."""

from __future__ import annotations

import datetime as dt
import math
import re
from decimal import ROUND_HALF_UP, Decimal
from functools import lru_cache
from typing import Callable

from openpyxl.utils.datetime import WINDOWS_EPOCH, from_excel  # type: ignore[import-untyped, unused-ignore]

Value = object
Formatter = Callable[[Value], str]

# Excel keeps 15 significant digits; showing more shows binary noise
# (0.1 + 0.2 is 0.3 in a spreadsheet, not 0.30000000000000004).
_SIGNIFICANT = 15
# Integral floats below this are exact and shown without a decimal point.
_EXACT_INTEGERS = 10**15


class _Unsupported(Exception):
    """A format code (or a value for it) that this module does not render."""


def general_text(value: Value) -> str:
    """The text Excel's General format shows: integral numbers without ".0",
    other numbers with at most 15 significant digits, booleans as TRUE or
    FALSE, dates in ISO form (the time only when it is not midnight), times
    as HH:MM:SS, durations as hours:MM:SS, None as ""."""
    if value is None:
        return ""
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return _general_float(value)
    if isinstance(value, dt.datetime):
        if value.time() == dt.time():
            return value.date().isoformat()
        return value.isoformat(sep=" ")
    if isinstance(value, (dt.date, dt.time)):
        return value.isoformat()
    if isinstance(value, dt.timedelta):
        return _elapsed(value, "h", 2)
    return str(value)


def _general_float(value: float) -> str:
    if not math.isfinite(value):
        return str(value)
    if value.is_integer() and abs(value) < _EXACT_INTEGERS:
        return str(int(value))
    return format(value, f".{_SIGNIFICANT}g").upper()


def _elapsed(delta: dt.timedelta, unit: str, width: int) -> str:
    """A duration in the elapsed form `[h]:mm:ss` (or `[mm]:ss`, `[ss]`)."""
    seconds = round(delta.total_seconds())
    sign = "-" if seconds < 0 else ""
    seconds = abs(seconds)
    if unit == "s":
        return f"{sign}{seconds:0{width}d}"
    if unit == "m":
        return f"{sign}{seconds // 60:0{width}d}:{seconds % 60:02d}"
    hours, rest = divmod(seconds, 3600)
    return f"{sign}{hours:0{width}d}:{rest // 60:02d}:{rest % 60:02d}"


# --- tokenising a format code ------------------------------------------------

_COLOURS = {"black", "blue", "cyan", "green", "magenta", "red", "white", "yellow"}
# Characters Excel shows literally without quotes.
_PLAIN_LITERALS = set("$-+/():!^&'~{}<>= ,\u00a0")


def _split_sections(code: str) -> list[str]:
    sections, start, i, quoted = [], 0, 0, False
    while i < len(code):
        ch = code[i]
        if ch == '"':
            quoted = not quoted
        elif not quoted and ch == "\\":
            i += 1
        elif not quoted and ch == ";":
            sections.append(code[start:i])
            start = i + 1
        i += 1
    sections.append(code[start:])
    return sections


# A token is (kind, text): "lit" literal text, "code" a format character,
# "elapsed" the unit letter of [h], [mm] or [ss] with its width.
Token = tuple[str, str]


def _tokenise(section: str) -> list[Token]:
    tokens: list[Token] = []
    i = 0
    while i < len(section):
        ch = section[i]
        if ch == '"':
            end = section.find('"', i + 1)
            end = len(section) if end < 0 else end
            tokens.append(("lit", section[i + 1:end]))
            i = end + 1
        elif ch == "\\" and i + 1 < len(section):
            tokens.append(("lit", section[i + 1]))
            i += 2
        elif ch == "_" and i + 1 < len(section):
            tokens.append(("lit", " "))  # padding as wide as the next character
            i += 2
        elif ch == "*" and i + 1 < len(section):
            i += 2  # repeat-to-fill: no width to fill in a text
        elif ch == "[":
            end = section.find("]", i)
            if end < 0:
                raise _Unsupported(section)
            tokens.extend(_bracket(section[i + 1:end]))
            i = end + 1
        else:
            tokens.append(("code", ch))
            i += 1
    return tokens


def _bracket(content: str) -> list[Token]:
    if content.startswith("$"):
        symbol = content[1:].split("-", 1)[0]
        return [("lit", symbol)] if symbol else []
    lowered = content.lower()
    if lowered in _COLOURS or re.fullmatch(r"color\s*\d+", lowered):
        return []
    if re.fullmatch(r"h+|m+|s+", lowered):
        return [("elapsed", lowered)]
    raise _Unsupported(content)  # conditions such as [<100]


# --- numbers -----------------------------------------------------------------

_PLACEHOLDERS = set("0#?")


class _NumberSection:
    """One numeric section: literals around a run of digit placeholders."""

    def __init__(self, tokens: list[Token]) -> None:
        codes = [i for i, (kind, text) in enumerate(tokens) if kind == "code" and text in _PLACEHOLDERS]
        for kind, text in tokens:
            if kind == "elapsed" or (kind == "code" and text not in _PLACEHOLDERS
                                     and text not in _PLAIN_LITERALS and text not in ".%"):
                raise _Unsupported(text)  # letters: scientific (E+), dates mixed in, ...
        if not codes:
            self.prefix = "".join(self._literal(t) for t in tokens)
            self.suffix, self.integer, self.fraction = "", "", ""
            self.grouped, self.scale, self.has_digits = False, 0, False
            self.percent = sum(1 for t in tokens if t == ("code", "%"))
            return
        first, last = codes[0], codes[-1]
        digits = "".join(text for _, text in tokens[first:last + 1])
        if any(kind != "code" for kind, _ in tokens[first:last + 1]) or not set(digits) <= _PLACEHOLDERS | set(".,"):
            raise _Unsupported(digits)  # literals between digits (phone numbers, fractions)
        integer, dot, fraction = digits.partition(".")
        if "." in fraction or "," in fraction:
            raise _Unsupported(digits)
        self.has_digits = True
        self.grouped = "," in integer
        self.integer = integer.replace(",", "")
        self.fraction = fraction
        after = tokens[last + 1:]
        commas = 0
        while commas < len(after) and after[commas] == ("code", ","):
            commas += 1  # each trailing comma divides by a thousand
        self.scale = commas
        self.prefix = "".join(self._literal(t) for t in tokens[:first])
        self.suffix = "".join(self._literal(t) for t in after[commas:])
        self.percent = sum(1 for t in tokens if t == ("code", "%"))
        self.point = dot

    @staticmethod
    def _literal(token: Token) -> str:
        return token[1]

    def render(self, magnitude: Decimal) -> str:
        if not self.has_digits:
            return self.prefix
        magnitude = magnitude.scaleb(2 * self.percent - 3 * self.scale)
        rounded = magnitude.quantize(Decimal(1).scaleb(-len(self.fraction)), rounding=ROUND_HALF_UP)
        whole, _, decimals = f"{rounded:f}".partition(".")
        return self.prefix + self._integer_part(whole) + self._fraction_part(decimals) + self.suffix

    def _integer_part(self, whole: str) -> str:
        if whole == "0":
            whole = ""  # "#.00" shows .50; a 0 placeholder brings the zero back
        zeros = self.integer.count("0")
        spaces = self.integer.count("?")
        whole = whole.rjust(zeros, "0").rjust(zeros + spaces, " ")
        if self.grouped:
            digits = whole.lstrip(" ")
            pad = whole[: len(whole) - len(digits)]
            whole = pad + f"{int(digits):,}" if digits else whole
        return whole

    def _fraction_part(self, decimals: str) -> str:
        if not self.point:
            return ""
        shown = list(decimals)
        for i in range(len(self.fraction) - 1, -1, -1):
            if shown[i] != "0" or self.fraction[i] == "0":
                break
            shown[i] = " " if self.fraction[i] == "?" else ""
        return "." + "".join(shown)


def _decimal(value: float | int) -> Decimal:
    # repr gives the shortest text that reads back as the same float, so
    # 2.675 rounds to 2.68 as in a spreadsheet rather than to 2.67.
    return Decimal(repr(value)) if isinstance(value, float) else Decimal(value)


def _number_formatter(sections: list[str]) -> Formatter:
    parsed = [_NumberSection(_tokenise(s)) if s else None for s in sections[:3]]

    def render(value: Value) -> str:
        if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
            return general_text(value)
        if value < 0 and len(parsed) >= 2:
            section, sign = parsed[1], ""
        elif value == 0 and len(parsed) >= 3:
            section, sign = parsed[2], ""
        else:
            section, sign = parsed[0], "-" if value < 0 else ""
        if section is None:
            return ""  # an empty section hides the value
        text = section.render(abs(_decimal(value)))
        if sign and any(ch in "123456789" for ch in text):
            text = sign + text
        return text

    return render


# --- dates and times -------------------------------------------------------------

_MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
           "September", "October", "November", "December"]
_DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
_DATE_LETTERS = set("ymdhs")


def _date_parts(tokens: list[Token]) -> list[Token]:
    """Groups the code characters of a date section into parts: ("y", "yyyy"),
    ("M", "mm") for months, ("n", "mm") for minutes, ("ampm", "AM/PM"),
    ("frac", "00"), ("elapsed", "h"); literals stay ("lit", text)."""
    parts: list[Token] = []
    i = 0
    while i < len(tokens):
        kind, text = tokens[i]
        if kind != "code":
            parts.append((kind, text))
            i += 1
            continue
        rest = "".join(t for k, t in tokens[i:i + 5] if k == "code")
        if rest.upper().startswith("AM/PM"):
            parts.append(("ampm", "AM/PM"))
            i += 5
            continue
        if rest.upper().startswith("A/P"):
            parts.append(("ampm", "A/P" if rest[0].isupper() else "a/p"))
            i += 3
            continue
        letter = text.lower()
        if letter in _DATE_LETTERS:
            run = 1
            while i + run < len(tokens) and tokens[i + run][0] == "code" \
                    and tokens[i + run][1].lower() == letter:
                run += 1
            parts.append((letter, letter * run))
            i += run
            continue
        if text == "." and parts and parts[-1][0] == "s":
            run = 0
            while i + 1 + run < len(tokens) and tokens[i + 1 + run] == ("code", "0"):
                run += 1
            if run:
                parts.append(("frac", "0" * run))
                i += 1 + run
                continue
        if text in _PLAIN_LITERALS or text in ".,":
            parts.append(("lit", text))
            i += 1
            continue
        raise _Unsupported(text)
    return _minutes_or_months(parts)


def _minutes_or_months(parts: list[Token]) -> list[Token]:
    """An m run right after hours or right before seconds means minutes."""
    fields = [i for i, (kind, _) in enumerate(parts) if kind not in ("lit", "ampm", "frac")]
    out = list(parts)
    for n, i in enumerate(fields):
        kind, text = parts[i]
        if kind != "m":
            continue
        before = parts[fields[n - 1]][0] if n else ""
        after = parts[fields[n + 1]][0] if n + 1 < len(fields) else ""
        minutes = len(text) <= 2 and (before in ("h", "elapsed") or after == "s")
        out[i] = ("n" if minutes else "M", text)
    return out


def _date_formatter(section: str, epoch: dt.datetime) -> Formatter:
    parts = _date_parts(_tokenise(section))
    twelve_hour = any(kind == "ampm" for kind, _ in parts)
    second_digits = next((len(text) for kind, text in parts if kind == "frac"), 0)
    durations_only = any(kind == "elapsed" for kind, _ in parts)
    shown = None if durations_only else _date_template(parts, twelve_hour)

    def render(value: Value) -> str:
        if durations_only and isinstance(value, (int, float)) and not isinstance(value, bool):
            value = dt.timedelta(days=value)  # a serial duration in days
        moment = _as_moment(value, epoch)
        if moment is None:
            return general_text(value)
        if isinstance(moment, dt.timedelta):
            return _render_duration(parts, moment, second_digits)
        if shown is None:
            return general_text(value)
        if moment.microsecond:
            moment = _round_to(moment, second_digits)
        return shown(moment)

    return render


def _as_moment(value: Value, epoch: dt.datetime) -> dt.datetime | dt.timedelta | None:
    if isinstance(value, dt.datetime):
        return value
    if isinstance(value, dt.date):
        return dt.datetime(value.year, value.month, value.day)
    if isinstance(value, dt.time):
        return dt.datetime.combine(dt.date(1899, 12, 31), value)
    if isinstance(value, dt.timedelta):
        return value
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        try:
            moment: object = from_excel(value, epoch)
        except (OverflowError, ValueError, TypeError):
            return None
        if isinstance(moment, dt.time):
            return dt.datetime.combine(dt.date(1899, 12, 31), moment)
        return moment if isinstance(moment, dt.datetime) else None
    return None


def _round_to(moment: dt.datetime, second_digits: int) -> dt.datetime:
    step = 10 ** (6 - second_digits)
    micro = moment.microsecond
    rounded = (micro + step // 2) // step * step
    return moment + dt.timedelta(microseconds=rounded - micro)


# Date parts as str.format fields: the moment is argument 0; names that need
# working out (month names, 12-hour clock) are keyword arguments.
_EXTRAS: dict[str, Callable[[dt.datetime], object]] = {
    "yy": lambda m: m.year % 100,
    "month_name": lambda m: _MONTHS[m.month - 1],
    "day_name": lambda m: _DAYS[m.weekday()],
    "hour12": lambda m: m.hour % 12 or 12,
    "micro": lambda m: f"{m.microsecond:06d}",
}


def _date_field(kind: str, text: str, twelve_hour: bool) -> tuple[str, str | None]:
    """The format field of one part of a date code, and the extra it needs."""
    n = len(text)
    if kind == "lit":
        return text.replace("{", "{{").replace("}", "}}"), None
    if kind == "y":
        return ("{0.year:04d}", None) if n > 2 else ("{yy:02d}", "yy")
    if kind == "M":
        if n <= 2:
            return ("{0.month}" if n == 1 else "{0.month:02d}"), None
        return "{month_name:.%d}" % {3: 3, 5: 1}.get(n, 20), "month_name"
    if kind == "d":
        if n <= 2:
            return ("{0.day}" if n == 1 else "{0.day:02d}"), None
        return ("{day_name:.3}" if n == 3 else "{day_name}"), "day_name"
    if kind == "h" and twelve_hour:
        return ("{hour12:02d}" if n >= 2 else "{hour12}"), "hour12"
    if kind in ("h", "n", "s"):
        field = {"h": "hour", "n": "minute", "s": "second"}[kind]
        return ("{0.%s:02d}" if n >= 2 else "{0.%s}") % field, None
    if kind == "frac":
        return ".{micro:.%d}" % n, "micro"
    if kind == "ampm":
        labels = {"AM/PM": ("AM", "PM"), "A/P": ("A", "P")}.get(text, ("a", "p"))
        return "{morning}", "morning:" + "/".join(labels)
    # elapsed units ([h]) mixed with a date: no meaning to render
    raise _Unsupported(kind)


def _date_template(parts: list[Token], twelve_hour: bool) -> Callable[[dt.datetime], str]:
    fields: list[str] = []
    extras: dict[str, Callable[[dt.datetime], object]] = {}
    for kind, text in parts:
        field, extra = _date_field(kind, text, twelve_hour)
        fields.append(field)
        if extra and extra.startswith("morning:"):
            am, pm = extra.split(":", 1)[1].split("/")
            extras["morning"] = _marker(am, pm)
        elif extra:
            extras[extra] = _EXTRAS[extra]
    template = "".join(fields)
    if not extras:
        return template.format
    getters = list(extras.items())
    return lambda m: template.format(m, **{name: get(m) for name, get in getters})


def _marker(am: str, pm: str) -> Callable[[dt.datetime], object]:
    return lambda m: am if m.hour < 12 else pm


def _render_duration(parts: list[Token], delta: dt.timedelta, second_digits: int) -> str:
    total = round(delta.total_seconds(), second_digits)
    elapsed = next((text for kind, text in parts if kind == "elapsed"), None)
    if elapsed is None or total < 0 or any(kind in ("y", "M", "d", "ampm") for kind, _ in parts):
        return general_text(delta)
    unit = elapsed[0]
    hours, rest = divmod(total, 3600)
    minutes, seconds = divmod(rest, 60)
    out = []
    for kind, text in parts:
        if kind == "elapsed":
            amount = {"h": hours, "m": total // 60, "s": total}[unit]
            out.append(f"{int(amount):0{len(text)}d}")
        elif kind == "n":
            out.append(f"{int(minutes):02d}" if len(text) >= 2 else str(int(minutes)))
        elif kind == "s":
            shown = seconds if unit != "s" else 0
            out.append(f"{int(shown):02d}" if len(text) >= 2 else str(int(shown)))
        elif kind == "frac":
            out.append(f"{total - int(total):.{len(text)}f}"[1:])
        elif kind == "lit":
            out.append(text)
        else:
            return general_text(delta)
    return "".join(out)


# --- compiling a whole code ---------------------------------------------------

# Built-in format 14 (and 22 with a time) is the user's locale's short date;
# ISO order is the one rendering that no reader misreads.
LOCALE_SHORT_DATE = "yyyy-mm-dd"
LOCALE_SHORT_DATE_TIME = "yyyy-mm-dd hh:mm"


def _is_date_section(section: str) -> bool:
    try:
        tokens = _tokenise(section)
    except _Unsupported:
        return False
    return any(kind == "elapsed" or (kind == "code" and text.lower() in _DATE_LETTERS)
               for kind, text in tokens)


@lru_cache(maxsize=1024)
def compile_format(code: str, epoch: dt.datetime = WINDOWS_EPOCH) -> Formatter:
    """The renderer of a number format code; `epoch` is the workbook's day 0
    for serial dates. Codes it cannot render give `general_text`."""
    if not code or code.lower() == "general" or code == "@":
        return general_text
    sections = _split_sections(code)
    try:
        if _is_date_section(sections[0]):
            return _date_formatter(sections[0], epoch)
        return _number_formatter(sections)
    except _Unsupported:
        return general_text


def render(value: Value, code: str, epoch: dt.datetime = WINDOWS_EPOCH) -> str:
    """`value` as `code` shows it; anything the renderer cannot show is shown
    by `general_text`."""
    if value is None:
        return ""
    if isinstance(value, str):
        return value
    try:
        return compile_format(code, epoch)(value)
    except (_Unsupported, ValueError, OverflowError, ArithmeticError):
        return general_text(value)
