"""vorlix.xlsx.write: every feature read back with openpyxl and compared with
the book's document, random books round-tripped, refusals, determinism and
the file targets."""

from __future__ import annotations

import io
import math
import re
import threading
import zipfile
from datetime import datetime, timedelta, timezone
from pathlib import Path
from typing import Any

import openpyxl
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from openpyxl.utils import get_column_letter

import vorlix
import vorlix.xlsx as xlsx

# ------------------------------------------------------------------ helpers


def unescape(text: str) -> str:
    """The format's _xHHHH_ escapes, which openpyxl leaves in inline texts."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m[1], 16)), text)


def file_view(path: Any) -> list[dict[str, Any]]:
    """What an .xlsx file holds, in the terms of book_view."""
    formulas = openpyxl.load_workbook(path)
    cached = openpyxl.load_workbook(path, data_only=True)
    sheets = []
    for ws in formulas.worksheets:
        values = cached[ws.title]
        cells = {}
        # The stored cells only: a sparse sheet's full rectangle can have billions.
        stored = ws._cells.values()
        for c in stored:
            v = values.cell(c.row, c.column).value
            if c.value is None and v is None:
                continue
            if isinstance(v, str):
                v = unescape(v)
            cells[(c.row, c.column)] = (v, c.value if c.data_type == "f" else None)
        sheets.append({
            "name": ws.title,
            "state": ws.sheet_state,
            "merges": sorted(str(r) for r in ws.merged_cells.ranges),
            "cells": cells,
            "rows": {r: (d.height, d.hidden) for r, d in ws.row_dimensions.items()
                     if d.height is not None or d.hidden},
            "columns": {k: (d.width, d.hidden) for k, d in ws.column_dimensions.items()},
            "defaults": (ws.sheet_format.defaultRowHeight, ws.sheet_format.defaultColWidth),
            "comments": {(c.row, c.column): (unescape(c.comment.author), unescape(c.comment.text))
                         for c in stored if c.comment is not None},
        })
    return sheets


DATETIME_TEXT = re.compile(r"(\d{4}-\d\d-\d\d)T(\d\d:\d\d):(\d\d)(?:\.(\d+))?")


def expected_value(cell: dict[str, Any]) -> Any:
    value = cell["value"]
    # A "General" or formula cell shows a date-time only as its text; a text cell never is one.
    match = DATETIME_TEXT.fullmatch(value) if isinstance(value, str) and cell["data_type"] != "s" else None
    if match:
        day, minutes, seconds, fraction = match.groups()
        when = datetime.fromisoformat(f"{day} {minutes}:00") + timedelta(seconds=int(seconds))  # 60: a leap second
        # The file keeps milliseconds.
        return when + timedelta(milliseconds=round(int((fraction or "0").ljust(9, "0")) / 1e6))
    if value is None and cell["data_type"] == "n":
        return "#NUM!"
    return value


def book_view(book: Any) -> list[dict[str, Any]]:
    """What the file should hold, from the book's own document."""
    sheets = []
    for sheet in book.to_dict()["sheets"]:
        cells = {}
        for cell in sheet["cells"]:
            formula = cell.get("formula") if cell["data_type"] == "f" else None
            if formula is not None and not formula.startswith("="):
                formula = "=" + formula
            value = expected_value(cell)
            if value is None and formula is None:
                continue
            cells[(cell["row"], cell["column"])] = (value, formula)
        merges = {
            f"{get_column_letter(min(c1, c2))}{min(r1, r2)}:{get_column_letter(max(c1, c2))}{max(r1, r2)}"
            for r1, r2, c1, c2 in sheet.get("merge_cells", [])
        }
        comments: dict[tuple[int, int], list[tuple[str, str]]] = {}
        for c in sheet["comments"]:
            comments.setdefault((c["row"], c["column"]), []).append((c["author"], c["text"]))
        joined = {}
        for pos, group in comments.items():
            if len(group) == 1:
                joined[pos] = group[0]
            else:
                joined[pos] = (", ".join(dict.fromkeys(a for a, _ in group)),
                               "\n\n".join(f"{a}: {t}" for a, t in group))
        rows, columns = sheet["row_dimensions"], sheet["column_dimensions"]
        sheets.append({
            "name": sheet["name"],
            "state": sheet["sheet_state"],
            "merges": sorted(merges),
            "cells": cells,
            "rows": {int(k): (r["height"], r["hidden"]) for k, r in rows.get("rows", {}).items()},
            "columns": {get_column_letter(int(k)): (c["width"], c["hidden"])
                        for k, c in columns.get("columns", {}).items()},
            "defaults": (rows["default_height"], columns["default_width"]),
            "comments": joined,
        })
    return sheets


def normalise_merges(view: list[dict[str, Any]]) -> list[dict[str, Any]]:
    # openpyxl names a one-cell range "A1"; the document's view writes "A1:A1".
    for sheet in view:
        sheet["merges"] = sorted(m.split(":")[0] if len(set(m.split(":"))) == 1 else m for m in sheet["merges"])
    return view


def written(book: Any, path: Path, **options: Any) -> list[dict[str, Any]]:
    xlsx.write(book, path, **options)
    return file_view(path)


def one_sheet(name: str = "Data") -> tuple[vorlix.Book, vorlix.Sheet]:
    book = vorlix.Book()
    return book, book.add_sheet(name)


def full_book() -> vorlix.Book:
    book = vorlix.Book()
    data = book.add_sheet("Data")
    for col, text in enumerate(["Title", "12", "-2.5", "TRUE", "false", "2024-01-05 07:08:09",
                                "2147483648", "nan", "inf", "=not a formula", "  spaced  ", "Zürich ✓ 𝄞"], start=1):
        data.cell(1, col, text)
    data.cell(2, 1).set_value_datetime(datetime(2024, 2, 29, 23, 59, 59, 250000))
    data.cell(2, 2).set_value_number(1e16)
    data.cell(2, 3).set_value_integer(-2**31)
    data.cell(2, 4).set_value_bool(False)
    for col, (value, formula) in enumerate([("3", "=SUM(B1:B1)"), ("word", '=A1&""'), ("true", "=1=1"),
                                            ("2.5", "B1/4"), ("2024-01-05 00:00:00", "=DATE(2024,1,5)")], start=1):
        cell = data.cell(3, col, value)
        cell.formula = formula
    data.cell(4, 1, "5")
    data.cell(4, 1)  # "General", still holding 5
    data.cell(4, 2).style = "money"  # empty but styled
    data.cell(1048576, 16384, "far corner")
    data.add_merge_cells(6, 7, 1, 3)
    data.add_merge_cells(9, 8, 2, 1)  # end-first
    data.add_comment(1, 1, "first", "ann")
    data.add_comment(1, 1, "second", "bob")
    data.add_comment(20, 5, "on an empty cell", "ann")
    data.set_height_row(1, 30.0)
    data.set_hidden_row(5, True)
    data.set_height_row(70000, 12.5)  # a row without cells
    data.set_width_column(1, 16.0)
    data.set_hidden_column(7, True)
    book.add_sheet("Hidden", "hidden").cell(1, 1, "h")
    book.add_sheet("Very", "veryHidden")
    return book


STYLES = {"money": {"num_format": "#,##0.00", "bold": True}}

# ------------------------------------------------------------------ round trips


def test_every_feature_reads_back_as_the_document(tmp_path: Path) -> None:
    book = full_book()
    assert normalise_merges(written(book, tmp_path / "x.xlsx", styles=STYLES)) == normalise_merges(book_view(book))


def test_value_kinds_are_typed(tmp_path: Path) -> None:
    book = full_book()
    xlsx.write(book, tmp_path / "x.xlsx", styles=STYLES)
    ws = openpyxl.load_workbook(tmp_path / "x.xlsx")["Data"]
    got = [(c.data_type, c.value) for c in ws[1]][:12]
    assert got == [("s", "Title"), ("n", 12), ("n", -2.5), ("b", True), ("b", False),
                   ("d", datetime(2024, 1, 5, 7, 8, 9)), ("n", 2147483648), ("e", "#NUM!"), ("e", "#NUM!"),
                   ("s", "=not a formula"), ("s", "  spaced  "), ("s", "Zürich ✓ 𝄞")]
    assert ws["A2"].is_date and ws["A2"].number_format == xlsx.DATETIME_FORMAT
    # An empty cell with a style keeps it; a styled date-time gets a date format beside the style's font.
    assert ws["B4"].value is None and ws["B4"].number_format == "#,##0.00" and ws["B4"].font.b
    assert ws.cell(1048576, 16384).value == "far corner"


def test_service_book_and_formula_results(tmp_path: Path) -> None:
    class Report(vorlix.Service):
        pass

    service = Report(None)
    sheet = service._add_sheet("S")
    cell = sheet.cell(1, 1, "42")
    cell.formula = "=6*7"
    view = written(service, tmp_path / "s.xlsx")
    assert view[0]["cells"] == {(1, 1): (42, "=6*7")}


odd_text = st.lists(
    st.characters(blacklist_categories=("Cs",)) | st.sampled_from(["_x0041_", "_x", "\r\n", "\t", " "]),
    max_size=8,
).map("".join)
# openpyxl reads an empty author back as "None".
author_text = odd_text.filter(bool)
cell_value = st.one_of(
    odd_text.map(lambda t: ("text", t)),
    st.integers(-2**31, 2**31 - 1).map(lambda i: ("int", i)),
    st.floats(allow_nan=True, allow_infinity=True).map(lambda f: ("num", f)),
    st.booleans().map(lambda b: ("bool", b)),
    st.datetimes(min_value=datetime(1900, 1, 1), max_value=datetime(9999, 12, 31, 23, 59, 59)).map(
        lambda d: ("date", d.replace(microsecond=d.microsecond // 1000 * 1000))),
)
position = st.one_of(
    st.tuples(st.integers(1, 30), st.integers(1, 8)),
    st.tuples(st.integers(1, 1_048_576), st.integers(1, 16_384)),  # sparse, far apart
)


@st.composite
def random_books(draw: Any) -> vorlix.Book:
    book = vorlix.Book()
    names = draw(st.lists(st.text(alphabet="abcXYZ 12é", min_size=1, max_size=8).filter(lambda n: n == n.strip()),
                          min_size=1, max_size=3, unique_by=str.casefold))
    states = draw(st.lists(st.sampled_from(["visible", "hidden", "veryHidden"]), min_size=len(names),
                           max_size=len(names)))
    states[draw(st.integers(0, len(names) - 1))] = "visible"
    for name, state in zip(names, states):
        sheet = book.add_sheet(name, state)
        for (row, col), (kind, value) in draw(st.dictionaries(position, cell_value, max_size=25)).items():
            cell = sheet.cell(row, col)
            if kind == "text":
                cell.value = value
            elif kind == "int":
                cell.set_value_integer(value)
            elif kind == "num":
                cell.set_value_number(value)
            elif kind == "bool":
                cell.set_value_bool(value)
            else:
                cell.set_value_datetime(value)
            # (The document shows a NaN result and no result alike, as null.)
            if draw(st.integers(0, 9)) == 0 and not (kind == "num" and not math.isfinite(value)):
                cell.formula = "=1+1"
        taken: list[tuple[int, int, int, int]] = []
        for r1, c1, h, w in draw(st.lists(st.tuples(st.integers(40, 60), st.integers(1, 10), st.integers(0, 2),
                                                    st.integers(0, 2)), max_size=3)):
            rect = (r1, r1 + h, c1, c1 + w)
            if any(rect[0] <= o[1] and o[0] <= rect[1] and rect[2] <= o[3] and o[2] <= rect[3] for o in taken):
                continue
            taken.append(rect)
            sheet.add_merge_cells(*rect)
        for (row, col), text, author in draw(st.lists(st.tuples(position, odd_text, author_text), max_size=3)):
            sheet.add_comment(row, col, text, author)
        for row, height, hidden in draw(st.lists(st.tuples(st.integers(1, 100), st.floats(0, 409), st.booleans()),
                                                 max_size=3)):
            sheet.set_height_row(row, height)
            sheet.set_hidden_row(row, hidden)
        for col, width, hidden in draw(st.lists(st.tuples(st.integers(1, 16384), st.floats(0, 255), st.booleans()),
                                                max_size=3)):
            sheet.set_width_column(col, width)
            sheet.set_hidden_column(col, hidden)
    return book


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(book=random_books())
def test_random_books_round_trip(tmp_path: Path, book: vorlix.Book) -> None:
    path = tmp_path / "r.xlsx"
    got = normalise_merges(written(book, path))
    want = normalise_merges(book_view(book))
    for g, w in zip(got, want):
        # openpyxl reads heights and widths as written, whole or not; NaN-free by construction.
        g["rows"] = {k: (float(h), hid) for k, (h, hid) in g["rows"].items()}
        w["rows"] = {k: (float(h), hid) for k, (h, hid) in w["rows"].items()}
    assert got == want


def test_many_cells_cross_slices_with_dimension_rows_between(tmp_path: Path) -> None:
    book, sheet = one_sheet()
    for row in range(1, 9001, 2):
        for col in range(1, 8):
            sheet.cell(row, col).set_value_integer(row * 10 + col)
    for row in range(2, 9002, 500):  # rows with only a height, between rows with cells
        sheet.set_height_row(row, 33.0)
    got = written(book, tmp_path / "big.xlsx")[0]
    assert got["cells"] == {(r, c): (r * 10 + c, None) for r in range(1, 9001, 2) for c in range(1, 8)}
    assert got["rows"] == {r: (33.0, False) for r in range(2, 9002, 500)}


def test_control_characters_are_escaped_not_dropped(tmp_path: Path) -> None:
    text = "".join(chr(c) for c in range(32)) + "\x7f\ufffe\uffff_x0041_ end _x0041\x02"
    book, sheet = one_sheet()
    sheet.cell(1, 1, text)
    sheet.add_comment(1, 1, text, "a\x01b")
    xlsx.write(book, tmp_path / "c.xlsx")
    with zipfile.ZipFile(tmp_path / "c.xlsx") as z:
        xml = z.read("xl/worksheets/sheet1.xml").decode()
    assert "_x0001_" in xml and "_x005F_x0041_" in xml and "&#13;" in xml and "\x01" not in xml
    ws = openpyxl.load_workbook(tmp_path / "c.xlsx")["Data"]
    assert unescape(ws["A1"].value) == text
    assert (unescape(ws["A1"].comment.text), unescape(ws["A1"].comment.author)) == (text, "a\x01b")


# ------------------------------------------------------------------ styles and options


def test_style_properties_reach_the_cells(tmp_path: Path) -> None:
    book, sheet = one_sheet()
    styles = {
        "head": {"bold": True, "italic": True, "underline": 2, "font_name": "Arial", "font_size": 14,
                 "font_color": "#1F4E79", "bg_color": "yellow", "border": 1, "border_color": "red",
                 "align": "center", "valign": "vcenter", "text_wrap": True},
        "total": {"num_format": "#,##0.00", "top": "medium"},
        "date": {"num_format": "dd/mm/yyyy"},
    }
    sheet.cell(1, 1, "Head").style = "head"
    sheet.cell(2, 1, "1234.5").style = "total"
    sheet.cell(3, 1, "2024-01-05 00:00:00").style = "date"
    sheet.cell(4, 1, "2024-01-05 00:00:00").style = "total"
    xlsx.write(book, tmp_path / "s.xlsx", styles=styles, default_style={"font_name": "Arial"})
    ws = openpyxl.load_workbook(tmp_path / "s.xlsx")["Data"]
    head = ws["A1"]
    assert (head.font.b, head.font.i, head.font.u, head.font.name, head.font.sz) == (True, True, "double", "Arial", 14)
    assert head.font.color.rgb == "FF1F4E79" and head.fill.fgColor.rgb == "FFFFFF00"
    assert {head.border.left.style, head.border.top.style} == {"thin"} and head.border.top.color.rgb == "FFFF0000"
    assert (head.alignment.horizontal, head.alignment.vertical, head.alignment.wrap_text) == ("center", "center", True)
    assert ws["A2"].number_format == "#,##0.00" and ws["A2"].border.top.style == "medium"
    assert ws["A2"].border.bottom.style is None and ws["A2"].font.name == "Arial"
    assert ws["A3"].number_format == "dd/mm/yyyy"
    # A date-time under a style without a date format still shows as a date, with the style's border.
    assert ws["A4"].is_date and ws["A4"].border.top.style == "medium"


def test_sheet_options(tmp_path: Path) -> None:
    book, sheet = one_sheet()
    sheet.cell(1, 1, "Heading")
    sheet.cell(2, 1, "x" * 200)
    sheet.cell(2, 2, "12")
    sheet.set_hidden_column(2, True)
    sheet.cell(3, 3, "merged title over columns").style = "t"
    sheet.add_merge_cells(3, 3, 3, 5)
    xlsx.write(book, tmp_path / "o.xlsx", styles={"t": {}}, sheets={"Data": {
        "freeze_panes": "B2", "autofilter": "A1:C3", "orientation": "landscape", "fit_to_width": 1,
        "repeat_rows": (1, 2), "autofit": 40, "print_gridlines": True}})
    wb = openpyxl.load_workbook(tmp_path / "o.xlsx")
    ws = wb["Data"]
    assert ws.freeze_panes == "B2" and ws.auto_filter.ref == "A1:C3"
    assert ws.page_setup.orientation == "landscape" and ws.sheet_properties.pageSetUpPr.fitToPage
    assert (ws.page_setup.fitToWidth, ws.page_setup.fitToHeight) == (1, 0)
    assert ws.print_title_rows == "$1:$2" and ws.print_options.gridLines
    assert ws.column_dimensions["A"].width == 40  # capped
    assert 4 <= ws.column_dimensions["B"].width < 20 and ws.column_dimensions["B"].hidden  # hidden flag kept
    assert "C" not in ws.column_dimensions  # a title merged over columns does not widen one


@pytest.mark.parametrize(("options", "error", "message"), [
    ({"styles": {"s": {"colour": "red"}}}, ValueError, "styles['s']: unknown properties colour"),
    ({"styles": {"s": {"font_color": "reddish"}}}, ValueError, "'reddish' is not a colour"),
    ({"styles": {"s": {"border": 99}}}, ValueError, "styles['s'] left: 99 is not a line style"),
    ({"styles": {"s": {"align": "middle"}}}, ValueError, "styles['s'] align: 'middle'"),
    ({"styles": {"s": {"bold": "yes"}}}, ValueError, "styles['s'] bold: expected True or False"),
    ({"styles": {"s": {"font_size": 0}}}, ValueError, "font_size: 0 is not a size"),
    ({"sheets": {"Nope": {}}}, ValueError, "the book has no sheet 'Nope'"),
    ({"sheets": {"Data": {"freeze": "A2"}}}, ValueError, "unknown options freeze"),
    ({"sheets": {"Data": {"freeze_panes": "A0"}}}, ValueError, "row 0, column 1 lies outside"),
    ({"sheets": {"Data": {"autofilter": "A1"}}}, ValueError, "is not a range such as 'A1:G40'"),
    ({"sheets": {"Data": {"orientation": "sideways"}}}, ValueError, "'sideways' is not 'portrait' or 'landscape'"),
    ({"sheets": {"Data": {"repeat_rows": (3, 1)}}}, ValueError, "rows 3..1 are not within"),
    ({"sheets": {"Data": {"autofit": 0}}}, ValueError, "autofit: 0 is not True"),
    ({"compression": 0}, ValueError, "compression: 0 is not a level 1..9"),
    ({"created": "2024"}, TypeError, "created: expected a datetime"),
])
def test_bad_options_are_refused(tmp_path: Path, options: dict[str, Any], error: type, message: str) -> None:
    book, sheet = one_sheet()
    sheet.cell(1, 1, "x")
    with pytest.raises(error, match=re.escape(message)):
        xlsx.write(book, tmp_path / "x.xlsx", **options)
    assert list(tmp_path.iterdir()) == []


# ------------------------------------------------------------------ refusals


REFUSED = [
    ("row 0", lambda b, s: s.cell(0, 1, "x"), "sheet 'Data', row 0, column 1: outside the file's rows"),
    ("column 16385", lambda b, s: s.cell(1, 16385, "x"), "sheet 'Data', row 1, column 16385: outside"),
    ("row 1048577", lambda b, s: s.cell(1048577, 1, "x"), "row 1048577, column 1: outside"),
    ("name with /", lambda b, s: b.add_sheet("a/b"), "sheet name 'a/b': none of"),
    ("empty name", lambda b, s: b.add_sheet(""), "sheet name '': a sheet name has 1 to 31"),
    ("long name", lambda b, s: b.add_sheet("x" * 32), "a sheet name has 1 to 31 characters"),
    ("names equal but for case", lambda b, s: b.add_sheet("DATA"), "sheet name 'DATA': used twice"),
    ("names equal but for Unicode case", lambda b, s: (b.add_sheet("Straße"), b.add_sheet("STRASSE")),
     "sheet name 'STRASSE': used twice"),
    ("apostrophe", lambda b, s: b.add_sheet("'quoted'"), "may not begin or end with an apostrophe"),
    ("control character in name", lambda b, s: b.add_sheet("a\x01"), "control character"),
    ("unknown state", lambda b, s: s.set_sheet_state("gone"), "sheet 'Data': unknown sheet_state 'gone'"),
    ("no visible sheet", lambda b, s: s.set_sheet_state("hidden"), "no visible sheet"),
    ("empty book", None, "no visible sheet"),
    ("unknown style", lambda b, s: setattr(s.cell(2, 3, "x"), "style", "fancy"),
     "sheet 'Data', cell C2: unknown style id 'fancy'"),
    ("long text", lambda b, s: s.cell(3, 2, "x" * 32768), "sheet 'Data', cell B3: text longer than 32,767"),
    ("long text in UTF-16 units", lambda b, s: s.cell(3, 2, "𝄞" * 16384), "cell B3: text longer"),
    ("long formula", lambda b, s: setattr(s.cell(1, 1), "formula", "=" + "1+" * 4100 + "1"),
     "cell A1: formula longer than 8,192"),
    ("empty formula", lambda b, s: setattr(s.cell(1, 1), "formula", "="), "sheet 'Data', cell A1: empty formula"),
    ("year 1899", lambda b, s: s.cell(4, 4, "1899-12-31 00:00:00"),
     "sheet 'Data', cell D4: date-time '1899-12-31 00:00:00' lies outside"),
    ("year 10000", lambda b, s: s.cell(4, 4, "+10000-01-01 00:00:00"), "cell D4: date-time"),
    ("overlapping merges", lambda b, s: (s.add_merge_cells(1, 2, 1, 2), s.add_merge_cells(2, 3, 2, 3)),
     "sheet 'Data', cell B2: the merged range B2:C3 overlaps another merged range"),
    ("merge beyond the sheet", lambda b, s: s.add_merge_cells(1, 1, 1, 16385), "a merged range reaches outside"),
    ("comment in row 0", lambda b, s: s.add_comment(0, 1, "t", "a"), "row 0, column 1: a comment outside"),
    ("width 300", lambda b, s: s.set_width_column(2, 300.0), "sheet 'Data', column 2 width: 300 is not within 0..255"),
    ("NaN width", lambda b, s: s.set_width_column(2, float("nan")), "column 2 width: nan is not within"),
    ("negative height", lambda b, s: s.set_height_row(4, -1.0), "row 4 height: -1 is not within 0..409"),
    ("hidden row 0", lambda b, s: s.set_hidden_row(0, True), "sheet 'Data', row 0: outside the file's rows"),
    ("column 16385 entry", lambda b, s: s.set_hidden_column(16385, True), "column 16385: outside"),
]


@pytest.mark.parametrize(("build", "message"), [case[1:] for case in REFUSED], ids=[c[0] for c in REFUSED])
def test_what_the_file_cannot_hold_is_refused_before_writing(tmp_path: Path, build: Any, message: str) -> None:
    if build is None:
        book = vorlix.Book()
    else:
        book, sheet = one_sheet()
        build(book, sheet)
    target = tmp_path / "x.xlsx"
    with pytest.raises(ValueError, match=re.escape(message)):
        xlsx.write(book, target)
    assert list(tmp_path.iterdir()) == []
    stream = io.BytesIO()
    with pytest.raises(ValueError, match=re.escape(message)):
        xlsx.write(book, stream)
    assert stream.getvalue() == b""


def test_bad_book_and_file_arguments() -> None:
    with pytest.raises(TypeError, match="needs a vorlix Book or Service, not dict"):
        xlsx.write({}, io.BytesIO())
    with pytest.raises(TypeError, match="needs a path or a binary file object, not int"):
        xlsx.write(vorlix.Book(), 3)


# ------------------------------------------------------------------ output


def test_output_is_deterministic(tmp_path: Path) -> None:
    book = full_book()
    first, second = io.BytesIO(), io.BytesIO()
    xlsx.write(book, first, styles=STYLES)
    xlsx.write(book, second, styles=STYLES)
    assert first.getvalue() == second.getvalue()
    xlsx.write(book, tmp_path / "x.xlsx", styles=STYLES)
    assert (tmp_path / "x.xlsx").read_bytes() == first.getvalue()
    with zipfile.ZipFile(first) as z:
        assert z.testzip() is None  # every CRC matches
        assert {i.date_time for i in z.infolist()} == {(1980, 1, 1, 0, 0, 0)}
        assert z.namelist()[0] == "[Content_Types].xml"
    # A given time changes the document properties and nothing else.
    later = io.BytesIO()
    xlsx.write(book, later, styles=STYLES, created=datetime(2024, 5, 6, 7, 8, 9, tzinfo=timezone.utc))
    with zipfile.ZipFile(first) as a, zipfile.ZipFile(later) as b:
        changed = [n for n in a.namelist() if a.read(n) != b.read(n)]
        assert changed == ["docProps/core.xml"]
        assert b"2024-05-06T07:08:09Z" in b.read("docProps/core.xml")
    assert openpyxl.load_workbook(later).properties.created == datetime(2024, 5, 6, 7, 8, 9)


def test_concurrent_writes_of_one_book_agree() -> None:
    book = full_book()
    results: list[bytes] = []

    def run() -> None:
        out = io.BytesIO()
        xlsx.write(book, out, styles=STYLES)
        results.append(out.getvalue())

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 4 and len(set(results)) == 1


def test_edits_from_another_thread_wait_for_the_write_and_nothing_locks_up(tmp_path: Path) -> None:
    book, sheet = one_sheet()
    for row in range(1, 5001):
        for col in range(1, 11):
            sheet.cell(row, col).set_value_integer(row)
    done = threading.Event()
    edits = 0

    def edit() -> None:
        nonlocal edits
        while not done.is_set():
            sheet.cell(6000 + edits % 100, 1, "late")
            edits += 1

    editor = threading.Thread(target=edit)
    editor.start()
    try:
        for k in range(5):
            xlsx.write(book, tmp_path / f"{k}.xlsx")
    finally:
        done.set()
        editor.join()
    assert edits > 0  # the editor ran alongside the writes
    got = file_view(tmp_path / "4.xlsx")[0]["cells"]
    assert all(got[(row, 1)] == (row, None) for row in range(1, 5001))


class FailingFile(io.RawIOBase):
    def __init__(self, fail_after: int) -> None:
        self.taken = 0
        self.fail_after = fail_after

    def writable(self) -> bool:
        return True

    def write(self, data: Any) -> int:
        if self.taken >= self.fail_after:
            raise OSError(28, "No space left on device")
        self.taken += len(data)
        return len(data)


def test_file_object_errors_propagate() -> None:
    book = full_book()
    with pytest.raises(OSError, match="No space left"):
        xlsx.write(book, FailingFile(0), styles=STYLES)


def test_partial_writes_of_raw_streams_are_completed() -> None:
    class Trickle(io.RawIOBase):
        def __init__(self) -> None:
            self.data = bytearray()

        def writable(self) -> bool:
            return True

        def write(self, data: Any) -> int:
            self.data += bytes(data[:1000])
            return min(1000, len(data))

    book = full_book()
    out, whole = Trickle(), io.BytesIO()
    xlsx.write(book, out, styles=STYLES)
    xlsx.write(book, whole, styles=STYLES)
    assert bytes(out.data) == whole.getvalue()


def test_paths_are_replaced_whole_or_not_at_all(tmp_path: Path) -> None:
    target = tmp_path / "report.xlsx"
    target.write_bytes(b"old")
    book, sheet = one_sheet()
    sheet.cell(0, 1, "bad")
    with pytest.raises(ValueError):
        xlsx.write(book, str(target))
    assert target.read_bytes() == b"old" and sorted(tmp_path.iterdir()) == [target]
    sheet.cell(1, 1, "good")
    book2, sheet2 = one_sheet()
    sheet2.cell(1, 1, "good")
    xlsx.write(book2, target)
    assert openpyxl.load_workbook(target)["Data"]["A1"].value == "good"
    assert sorted(tmp_path.iterdir()) == [target]
    with pytest.raises(FileNotFoundError):
        xlsx.write(book2, tmp_path / "missing" / "x.xlsx")
    xlsx.write(book2, bytes(tmp_path / "b.xlsx"))
    assert (tmp_path / "b.xlsx").exists()


def test_sheet_defaults_are_written(tmp_path: Path) -> None:
    book, sheet = one_sheet()
    sheet.cell(1, 1, "x")
    fmt = openpyxl.load_workbook(written_path(book, tmp_path))["Data"].sheet_format
    assert (fmt.defaultRowHeight, fmt.defaultColWidth) == (vorlix.DEFAULT_ROW_HEIGHT, vorlix.DEFAULT_COLUMN_WIDTH)


def written_path(book: Any, tmp_path: Path) -> Path:
    path = tmp_path / "d.xlsx"
    xlsx.write(book, path)
    return path
