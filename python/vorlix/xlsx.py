"""Writing a vorlix book as a spreadsheet (.xlsx) file.

    import vorlix.xlsx
    vorlix.xlsx.write(book, "report.xlsx",
                      styles={"money": {"num_format": "#,##0.00", "bold": True}},
                      sheets={"Sales": {"freeze_panes": "A2", "autofilter": "A1:G40"}})

The file is written natively from the book's records, with the interpreter
lock released; memory beyond the book stays small whatever the book's size.
A path is written under a temporary name in the same folder and renamed when
complete; a binary file object receives the finished file in blocks.
See docs/guide.md for the mapping of values, styles and options.
"""

from __future__ import annotations

import os
import re
import secrets
import tempfile
from collections.abc import Mapping
from datetime import datetime, timezone
from typing import Any

import _vorlix

__all__ = ["write", "read", "STYLE_PROPERTIES", "SHEET_OPTIONS", "DATETIME_FORMAT"]

DATETIME_FORMAT = "yyyy-mm-dd hh:mm:ss"
DEFAULT_CREATED = datetime(1980, 1, 1, tzinfo=timezone.utc)

STYLE_PROPERTIES = frozenset({
    "num_format", "bold", "italic", "underline", "font_name", "font_size", "font_color",
    "bg_color", "border", "border_color", "top", "bottom", "left", "right",
    "top_color", "bottom_color", "left_color", "right_color", "align", "valign", "text_wrap",
})
SHEET_OPTIONS = frozenset({
    "freeze_panes", "autofilter", "orientation", "fit_to_width", "fit_to_height",
    "repeat_rows", "autofit", "print_gridlines",
})

MAX_ROW = 1_048_576
MAX_COLUMN = 16_384
AUTOFIT_MAX_WIDTH = 60.0

_LINE_STYLES = [
    "none", "thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed",
    "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot",
]
_ALIGN = {
    "left": "left", "center": "center", "centre": "center", "right": "right", "fill": "fill",
    "justify": "justify", "center_across": "centerContinuous", "distributed": "distributed",
}
_VALIGN = {
    "top": "top", "vcenter": "center", "center": "center", "middle": "center", "bottom": "bottom",
    "vjustify": "justify", "justify": "justify", "vdistributed": "distributed", "distributed": "distributed",
}
_UNDERLINE = {True: "single", 1: "single", 2: "double", "single": "single", "double": "double",
              "single_accounting": "singleAccounting", "double_accounting": "doubleAccounting"}
_COLORS = {
    "black": "000000", "white": "FFFFFF", "red": "FF0000", "green": "008000", "blue": "0000FF",
    "yellow": "FFFF00", "gray": "808080", "grey": "808080", "silver": "C0C0C0", "orange": "FF6600",
    "navy": "000080", "purple": "800080", "brown": "800000", "cyan": "00FFFF", "magenta": "FF00FF",
    "lime": "00FF00", "pink": "FF00FF",
}
_BUILTIN_DATE_IDS = frozenset(range(14, 23)) | {45, 46, 47}
_CELL = re.compile(r"\$?([A-Za-z]{1,3})\$?([0-9]+)")
_FORBIDDEN_IN_NAME = frozenset(":\\/?*[]")


def write(book: Any, file: Any, *, styles: Mapping[str, Mapping[str, Any]] | None = None,
          default_style: Mapping[str, Any] | None = None,
          sheets: Mapping[str, Mapping[str, Any]] | None = None,
          creator: str = "vorlix", created: datetime | None = None, compression: int = 1) -> None:
    """Writes ``book`` (a ``Book`` or a ``Service``) as an .xlsx file to ``file``.

    ``file`` is a path (str or path-like) or a binary file object. ``styles``
    maps the cells' style ids to format properties; ``default_style`` applies
    to every cell (and under every style). ``sheets`` maps sheet names to
    per-sheet options. ``created`` is the document time (a fixed time when
    omitted, so that the same book gives the same bytes). ``compression`` is
    the deflate level, 1 (fastest, the default) to 9 (smallest; 6 makes files
    about a fifth smaller and takes twice as long).
    """
    names = _sheet_names(book)
    _check_sheet_names(names)
    plan = (
        *_StyleSheet(styles or {}, default_style or {}).build(),
        _sheet_options(sheets or {}, names),
        _text(creator, "creator"),
        _created(created),
        _compression(compression),
    )
    if isinstance(file, (str, bytes, os.PathLike)):
        _write_path(book, os.fspath(file), plan)
    elif hasattr(file, "write"):
        _write_file_object(book, file, plan)
    else:
        raise TypeError(f"write() needs a path or a binary file object, not {type(file).__name__}")


# ---------------------------------------------------------------- the target

def _write_path(book: Any, path: str | bytes, plan: tuple[Any, ...]) -> None:
    folder, base = os.path.split(path)
    if not base:
        raise ValueError(f"{path!r} names a folder, not a file")
    suffix = f".{os.getpid()}.{secrets.token_hex(4)}.partial"
    partial = os.path.join(folder, base + (suffix.encode() if isinstance(base, bytes) else suffix))
    # O_EXCL: never write into someone else's file; 0o666 lets the umask decide as for any new file.
    fd = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0), 0o666)
    try:
        try:
            _vorlix._xlsx_write(book, fd, plan)
        finally:
            os.close(fd)
        os.replace(partial, path)
    except BaseException:
        try:
            os.unlink(partial)
        except OSError:
            pass
        raise


def _write_file_object(book: Any, file: Any, plan: tuple[Any, ...]) -> None:
    # The file is made complete in a temporary file first: a refused book
    # leaves the object untouched, and the object's write runs with the
    # interpreter lock held, never while the book's records are locked.
    with tempfile.TemporaryFile() as spool:
        _vorlix._xlsx_write(book, spool.fileno(), plan)
        spool.seek(0)
        while block := spool.read(1 << 20):
            view = memoryview(block)
            while view:
                written = file.write(view)
                if written is None:  # a raw stream that is not ready
                    raise BlockingIOError("the file object did not take the data")
                view = view[written:]


# ---------------------------------------------------------------- the sheets

def _sheet_names(book: Any) -> list[str]:
    if isinstance(book, _vorlix.Book):
        sheets = book.sheets
    elif isinstance(book, _vorlix.Service):
        sheets = book._sheets
    else:
        raise TypeError(f"write() needs a vorlix Book or Service, not {type(book).__name__}")
    return [sheet.name for sheet in sheets]


def _check_sheet_names(names: list[str]) -> None:
    # The native writer checks these too; here case is folded the Unicode way.
    seen: set[str] = set()
    for name in names:
        if not 1 <= len(name.encode("utf-16-le")) // 2 <= 31:
            raise ValueError(f"sheet name {name!r}: a sheet name has 1 to 31 characters")
        if _FORBIDDEN_IN_NAME.intersection(name):
            raise ValueError(f"sheet name {name!r}: none of : \\ / ? * [ ] may appear in it")
        folded = name.casefold()
        if folded in seen:
            raise ValueError(f"sheet name {name!r}: used twice (the file ignores case in sheet names)")
        seen.add(folded)


def _cell(value: Any, what: str) -> tuple[int, int]:
    if isinstance(value, str):
        match = _CELL.fullmatch(value)
        if match is None:
            raise ValueError(f"{what}: {value!r} is not a cell reference such as 'B2'")
        column = 0
        for letter in match[1].upper():
            column = column * 26 + ord(letter) - 64
        row = int(match[2])
    elif isinstance(value, tuple) and len(value) == 2 and all(type(v) is int for v in value):
        row, column = value
    else:
        raise TypeError(f"{what}: expected a cell reference such as 'B2' or a (row, column) tuple")
    if not (1 <= row <= MAX_ROW and 1 <= column <= MAX_COLUMN):
        raise ValueError(f"{what}: row {row}, column {column} lies outside rows 1..{MAX_ROW}, "
                         f"columns 1..{MAX_COLUMN}")
    return row, column


def _positive_int(value: Any, what: str, minimum: int = 1) -> int:
    if type(value) is not int:
        raise TypeError(f"{what}: expected an int, not {type(value).__name__}")
    if not minimum <= value <= 32767:
        raise ValueError(f"{what}: {value} is not within {minimum}..32767")
    return value


def _sheet_options(options: Mapping[str, Mapping[str, Any]], names: list[str]) -> dict[str, tuple[Any, ...]]:
    result = {}
    for name, opts in options.items():
        if name not in names:
            raise ValueError(f"sheets: the book has no sheet {name!r}")
        if not isinstance(opts, Mapping):
            raise TypeError(f"sheets[{name!r}]: expected a dict of options")
        if unknown := sorted(set(opts) - SHEET_OPTIONS):
            raise ValueError(f"sheets[{name!r}]: unknown options {', '.join(unknown)} "
                             f"(known: {', '.join(sorted(SHEET_OPTIONS))})")
        label = f"sheets[{name!r}]"
        freeze = (0, 0)
        if opts.get("freeze_panes") is not None:
            freeze = _cell(opts["freeze_panes"], f"{label} freeze_panes")
        area = (0, 0, 0, 0)
        if (af := opts.get("autofilter")) is not None:
            if isinstance(af, str):
                first, sep, last = af.partition(":")
                if not sep:
                    raise ValueError(f"{label} autofilter: {af!r} is not a range such as 'A1:G40'")
                (r1, c1), (r2, c2) = _cell(first, f"{label} autofilter"), _cell(last, f"{label} autofilter")
            elif isinstance(af, tuple) and len(af) == 4:
                (r1, c1), (r2, c2) = (_cell(af[:2], f"{label} autofilter"),
                                      _cell(af[2:], f"{label} autofilter"))
            else:
                raise TypeError(f"{label} autofilter: expected 'A1:G40' or (row, col, row, col)")
            area = (min(r1, r2), min(c1, c2), max(r1, r2), max(c1, c2))
        orientation = {None: 0, "portrait": 1, "landscape": 2}.get(opts.get("orientation"), -1)
        if orientation < 0:
            raise ValueError(f"{label} orientation: {opts['orientation']!r} is not 'portrait' or 'landscape'")
        fit = opts.get("fit_to_width")
        fit_width = 0 if fit in (None, False) else 1 if fit is True else _positive_int(fit, f"{label} fit_to_width")
        fit_height = 0
        if opts.get("fit_to_height") is not None:
            fit_height = _positive_int(opts["fit_to_height"], f"{label} fit_to_height", 0)
            fit_width = fit_width or 1
        repeat = opts.get("repeat_rows")
        first_row = last_row = 0
        if repeat is not None:
            first_row, last_row = (repeat, repeat) if type(repeat) is int else tuple(repeat)
            for row in (first_row, last_row):
                if type(row) is not int:
                    raise TypeError(f"{label} repeat_rows: expected a row or a (first, last) tuple")
            if not 1 <= first_row <= last_row <= MAX_ROW:
                raise ValueError(f"{label} repeat_rows: rows {first_row}..{last_row} are not within 1..{MAX_ROW}")
        autofit = opts.get("autofit", False)
        if autofit is True:
            autofit = AUTOFIT_MAX_WIDTH
        elif autofit is False or autofit is None:
            autofit = 0.0
        elif isinstance(autofit, (int, float)) and 1 <= autofit <= 255:
            autofit = float(autofit)
        else:
            raise ValueError(f"{label} autofit: {autofit!r} is not True, False or a maximum width 1..255")
        gridlines = opts.get("print_gridlines", False)
        if not isinstance(gridlines, bool):
            raise TypeError(f"{label} print_gridlines: expected a bool")
        result[name] = (*freeze, *area, orientation, fit_width, fit_height, first_row, last_row,
                        float(autofit), gridlines)
    return result


def _text(value: Any, what: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{what}: expected a str, not {type(value).__name__}")
    return value


def _created(value: datetime | None) -> str:
    if value is None:
        value = DEFAULT_CREATED
    if not isinstance(value, datetime):
        raise TypeError(f"created: expected a datetime, not {type(value).__name__}")
    if value.tzinfo is not None:
        value = value.astimezone(timezone.utc)
    return value.strftime("%Y-%m-%dT%H:%M:%SZ")


def _compression(level: Any) -> int:
    if type(level) is not int or not 1 <= level <= 9:
        raise ValueError(f"compression: {level!r} is not a level 1..9")
    return level


# ---------------------------------------------------------------- the styles

def _escape(text: str) -> str:
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def _color(value: Any, what: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{what}: expected a colour such as '#1F4E79' or 'red'")
    text = _COLORS.get(value.lower(), value.lstrip("#"))
    if not re.fullmatch(r"[0-9A-Fa-f]{6}", text):
        raise ValueError(f"{what}: {value!r} is not a colour such as '#1F4E79' or 'red'")
    return "FF" + text.upper()


def is_date_format(code: str | int) -> bool:
    """Whether a number format shows a date or a time."""
    if isinstance(code, int):
        return code in _BUILTIN_DATE_IDS
    if code.lower() == "general":
        return False
    # Quoted texts, escaped characters and colour or condition brackets say nothing.
    stripped = re.sub(r'"[^"]*"|\\.|\[(?![hms]+\])[^\]]*\]', "", code, flags=re.IGNORECASE)
    return re.search(r"[dmyhs]", stripped, flags=re.IGNORECASE) is not None


class _StyleSheet:
    """Builds xl/styles.xml and the cell formats each style id stands for."""

    def __init__(self, styles: Mapping[str, Mapping[str, Any]], default: Mapping[str, Any]) -> None:
        if not isinstance(styles, Mapping):
            raise TypeError("styles: expected a dict from style id to a dict of properties")
        self.styles = styles
        self.default = self._checked(default, "default_style")
        self.num_formats: dict[str, int] = {}
        self.fonts: dict[tuple[Any, ...], int] = {}
        self.fills: dict[tuple[Any, ...], int] = {(None,): 0, ("gray125",): 1}
        self.borders: dict[tuple[Any, ...], int] = {}
        self.xfs: dict[tuple[Any, ...], int] = {}

    @staticmethod
    def _checked(props: Mapping[str, Any], what: str) -> dict[str, Any]:
        if not isinstance(props, Mapping):
            raise TypeError(f"{what}: expected a dict of format properties")
        if unknown := sorted(set(props) - STYLE_PROPERTIES):
            raise ValueError(f"{what}: unknown properties {', '.join(unknown)} "
                             f"(known: {', '.join(sorted(STYLE_PROPERTIES))})")
        return dict(props)

    def build(self) -> tuple[str, dict[str, tuple[int, int]], int]:
        base = self.xf(self.default, "default_style")
        assert base == 0
        refs = {}
        for style_id, props in self.styles.items():
            if not isinstance(style_id, str):
                raise TypeError(f"styles: style ids are str, not {type(style_id).__name__}")
            what = f"styles[{style_id!r}]"
            merged = {**self.default, **self._checked(props, what)}
            xf = self.xf(merged, what)
            date_xf = xf if is_date_format(merged.get("num_format", "General")) else \
                self.xf({**merged, "num_format": DATETIME_FORMAT}, what)
            refs[style_id] = (xf, date_xf)
        default_fmt = self.default.get("num_format", "General")
        date_xf = 0 if is_date_format(default_fmt) else \
            self.xf({**self.default, "num_format": DATETIME_FORMAT}, "default_style")
        return self.xml(), refs, date_xf

    def xf(self, p: dict[str, Any], what: str) -> int:
        key = (self.num_format(p.get("num_format", "General"), what), self.font(p, what),
               self.fill(p, what), self.border(p, what), self.alignment(p, what))
        return self.xfs.setdefault(key, len(self.xfs))

    def num_format(self, code: Any, what: str) -> int:
        if type(code) is int:
            if not 0 <= code <= 163:
                raise ValueError(f"{what} num_format: built-in format ids are 0..163, not {code}")
            return code
        if not isinstance(code, str) or not code:
            raise TypeError(f"{what} num_format: expected a format text such as '#,##0.00'")
        if code == "General":
            return 0
        return self.num_formats.setdefault(code, 164 + len(self.num_formats))

    def font(self, p: dict[str, Any], what: str) -> int:
        name = _text(p.get("font_name", "Calibri"), f"{what} font_name")
        size = p.get("font_size", 11)
        if not isinstance(size, (int, float)) or isinstance(size, bool) or not 1 <= size <= 409:
            raise ValueError(f"{what} font_size: {size!r} is not a size 1..409")
        underline = p.get("underline", False)
        if underline not in (False, None, 0):
            if underline not in _UNDERLINE:
                raise ValueError(f"{what} underline: {underline!r} is not True, 1, 2, 'single' or 'double'")
            underline = _UNDERLINE[underline]
        else:
            underline = None
        color = _color(p["font_color"], f"{what} font_color") if p.get("font_color") else None
        key = (name, float(size), self._flag(p, "bold", what), self._flag(p, "italic", what), underline, color)
        return self.fonts.setdefault(key, len(self.fonts))

    @staticmethod
    def _flag(p: dict[str, Any], name: str, what: str) -> bool:
        value = p.get(name, False)
        if not isinstance(value, (bool, int)) or value not in (0, 1):
            raise ValueError(f"{what} {name}: expected True or False, not {value!r}")
        return bool(value)

    def fill(self, p: dict[str, Any], what: str) -> int:
        if not p.get("bg_color"):
            return 0
        key = ("solid", _color(p["bg_color"], f"{what} bg_color"))
        return self.fills.setdefault(key, len(self.fills))

    def border(self, p: dict[str, Any], what: str) -> int:
        sides = []
        for side in ("left", "right", "top", "bottom"):
            style = p.get(side, p.get("border", 0))
            if type(style) is int and 0 <= style < len(_LINE_STYLES):
                style = _LINE_STYLES[style]
            if style not in _LINE_STYLES:
                raise ValueError(f"{what} {side}: {style!r} is not a line style 0..13 or one of "
                                 f"{', '.join(_LINE_STYLES)}")
            color = p.get(f"{side}_color", p.get("border_color"))
            sides.append((style, _color(color, f"{what} {side}_color") if color and style != "none" else None))
        return self.borders.setdefault(tuple(sides), len(self.borders))

    def alignment(self, p: dict[str, Any], what: str) -> tuple[Any, ...]:
        horizontal = p.get("align")
        if horizontal is not None and horizontal not in _ALIGN:
            raise ValueError(f"{what} align: {horizontal!r} is not one of {', '.join(_ALIGN)}")
        vertical = p.get("valign")
        if vertical is not None and vertical not in _VALIGN:
            raise ValueError(f"{what} valign: {vertical!r} is not one of {', '.join(_VALIGN)}")
        return (_ALIGN.get(horizontal), _VALIGN.get(vertical), self._flag(p, "text_wrap", what))

    def xml(self) -> str:
        out = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
               '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">']
        if self.num_formats:
            out.append(f'<numFmts count="{len(self.num_formats)}">')
            out += [f'<numFmt numFmtId="{i}" formatCode="{_escape(code)}"/>' for code, i in self.num_formats.items()]
            out.append("</numFmts>")
        out.append(f'<fonts count="{len(self.fonts)}">')
        for name, size, bold, italic, underline, color in self.fonts:
            out.append("<font>" + ("<b/>" if bold else "") + ("<i/>" if italic else ""))
            if underline:
                out.append("<u/>" if underline == "single" else f'<u val="{underline}"/>')
            out.append(f'<sz val="{size:g}"/>' + (f'<color rgb="{color}"/>' if color else "")
                       + f'<name val="{_escape(name)}"/></font>')
        out.append(f'</fonts><fills count="{len(self.fills)}">')
        for key in self.fills:
            if key == (None,):
                out.append('<fill><patternFill patternType="none"/></fill>')
            elif key == ("gray125",):
                out.append('<fill><patternFill patternType="gray125"/></fill>')
            else:
                out.append(f'<fill><patternFill patternType="solid"><fgColor rgb="{key[1]}"/>'
                           '<bgColor indexed="64"/></patternFill></fill>')
        out.append(f'</fills><borders count="{len(self.borders)}">')
        for sides in self.borders:
            out.append("<border>")
            for side, (style, color) in zip(("left", "right", "top", "bottom"), sides):
                if style == "none":
                    out.append(f"<{side}/>")
                else:
                    inner = f'<color rgb="{color}"/>' if color else '<color auto="1"/>'
                    out.append(f'<{side} style="{style}">{inner}</{side}>')
            out.append("<diagonal/></border>")
        out.append('</borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>'
                   f'</cellStyleXfs><cellXfs count="{len(self.xfs)}">')
        for fmt, font, fill, border, (horizontal, vertical, wrap) in self.xfs:
            attrs = f'numFmtId="{fmt}" fontId="{font}" fillId="{fill}" borderId="{border}" xfId="0"'
            attrs += (' applyNumberFormat="1"' if fmt else "") + (' applyFont="1"' if font else "")
            attrs += (' applyFill="1"' if fill else "") + (' applyBorder="1"' if border else "")
            if horizontal or vertical or wrap:
                align = (f' horizontal="{horizontal}"' if horizontal else "") + \
                    (f' vertical="{vertical}"' if vertical else "") + (' wrapText="1"' if wrap else "")
                out.append(f'<xf {attrs} applyAlignment="1"><alignment{align}/></xf>')
            else:
                out.append(f"<xf {attrs}/>")
        out.append('</cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/>'
                   "</cellStyles></styleSheet>")
        return "".join(out)



def read(file: Any, *, sheets: Any = None, values_only: bool = False, max_cells: int | None = None,
         styles: bool = False) -> Any:
    """Reads an .xlsx file into a new ``Book``.

    ``file`` is a path (str or path-like) or a binary file object. ``sheets``
    picks sheets by name or 0-based index (a single one or a list; the book
    keeps workbook order). ``values_only`` skips styles, comments and row and
    column sizes. ``max_cells`` refuses a file with more cells. With
    ``styles=True`` the result is ``(book, styles)``, ``styles`` mapping each
    style id the cells carry to its format properties in ``write``'s form.
    A file that is not a sound spreadsheet package raises ValueError naming
    the part and cell.
    """
    if isinstance(file, (str, bytes, os.PathLike)):
        with open(file, "rb") as f:
            data = f.read()
    elif hasattr(file, "read"):
        data = file.read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"file.read() returned {type(data).__name__}, expected bytes (open the file in binary mode)")
    else:
        raise TypeError(f"read() needs a path or a binary file object, not {type(file).__name__}")
    if sheets is None:
        chosen = None
    else:
        if isinstance(sheets, (str, int)):
            sheets = [sheets]
        chosen = []
        for s in sheets:
            if isinstance(s, bool) or not isinstance(s, (str, int)):
                raise TypeError(f"sheets holds {type(s).__name__}, expected a sheet name or index")
            chosen.append(s)
    if max_cells is not None:
        if isinstance(max_cells, bool) or not isinstance(max_cells, int) or max_cells < 0:
            raise ValueError(f"max_cells must be a non-negative integer, not {max_cells!r}")
    book, styles_xml, used_xfs, _date1904 = _vorlix._xlsx_read(data, chosen, bool(values_only), max_cells)
    table: dict[str, dict[str, Any]] = {}
    if used_xfs:
        names = {}
        for xf, props in _read_styles(styles_xml, used_xfs).items():
            name = _style_name(props)
            names[f"xf{xf}"] = name
            table[name] = props
        _vorlix._xlsx_rename_styles(book, names)
    return (book, table) if styles else book


def _style_name(props: Mapping[str, Any]) -> str:
    """A style id that follows from the format alone, so that a file written
    from a read book reads back with the same ids."""
    import hashlib
    import json

    digest = hashlib.blake2s(json.dumps(props, sort_keys=True).encode(), digest_size=4).hexdigest()
    return "s" + digest


_NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
_BUILTIN_FORMATS = {
    1: "0", 2: "0.00", 3: "#,##0", 4: "#,##0.00", 9: "0%", 10: "0.00%", 11: "0.00E+00", 12: "# ?/?",
    13: "# ??/??", 14: "mm-dd-yy", 15: "d-mmm-yy", 16: "d-mmm", 17: "mmm-yy", 18: "h:mm AM/PM",
    19: "h:mm:ss AM/PM", 20: "h:mm", 21: "h:mm:ss", 22: "m/d/yy h:mm", 37: "#,##0 ;(#,##0)",
    38: "#,##0 ;[Red](#,##0)", 39: "#,##0.00;(#,##0.00)", 40: "#,##0.00;[Red](#,##0.00)",
    45: "mm:ss", 46: "[h]:mm:ss", 47: "mmss.0", 48: "##0.0E+0", 49: "@",
}
_ALIGN_BACK = {v: k for k, v in _ALIGN.items() if k not in ("centre",)}
_VALIGN_BACK = {"top": "top", "center": "vcenter", "bottom": "bottom", "justify": "vjustify",
                "distributed": "vdistributed"}
_UNDERLINE_BACK = {"single": True, "double": 2, "singleAccounting": "single_accounting",
                   "doubleAccounting": "double_accounting"}


def _read_styles(styles_xml: str, used_xfs: list[int]) -> dict[int, dict[str, Any]]:
    """The format properties of the cell formats the cells use, from the
    package's style sheet (already checked natively: no document type
    declaration can reach here)."""
    if not styles_xml:
        return {xf: {} for xf in used_xfs}
    import xml.etree.ElementTree as ET

    root = ET.fromstring(styles_xml)

    def children(tag: str, child: str) -> list[Any]:
        node = root.find(_NS + tag)
        return [] if node is None else node.findall(_NS + child)

    codes = dict(_BUILTIN_FORMATS)
    for nf in children("numFmts", "numFmt"):
        try:
            codes[int(nf.get("numFmtId", ""))] = nf.get("formatCode", "")
        except ValueError:
            pass
    fonts, fills, borders, xfs = (children("fonts", "font"), children("fills", "fill"),
                                  children("borders", "border"), children("cellXfs", "xf"))

    def rgb(node: Any) -> str | None:
        value = None if node is None else node.get("rgb")
        return "#" + value[-6:] if value and len(value) >= 6 else None

    def index(node: Any, name: str, table: list[Any]) -> Any:
        try:
            i = int(node.get(name, "0"))
        except ValueError:
            return None
        return table[i] if 0 <= i < len(table) and i != 0 else None

    out: dict[int, dict[str, Any]] = {}
    for xf_index in used_xfs:
        if xf_index >= len(xfs):
            out[xf_index] = {}
            continue
        xf = xfs[xf_index]
        props: dict[str, Any] = {}
        fmt_id = int(xf.get("numFmtId", "0") or 0)
        if fmt_id and fmt_id in codes:
            props["num_format"] = codes[fmt_id]
        font = index(xf, "fontId", fonts)
        if font is not None:
            if font.find(_NS + "b") is not None and font.find(_NS + "b").get("val", "1") not in ("0", "false"):
                props["bold"] = True
            if font.find(_NS + "i") is not None and font.find(_NS + "i").get("val", "1") not in ("0", "false"):
                props["italic"] = True
            u = font.find(_NS + "u")
            if u is not None and u.get("val", "single") in _UNDERLINE_BACK:
                props["underline"] = _UNDERLINE_BACK[u.get("val", "single")]
            name = font.find(_NS + "name")
            if name is not None and name.get("val"):
                props["font_name"] = name.get("val")
            size = font.find(_NS + "sz")
            if size is not None:
                try:
                    props["font_size"] = float(size.get("val", ""))
                except ValueError:
                    pass
            color = rgb(font.find(_NS + "color"))
            if color:
                props["font_color"] = color
        fill = index(xf, "fillId", fills)
        if fill is not None:
            pattern = fill.find(_NS + "patternFill")
            if pattern is not None and pattern.get("patternType") == "solid":
                color = rgb(pattern.find(_NS + "fgColor"))
                if color:
                    props["bg_color"] = color
        border = index(xf, "borderId", borders)
        if border is not None:
            for side in ("top", "bottom", "left", "right"):
                node = border.find(_NS + side)
                if node is not None and node.get("style") in _LINE_STYLES:
                    props[side] = _LINE_STYLES.index(node.get("style"))
                    color = rgb(node.find(_NS + "color"))
                    if color:
                        props[side + "_color"] = color
        align = xf.find(_NS + "alignment")
        if align is not None:
            if align.get("horizontal") in _ALIGN_BACK:
                props["align"] = _ALIGN_BACK[align.get("horizontal")]
            if align.get("vertical") in _VALIGN_BACK:
                props["valign"] = _VALIGN_BACK[align.get("vertical")]
            if align.get("wrapText") in ("1", "true"):
                props["text_wrap"] = True
        out[xf_index] = props
    return out
