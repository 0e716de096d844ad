"""vorlix.xlsx.read: files written by vorlix.xlsx.write, openpyxl and XlsxWriter
read back as written, read -> write -> read is stable, and hostile packages
are refused with a ValueError naming the part and the cell."""

from __future__ import annotations

import io
import random
import re
import struct
import threading
import zipfile
from datetime import datetime
from typing import Any
from collections.abc import Callable

import openpyxl
import pytest
import xlsxwriter
from openpyxl.comments import Comment as OpenpyxlComment

import vorlix
import vorlix.xlsx as xlsx

# ------------------------------------------------------------------ helpers


def written(book: Any, **options: Any) -> bytes:
    out = io.BytesIO()
    xlsx.write(book, out, **options)
    return out.getvalue()


def cells(book: Any, sheet: int = 0) -> dict[tuple[int, int], tuple[str, str, str | None]]:
    """(row, column) -> (value text, data type, formula) of a sheet's cells."""
    return {(c.row, c.column): (c.value, c.data_type, c.formula) for c in book.sheets[sheet].cells}


def sheet_with(*values: str) -> Any:
    book = vorlix.Book()
    sheet = book.add_sheet("S")
    for i, v in enumerate(values, start=1):
        sheet.cell(i, 1, v)
    return book


def typed(setter: str, value: Any) -> Any:
    book = vorlix.Book()
    getattr(book.add_sheet("S").cell(1, 1), setter)(value)
    return book


def full_book() -> Any:
    book = vorlix.Book()
    s = book.add_sheet("Data")
    s.cell(1, 1, "hello")
    s.cell(1, 2, "42")
    s.cell(1, 3, "1.5")
    s.cell(1, 4, "true")
    s.cell(2, 1, "2024-01-05 07:08:09")
    s.cell(2, 2, "3").formula = "=A1+1"
    s.cell(2, 3, "x").formula = "=UPPER(A1)"
    s.cell(2, 4, "false").formula = "=1>2"
    s.cell(3, 1).formula = "=NOW()"
    s.add_merge_cells(1, 2, 5, 6)
    s.add_merge_cells(10, 12, 1, 1)
    s.add_comment(5, 5, "a note\nwith two lines", "Ann")
    s.set_height_row(3, 30.5)
    s.set_hidden_row(4, True)
    s.set_width_column(2, 12.25)
    s.set_hidden_column(3, True)
    book.add_sheet("Hidden", "hidden").cell(1, 1, "h")
    book.add_sheet("Very", "veryHidden")
    return book


# ---------------------------------------------------- round trips: vorlix


WRITER_BOOKS: list[tuple[str, Callable[[], Any]]] = [
    ("features", full_book),
    ("texts", lambda: sheet_with("  lead and trail  ", "tab\there", "line\r\nbreak\rcr", "_x0041_ literal",
                                 "ctrl \x01\x1f\x7f", "ünïcödé 😀", "<&>\"'", "=not a formula", "007x")),
    ("integers", lambda: sheet_with("0", "-2147483648", "2147483647", "007")),
    ("numbers", lambda: sheet_with("2147483648", "0.1", "-0.0", "1e300", "1e-300", "5e-324", "123456789.125")),
    ("integral double", lambda: typed("set_value_number", 3.0)),
    ("dates", lambda: sheet_with("1900-01-01 00:00:00", "1900-02-28 23:59:59", "1900-03-01 00:00:00",
                                 "9999-12-31 23:59:59", "2024-02-29 12:00:00")),
    ("milliseconds", lambda: typed("set_value_datetime", datetime(2024, 1, 2, 3, 4, 5, 250000))),
]


@pytest.mark.parametrize("make", [m for _, m in WRITER_BOOKS], ids=[n for n, _ in WRITER_BOOKS])
def test_writer_files_read_back_exactly(make: Callable[[], Any]) -> None:
    book = make()
    assert xlsx.read(io.BytesIO(written(book))).to_json() == book.to_json()


def test_corner_cells_and_many_rows_read_back() -> None:
    book = vorlix.Book()
    s = book.add_sheet("S")
    s.cell(1048576, 16384, "far")
    # Over a megabyte of sheet XML: the part is read in several pieces.
    for r in range(1, 30001):
        s.cell(r, 1 + r % 7, f"row {r} " * 3)
        s.cell(r, 9, str(r))
    again = xlsx.read(io.BytesIO(written(book)))
    assert again.to_json() == book.to_json()


def test_nan_is_read_as_the_error_it_was_written_as() -> None:
    data = written(typed("set_value_number", float("nan")))
    assert cells(xlsx.read(io.BytesIO(data))) == {(1, 1): ("#NUM!", "e", None)}


def test_styles_round_trip_and_ids_are_stable() -> None:
    book = sheet_with("x", "5", "2024-01-01 00:00:00", "plain")
    s = book.sheets[0]
    for row, style in ((1, "money"), (2, "head"), (3, "money")):
        s.cell(row, 1).style = style
    styles = {
        "money": {"num_format": "#,##0.00", "bold": True, "font_color": "red", "bg_color": "#00FF00",
                  "border": 1, "align": "center", "text_wrap": True},
        "head": {"italic": True, "font_size": 14, "underline": True, "font_name": "Arial", "valign": "top",
                 "top": 2, "top_color": "blue"},
    }
    first, table = xlsx.read(io.BytesIO(written(book, styles=styles)), styles=True)
    ids = {c.row: c.style for c in first.sheets[0].cells}
    assert ids[4] is None and len({ids[1], ids[2], ids[3]}) == 3
    assert set(table) == {ids[1], ids[2], ids[3]}
    assert table[ids[1]] | {} == {
        "num_format": "#,##0.00", "bold": True, "font_name": "Calibri", "font_size": 11.0, "font_color": "#FF0000",
        "bg_color": "#00FF00", "top": 1, "bottom": 1, "left": 1, "right": 1, "align": "center", "text_wrap": True}
    assert table[ids[2]]["top_color"] == "#0000FF" and table[ids[2]]["underline"] is True
    assert xlsx.is_date_format(table[ids[3]]["num_format"])
    second, table2 = xlsx.read(io.BytesIO(written(first, styles=table)), styles=True)
    assert second.to_json() == first.to_json() and table2 == table


def test_options_pick_sheets_and_skip_what_values_only_skips() -> None:
    data = written(full_book())
    assert [s.name for s in xlsx.read(io.BytesIO(data), sheets=["Very", 0]).sheets] == ["Data", "Very"]
    assert [s.name for s in xlsx.read(io.BytesIO(data), sheets="Hidden").sheets] == ["Hidden"]
    lean = xlsx.read(io.BytesIO(data), values_only=True).sheets[0]
    assert lean.comments == [] and lean.get_height_by_row(3) == vorlix.DEFAULT_ROW_HEIGHT
    assert cells(xlsx.read(io.BytesIO(data)))[(2, 2)] == cells(xlsx.read(io.BytesIO(data), values_only=True))[(2, 2)]
    assert sum(len(s.cells) for s in xlsx.read(io.BytesIO(data), max_cells=10).sheets) == 10
    with pytest.raises(ValueError, match="more than 9 cells"):
        xlsx.read(io.BytesIO(data), max_cells=9)


@pytest.mark.parametrize(("options", "error", "message"), [
    ({"sheets": ["Nope"]}, ValueError, "no sheet named 'Nope'"),
    ({"sheets": [7]}, ValueError, "no sheet at index 7"),
    ({"sheets": [1.5]}, TypeError, "expected a sheet name or index"),
    ({"max_cells": 5}, ValueError, "more than 5 cells"),
    ({"max_cells": -1}, ValueError, "max_cells"),
])
def test_bad_options(options: dict[str, Any], error: type, message: str) -> None:
    with pytest.raises(error, match=message):
        xlsx.read(io.BytesIO(written(full_book())), **options)


def test_path_and_file_object_and_wrong_arguments(tmp_path: Any) -> None:
    book = full_book()
    path = tmp_path / "b.xlsx"
    xlsx.write(book, path)
    assert xlsx.read(path).to_json() == xlsx.read(str(path)).to_json() == book.to_json()
    with pytest.raises(TypeError, match="binary mode"):
        xlsx.read(io.StringIO("x"))
    with pytest.raises(TypeError, match="path or a binary file object"):
        xlsx.read(42)
    with pytest.raises(FileNotFoundError):
        xlsx.read(tmp_path / "missing.xlsx")


def test_reads_run_in_parallel_threads() -> None:
    data = written(full_book())
    expected = full_book().to_json()
    results: list[str] = []
    threads = [threading.Thread(target=lambda: results.append(xlsx.read(io.BytesIO(data)).to_json()))
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 4


# ------------------------------------------------- round trips: the peers


def openpyxl_file(date1904: bool = False) -> bytes:
    wb = openpyxl.Workbook()
    if date1904:
        wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "One"
    for ref, v in {"A1": "text", "A2": 42, "A3": 1.5, "A4": True, "A5": datetime(2024, 1, 5, 7, 8, 9),
                   "A6": "=A2*2", "A7": 2**31, "A8": " spaced ", "A9": datetime(1900, 1, 1)}.items():
        ws[ref] = v
    ws.merge_cells("B1:C2")
    ws["D1"].comment = OpenpyxlComment("hi", "bob")
    ws.row_dimensions[3].height = 30
    ws.column_dimensions["B"].width = 12
    wb.create_sheet("Two").sheet_state = "hidden"
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


@pytest.mark.parametrize("date1904", [False, True])
def test_openpyxl_file(date1904: bool) -> None:
    book = xlsx.read(io.BytesIO(openpyxl_file(date1904)))
    assert [(s.name, s.sheet_state) for s in book.sheets] == [("One", "visible"), ("Two", "hidden")]
    assert cells(book) == {
        (1, 1): ("text", "s", None), (2, 1): ("42", "n", None), (3, 1): ("1.5", "n", None),
        (4, 1): ("true", "b", None), (5, 1): ("2024-01-05 07:08:09", "d", None),
        (6, 1): ("", "f", "=A2*2"), (7, 1): ("2147483648", "n", None), (8, 1): (" spaced ", "s", None),
        # The 1904 system cannot show 1900: the serial stays a number.
        (9, 1): ("-1460", "n", None) if date1904 else ("1900-01-01 00:00:00", "d", None),
    }
    s = book.sheets[0]
    assert s.merge_cells == [(1, 2, 2, 3)]
    assert [(c.row, c.column, c.author, c.text) for c in s.comments] == [(1, 4, "bob", "hi")]
    assert (s.get_height_by_row(3), s.get_width_by_column(2)) == (30.0, 12.0)


def xlsxwriter_file(date1904: bool = False) -> bytes:
    out = io.BytesIO()
    wb = xlsxwriter.Workbook(out, {"in_memory": True, "date_1904": date1904})
    ws = wb.add_worksheet("X")
    ws.write_string(0, 0, "text")
    ws.write_number(1, 0, 42)
    ws.write_number(2, 0, 1.5)
    ws.write_boolean(3, 0, True)
    ws.write_datetime(4, 0, datetime(2024, 1, 5, 7, 8, 9, 500000), wb.add_format({"num_format": "yyyy-mm-dd hh:mm"}))
    ws.write_formula(5, 0, "=A2*2", None, 84)
    ws.write_formula(6, 0, '="a"&"b"', None, "ab")
    ws.write_string(7, 0, "text")  # a shared string used twice
    ws.merge_range("B1:C2", "merged")
    ws.write_comment("D1", "hi", {"author": "bob"})
    ws.set_row(2, 30)
    ws.set_column(1, 1, 12)
    wb.add_worksheet("Y").hide()
    wb.close()
    return out.getvalue()


@pytest.mark.parametrize("date1904", [False, True])
def test_xlsxwriter_file(date1904: bool) -> None:
    book = xlsx.read(io.BytesIO(xlsxwriter_file(date1904)))
    assert [(s.name, s.sheet_state) for s in book.sheets] == [("X", "visible"), ("Y", "hidden")]
    assert cells(book) == {
        (1, 1): ("text", "s", None), (2, 1): ("42", "n", None), (3, 1): ("1.5", "n", None),
        (4, 1): ("true", "b", None), (5, 1): ("2024-01-05 07:08:09.500", "d", None),
        (6, 1): ("84", "f", "=A2*2"), (7, 1): ("ab", "f", '="a"&"b"'), (8, 1): ("text", "s", None),
        (1, 2): ("merged", "s", None),
    }
    s = book.sheets[0]
    assert s.merge_cells == [(1, 2, 2, 3)]
    assert [(c.author, c.text) for c in s.comments] == [("bob", "hi")]
    assert (s.get_height_by_row(3), s.get_hidden_by_row(3)) == (30.0, False)


@pytest.mark.parametrize("make", [openpyxl_file, xlsxwriter_file])
def test_read_write_read_is_stable(make: Callable[[], bytes]) -> None:
    first, styles = xlsx.read(io.BytesIO(make()), styles=True)
    second, styles2 = xlsx.read(io.BytesIO(written(first, styles=styles)), styles=True)
    assert second.to_json() == first.to_json() and styles2 == styles


# ------------------------------------------------------- hostile packages

CT = ('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/>'
      '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.'
      'spreadsheetml.sheet.main+xml"/>'
      '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-'
      'officedocument.spreadsheetml.worksheet+xml"/></Types>')
ROOT_RELS = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
             '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
             'officeDocument" Target="xl/workbook.xml"/></Relationships>')
WORKBOOK = ('<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
            'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
            '<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
WB_RELS = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
           '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
           'worksheet" Target="worksheets/sheet1.xml"/></Relationships>')


def sheet_xml(data: str, head: str = "") -> str:
    return (f'{head}<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            f"<sheetData>{data}</sheetData></worksheet>")


def package(**parts: str | bytes | None) -> bytes:
    """A minimal one-sheet package; keyword parts replace or (None) remove the defaults."""
    files: dict[str, str | bytes | None] = {
        "[Content_Types].xml": CT, "_rels/.rels": ROOT_RELS, "xl/workbook.xml": WORKBOOK,
        "xl/_rels/workbook.xml.rels": WB_RELS,
        "xl/worksheets/sheet1.xml": sheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>'),
    }
    for key, value in parts.items():
        files[{"ct": "[Content_Types].xml", "wb": "xl/workbook.xml", "wbrels": "xl/_rels/workbook.xml.rels",
               "sheet": "xl/worksheets/sheet1.xml", "sst": "xl/sharedStrings.xml"}.get(key, key)] = value
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            if data is not None:
                z.writestr(name, data)
    return out.getvalue()


def patch_directory(data: bytes, name: str, **fields: int) -> bytes:
    """Rewrites fields (compressed, size, method, flags) of an entry's central directory record."""
    offsets = {"flags": 8, "method": 10, "crc": 16, "compressed": 20, "size": 24}
    formats = {"flags": "<H", "method": "<H", "crc": "<I", "compressed": "<I", "size": "<I"}
    buf = bytearray(data)
    pos = bytes(buf).find(b"PK\x01\x02")
    while pos != -1:
        n = struct.unpack_from("<H", buf, pos + 28)[0]
        if buf[pos + 46:pos + 46 + n].decode() == name:
            for field, value in fields.items():
                struct.pack_into(formats[field], buf, pos + offsets[field], value)
            return bytes(buf)
        pos = bytes(buf).find(b"PK\x01\x02", pos + 4)
    raise KeyError(name)


def scrambled(data: bytes, name: str) -> bytes:
    """The package with the middle of an entry's deflated bytes overwritten."""
    info = zipfile.ZipFile(io.BytesIO(data)).getinfo(name)
    start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
    middle = start + info.compress_size // 3
    return data[:middle] + b"\xff" * 8 + data[middle + 8:]


def zeros_bomb() -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, text in (("[Content_Types].xml", CT), ("_rels/.rels", ROOT_RELS), ("xl/workbook.xml", WORKBOOK),
                           ("xl/_rels/workbook.xml.rels", WB_RELS)):
            z.writestr(name, text)
        z.writestr("xl/worksheets/sheet1.xml", sheet_xml("") + " " * (64 << 20))
    return out.getvalue()


GOOD = package()
SHEET = re.escape("'xl/worksheets/sheet1.xml' (sheet 'S'")
BILLION_LAUGHS = ('<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">'
                  '<!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">]>')

HOSTILE: list[tuple[str, Callable[[], bytes], str]] = [
    ("not a zip", lambda: b"hello, not a zip file at all", "not a zip archive"),
    ("cut in half", lambda: GOOD[: len(GOOD) // 2], "not a zip archive"),
    ("corrupt data", lambda: scrambled(GOOD, "xl/worksheets/sheet1.xml"),
     "corrupt zip archive \\(entry 'xl/worksheets/sheet1.xml'"),
    ("checksum", lambda: patch_directory(GOOD, "xl/workbook.xml", crc=1234),
     "entry 'xl/workbook.xml' fails its checksum"),
    ("truncated entry", lambda: patch_directory(GOOD, "xl/worksheets/sheet1.xml", compressed=10),
     "truncated zip archive \\(entry 'xl/worksheets/sheet1.xml'"),
    ("lying size", lambda: patch_directory(GOOD, "xl/worksheets/sheet1.xml", size=20),
     "entry 'xl/worksheets/sheet1.xml'.*more data than its declared size"),
    ("declared bomb", lambda: patch_directory(GOOD, "xl/worksheets/sheet1.xml", size=0xFFFFFFF0),
     "zip bomb refused \\(entry 'xl/worksheets/sheet1.xml' inflates to 4294967280 bytes"),
    ("ratio bomb", zeros_bomb, "zip bomb refused \\(entry 'xl/worksheets/sheet1.xml'"),
    ("encrypted", lambda: patch_directory(GOOD, "xl/workbook.xml", flags=1), "entry 'xl/workbook.xml' is encrypted"),
    ("method", lambda: patch_directory(GOOD, "xl/workbook.xml", method=12), "compression method 12"),
    ("doctype", lambda: package(sheet=sheet_xml("", BILLION_LAUGHS)),
     SHEET + r"\): document type declarations are refused"),
    ("undefined entity", lambda: package(sheet=sheet_xml('<row r="1"><c r="A1" t="inlineStr"><is><t>&xxe;</t></is></c></row>')),
     SHEET + r", cell A1\): undefined entity '&xxe;'"),
    ("doctype in rels", lambda: package(**{"_rels/.rels": BILLION_LAUGHS + ROOT_RELS}),
     "'_rels/.rels': document type declarations are refused"),
    ("column too far", lambda: package(sheet=sheet_xml('<row r="1"><c r="XFE1"><v>1</v></c></row>')),
     SHEET + r"\): cell reference 'XFE1' is outside A1..XFD1048576"),
    ("row too far", lambda: package(sheet=sheet_xml('<row r="1"><c r="A1048577"><v>1</v></c></row>')),
     "cell reference 'A1048577'"),
    ("row zero", lambda: package(sheet=sheet_xml('<row r="1"><c r="A0"><v>1</v></c></row>')), "cell reference 'A0'"),
    ("negative row", lambda: package(sheet=sheet_xml('<row r="-5"><c><v>1</v></c></row>')),
     SHEET + r"\): row number '-5' outside 1..1048576"),
    ("huge row", lambda: package(sheet=sheet_xml('<row r="99999999999999999999"/>')), "row number '9999"),
    ("duplicate", lambda: package(sheet=sheet_xml('<row r="2"><c r="B2"><v>1</v></c><c r="B2"><v>2</v></c></row>')),
     SHEET + r", cell B2\): the cell appears twice"),
    ("bad merge", lambda: package(sheet=sheet_xml("").replace("</worksheet>", '<mergeCells><mergeCell ref="A1:ZZZZ9"/>'
                                                               "</mergeCells></worksheet>")),
     "merged range 'A1:ZZZZ9'"),
    ("bad number", lambda: package(sheet=sheet_xml('<row r="1"><c r="C1"><v>1,5</v></c></row>')),
     SHEET + r", cell C1\): number '1,5'"),
    ("bad bool", lambda: package(sheet=sheet_xml('<row r="1"><c r="A1" t="b"><v>2</v></c></row>')), "boolean '2'"),
    ("bad type", lambda: package(sheet=sheet_xml('<row r="1"><c r="A1" t="q"><v>2</v></c></row>')),
     "unknown cell type 'q'"),
    ("shared string index", lambda: package(sheet=sheet_xml('<row r="1"><c r="A1" t="s"><v>3</v></c></row>')),
     SHEET + r", cell A1\): shared string index '3'"),
    ("mismatched tags", lambda: package(sheet="<worksheet><sheetData></worksheet>"), "does not match its start tag"),
    ("deep nesting", lambda: package(sheet="<a>" * 300 + "</a>" * 300), "nested deeper than 256"),
    ("missing workbook", lambda: package(wb=None), "missing part 'xl/workbook.xml'"),
    ("missing sheet", lambda: package(sheet=None), "missing part 'xl/worksheets/sheet1.xml'"),
    ("missing content types", lambda: package(ct=None), r"missing part '\[Content_Types\].xml'"),
    ("no workbook relationship", lambda: package(**{"_rels/.rels": "<Relationships/>"}), "names no workbook"),
    ("sheet without relationship", lambda: package(wbrels="<Relationships/>"), "sheet 'S' has no relationship 'rId1'"),
    ("wrong workbook type", lambda: package(ct=CT.replace("sheet.main+xml", "document.main+xml")),
     "part 'xl/workbook.xml' has the wrong content type"),
    ("wrong sheet type", lambda: package(ct=CT.replace("worksheet+xml", "drawing+xml")),
     "part 'xl/worksheets/sheet1.xml' has the wrong content type"),
    ("shared formula before its first cell",
     lambda: package(sheet=sheet_xml('<row r="1"><c r="A1"><f t="shared" si="3"/></c>'
                                     '<c r="B1"><f t="shared" ref="B1:B2" si="3">A1</f></c></row>')),
     SHEET + r", cell A1\): shared formula 3 has no first cell before this one"),
    ("shared formula without index",
     lambda: package(sheet=sheet_xml('<row r="1"><c r="C1"><f t="shared" si="x">A1</f></c></row>')),
     SHEET + r", cell C1\): shared formula without a valid index"),
    ("sheet named twice", lambda: package(wb=WORKBOOK.replace("</sheets>", '<sheet name="S" sheetId="2" r:id="rId1"/>'
                                                                           "</sheets>")), "sheet name 'S' appears twice"),
]


@pytest.mark.parametrize(("make", "message"), [(m, msg) for _, m, msg in HOSTILE], ids=[n for n, _, _ in HOSTILE])
def test_hostile_packages_are_refused(make: Callable[[], bytes], message: str) -> None:
    with pytest.raises(ValueError, match=message):
        xlsx.read(io.BytesIO(make()))


def test_minimal_package_and_external_targets_are_not_followed() -> None:
    assert cells(xlsx.read(io.BytesIO(GOOD))) == {(1, 1): ("1", "n", None)}
    # A relationship pointing outside the package is never opened.
    rels = WB_RELS.replace("</Relationships>", '<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/'
                           'officeDocument/2006/relationships/sharedStrings" Target="file:///etc/passwd" '
                           'TargetMode="External"/></Relationships>')
    assert cells(xlsx.read(io.BytesIO(package(wbrels=rels)))) == {(1, 1): ("1", "n", None)}
    # Part names compare without regard to ASCII case.
    renamed = package(ct=CT.replace("/xl/workbook.xml", "/XL/Workbook.XML"),
                      wbrels=WB_RELS.replace("worksheets/sheet1.xml", "Worksheets/Sheet1.xml"))
    assert cells(xlsx.read(io.BytesIO(renamed))) == {(1, 1): ("1", "n", None)}


def test_lenient_forms_that_real_files_use() -> None:
    sst = ('<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>plain</t></si>'
           '<si><r><t>rich </t></r><r><rPr><b/></rPr><t xml:space="preserve">text</t></r>'
           "<rPh><t>phonetic</t></rPh></si><si><t>a&amp;b&#x1F600;&#10;</t></si></sst>")
    rels = WB_RELS.replace("</Relationships>", '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/'
                           'officeDocument/2006/relationships/sharedStrings" Target="/xl/sharedStrings.xml"/>'
                           "</Relationships>")
    data = ('<row r="1"><c r="A1" t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="s"><v>2</v></c></row>'
            '<row><c t="e"><v>#DIV/0!</v></c><c t="d"><v>2024-03-04T05:06:07</v></c><c t="str"><f>"x"</f><v>x</v></c>'
            '<c><v> 12 </v></c><c s="0"><v>1e3</v></c><c><![CDATA[ignored]]><v>2.5</v></c></row>')
    book = xlsx.read(io.BytesIO(package(sst=sst, wbrels=rels, sheet=sheet_xml(data, '<?xml version="1.0"?><!-- c -->'))))
    assert cells(book) == {
        (1, 1): ("plain", "s", None), (1, 2): ("rich text", "s", None), (1, 3): ("a&b😀\n", "s", None),
        (2, 1): ("#DIV/0!", "e", None), (2, 2): ("2024-03-04 05:06:07", "d", None), (2, 3): ("x", "f", '="x"'),
        (2, 4): ("12", "n", None), (2, 5): ("1000", "n", None), (2, 6): ("2.5", "n", None),
    }


def test_serial_edges_of_the_1900_system() -> None:
    styles = ('<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cellXfs count="2">'
              '<xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>')
    rels = WB_RELS.replace("</Relationships>", '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/'
                           'officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>')
    serials = ["1", "59", "60", "61", "0.5", "2958465.99999999", "2958466", "-1"]
    data = '<row r="1">' + "".join(f'<c s="1"><v>{v}</v></c>' for v in serials) + "</row>"
    book = xlsx.read(io.BytesIO(package(wbrels=rels, sheet=sheet_xml(data), **{"xl/styles.xml": styles})))
    got = [c.value for c in sorted(book.sheets[0].cells, key=lambda c: c.column)]
    # 60 is the 29 February 1900 that never was; below one day and past 9999 stay numbers.
    assert got == ["1900-01-01 00:00:00", "1900-02-28 00:00:00", "60", "1900-03-01 00:00:00", "0.5",
                   "9999-12-31 23:59:59.999", "2958466", "-1"]


def test_shared_formulas_move_to_each_cell_as_openpyxl_reads_them() -> None:
    # Filled down (B), filled across (D:F, a "$" column, a quoted text), a
    # sheet-qualified range, and a function name that looks like a cell.
    data = ('<row r="2"><c r="B2"><f t="shared" ref="B2:B4" si="0">A2*2</f><v>2</v></c>'
            '<c r="D2"><f t="shared" ref="D2:F2" si="1">SUM($A2:A2)&amp;"A2"&amp;\'My sheet\'!A$1</f></c>'
            '<c r="E2"><f t="shared" si="1"/></c><c r="F2"><f t="shared" si="1"/><v>7</v></c>'
            '<c r="G2"><f t="shared" ref="G2:G3" si="2">LOG10(Sheet2!A2:B3)+ SUM(A:A)+SUM(2:2)</f></c></row>'
            '<row r="3"><c r="B3"><f t="shared" si="0"/><v>4</v></c><c r="G3"><f t="shared" si="2"/></c></row>'
            '<row r="4"><c r="B4"><f t="shared" si="0"/><v>6</v></c></row>')
    data_file = package(sheet=sheet_xml(data))
    theirs = {(c.row, c.column): c.value for row in openpyxl.load_workbook(io.BytesIO(data_file)).active.iter_rows()
              for c in row if c.value is not None}
    ours = {(c.row, c.column): c.formula for c in xlsx.read(io.BytesIO(data_file)).sheets[0].cells}
    assert ours == theirs
    assert ours[(3, 2)] == "=A3*2" and ours[(2, 6)] == "=SUM($A2:C2)&\"A2\"&'My sheet'!C$1"
    assert ours[(3, 7)] == "=LOG10(Sheet2!A3:B4)+ SUM(A:A)+SUM(3:3)"
    cached = {(c.row, c.column): (c.value, c.data_type) for c in xlsx.read(io.BytesIO(data_file)).sheets[0].cells}
    assert cached[(4, 2)] == ("6", "f") and cached[(2, 6)] == ("7", "f")


def test_shared_formulas_moved_off_the_grid_become_ref_errors_and_indexes_are_per_sheet() -> None:
    data = ('<row r="1048575"><c r="B1048575"><f t="shared" ref="B1048575:C1048576" si="0">A1048576+XFC1</f></c>'
            '<c r="C1048575"><f t="shared" si="0"/></c></row>'
            '<row r="1048576"><c r="B1048576"><f t="shared" si="0"/></c></row>')
    wb = WORKBOOK.replace("</sheets>", '<sheet name="T" sheetId="2" r:id="rId2"/></sheets>')
    rels = WB_RELS.replace("</Relationships>", '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/'
                           'officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/>'
                           "</Relationships>")
    ct = CT.replace("</Types>", '<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/'
                    'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
    # The second sheet's si="0" is its own, not the first sheet's.
    second = sheet_xml('<row r="1"><c r="A1"><f t="shared" si="0"/></c></row>')
    with pytest.raises(ValueError, match=r"'xl/worksheets/sheet2.xml' \(sheet 'T', cell A1\): shared formula 0"):
        xlsx.read(io.BytesIO(package(sheet=sheet_xml(data), wb=wb, wbrels=rels, ct=ct,
                                     **{"xl/worksheets/sheet2.xml": second})))
    book = xlsx.read(io.BytesIO(package(sheet=sheet_xml(data))))
    assert {(c.row, c.column): c.formula for c in book.sheets[0].cells} == {
        (1048575, 2): "=A1048576+XFC1", (1048575, 3): "=B1048576+XFD1", (1048576, 2): "=#REF!+XFC2"}


def test_end_tags_inside_comments_cdata_and_instructions_do_not_cut_the_sheet() -> None:
    # Each construct is longer than a piece of the inflated sheet, so the
    # pieces would end inside it if its "</c>" and "</row>" texts counted.
    rng = random.Random(5)
    noise = "".join(rng.choice(["</c>", "</row>", '<c r="Z9">', f"{rng.getrandbits(64):x}"]) for _ in range(150000))
    noise = noise.replace("--", "").replace("]]>", "").replace("?>", "")
    rows = "".join(f'<row r="{i}"><c r="A{i}"><v>{i}</v></c></row>' for i in range(1, 5001))
    data = (f"{rows}<!-- {noise} -->"
            f'<row r="5001"><c r="A5001" t="inlineStr"><is><t><![CDATA[{noise}]]></t></is></c></row>'
            f'<?pi {noise} ?><row r="5002"><c r="A5002"><!--</c>--><v>5</v></c></row>')
    assert len(data) > 3 * (1 << 20)
    got = {c.row: c.value for c in xlsx.read(io.BytesIO(package(sheet=sheet_xml(data)))).sheets[0].cells}
    assert len(got) == 5002 and got[4999] == "4999" and got[5001] == noise and got[5002] == "5"
