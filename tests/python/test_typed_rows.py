"""Typed rows: write_rows, read_rows, Cell.typed_value and set_value_text,
cell_at and merge_range, and max_row/max_column kept without a scan."""

from __future__ import annotations

import datetime as dt
import decimal
import enum
import fractions
import random
import sys
import threading

import pytest

import vorlix


class Color(enum.IntEnum):
    RED = 7


class Utc3(dt.tzinfo):
    def utcoffset(self, d):
        return dt.timedelta(hours=3)


class NoOffset(dt.tzinfo):
    def utcoffset(self, d):
        return None


# value written -> (typed_value read back, data_type, value text)
KINDS = [
    ("00123", "00123", "s", "00123"),
    ("Nan", "Nan", "s", "Nan"),
    ("TRUE", "TRUE", "s", "TRUE"),
    ("", "", "s", ""),
    ("Ünïcødé ✓ 𝄞", "Ünïcødé ✓ 𝄞", "s", "Ünïcødé ✓ 𝄞"),
    (True, True, "b", "true"),
    (False, False, "b", "false"),
    (0, 0, "n", "0"),
    (2**31 - 1, 2**31 - 1, "n", "2147483647"),
    (-(2**31), -(2**31), "n", "-2147483648"),
    (2**31, float(2**31), "n", "2147483648"),
    (2**53, float(2**53), "n", str(2**53)),
    (-(2**63), float(-(2**63)), "n", "-9223372036854776000"),  # shortest round trip
    (2**100, float(2**100), "n", "1267650600228229400000000000000"),
    (Color.RED, 7, "n", "7"),
    (2.5, 2.5, "n", "2.5"),
    (float("inf"), float("inf"), "n", "inf"),
    (decimal.Decimal("1.25"), 1.25, "n", "1.25"),
    (fractions.Fraction(1, 4), 0.25, "n", "0.25"),
    (dt.datetime(2024, 1, 5, 7, 8, 9, 250000), dt.datetime(2024, 1, 5, 7, 8, 9, 250000), "d",
     "2024-01-05 07:08:09.250"),
    (dt.date(2024, 2, 29), dt.datetime(2024, 2, 29), "d", "2024-02-29 00:00:00"),
    (dt.datetime(2024, 1, 5, tzinfo=NoOffset()), dt.datetime(2024, 1, 5), "d", "2024-01-05 00:00:00"),
]

try:  # numpy's scalars, where numpy has a wheel
    import numpy as np

    KINDS += [(np.bool_(True), True, "b", "true"), (np.int64(-5), -5, "n", "-5"), (np.float32(0.5), 0.5, "n", "0.5")]
except ImportError:
    pass


@pytest.mark.parametrize("value, typed, data_type, text", KINDS, ids=repr)
def test_write_rows_kind_by_type(sheet, value, typed, data_type, text):
    sheet.write_rows([[value]])
    (cell,) = sheet.cells
    assert (cell.typed_value, cell.data_type, cell.value) == (typed, data_type, text)
    assert type(cell.typed_value) is type(typed)
    assert sheet.read_rows() == [(typed,)]


def test_write_rows_layout(sheet):
    sheet.write_rows([(1, None, "a"), [], iter([2.5]), (None, None, None, "d")], start_row=3, start_col=2)
    # Ragged rows, empty rows and None positions leave no cell.
    assert [(c.row, c.column) for c in sheet.cells] == [(3, 2), (3, 4), (5, 2), (6, 5)]
    assert sheet.read_rows(min_row=3, min_col=2) == [
        (1, None, "a", None), (None,) * 4, (2.5, None, None, None), (None, None, None, "d")]
    # Without start_row the rows go after the last used row.
    sheet.write_rows([("next",)])
    assert sheet.cell(7, 1).typed_value == "next"
    sheet.write_rows([])
    assert sheet.max_row == 7


def test_write_rows_over_existing_cells(sheet):
    kept = sheet.cell(1, 1, "old")
    kept.style = "s1"
    kept.formula = "=B1"
    sheet.cell(1, 2, "stays")
    sheet.write_rows([(5, None)], start_row=1)
    # Same record, new value, formula gone, style kept; None keeps a cell as it is.
    assert (kept.typed_value, kept.formula, kept.style, kept.data_type) == (5, None, "s1", "n")
    assert sheet.cell(1, 2).value == "stays"
    assert len(sheet.cells) == 2


def at(row, col=None):
    # Three good rows go first in the test below.
    return rf"rows\[{row + 3}\]" + ("" if col is None else rf"\[{col}\]")


REFUSED = [
    ([[1, [2]]], TypeError, at(0, 1) + ": unsupported type 'list'"),
    ([[1], [2, 3, object()]], TypeError, at(1, 2) + ": unsupported type 'object'"),
    ([[b"bytes"]], TypeError, at(0, 0) + ": unsupported type 'bytes'"),
    ([[2**53 + 1]], ValueError, at(0, 0) + ": integer 9007199254740993 is too large"),
    ([[-(2**63) - 1]], ValueError, at(0, 0) + ": integer"),
    ([[10**400]], ValueError, at(0, 0) + ": integer"),
    ([[dt.datetime(2024, 1, 5, tzinfo=dt.timezone.utc)]], ValueError, at(0, 0) + ": .*aware='utc'"),
    ([["ok"], "abc"], TypeError, at(1) + " is a str, not a row"),
    ([[1], 5], TypeError, at(1) + " is a int, not an iterable"),
    ([{"id": 1, "name": "x"}], TypeError, at(0) + " is a dict, not a row"),
    ([{1, 2}], TypeError, at(0) + " is a set, not a row"),
    ([["\ud800"]], ValueError, at(0, 0) + ": .*surrogate"),
    ([[decimal.Decimal("sNaN")]], ValueError, at(0, 0) + ": cannot convert signaling NaN"),
]


@pytest.mark.parametrize("rows, exc, message", REFUSED, ids=lambda v: repr(v)[:40])
def test_refused_write_changes_nothing(book, sheet, rows, exc, message):
    sheet.write_rows([("before", 1)])
    before = book.to_json()
    with pytest.raises(exc, match=message):
        sheet.write_rows([("x", "y")] * 3 + rows, start_row=1)
    assert book.to_json() == before


def test_iteration_error_propagates_and_writes_nothing(book, sheet):
    def rows():
        yield (1, 2)
        raise KeyError("source failed")

    with pytest.raises(KeyError, match="source failed"):
        sheet.write_rows(rows())
    assert sheet.cells == [] and book.to_json().count('"row"') == 0


@pytest.mark.parametrize(
    "kwargs, width",
    [({"start_col": 65535}, 2), ({"start_row": 2**32 - 1}, 1), ({"start_col": 65536}, 1), ({"start_row": -1}, 1)],
)
def test_rows_that_do_not_fit_are_refused(sheet, kwargs, width):
    rows = [tuple(range(width))] * 2
    with pytest.raises(OverflowError):
        sheet.write_rows(rows, **kwargs)
    assert sheet.cells == []


def test_append_past_the_last_row_is_refused(sheet):
    sheet.cell(2**32 - 1, 1, "last")
    with pytest.raises(OverflowError, match="rows"):
        sheet.write_rows([(1,)])
    assert len(sheet.cells) == 1


def test_aware_datetimes(sheet):
    aware = dt.datetime(2024, 1, 5, 12, 0, tzinfo=Utc3())
    with pytest.raises(ValueError):
        sheet.write_rows([[aware]])
    sheet.write_rows([[aware, dt.datetime(2024, 1, 5, tzinfo=dt.timezone.utc)]], aware="utc")
    assert sheet.read_rows() == [(dt.datetime(2024, 1, 5, 9, 0), dt.datetime(2024, 1, 5))]
    with pytest.raises(ValueError, match="aware"):
        sheet.write_rows([[1]], aware="local")
    # Converting before the first year Python knows is an error, not a wrong date.
    with pytest.raises(OverflowError, match=r"rows\[0\]\[0\]"):
        sheet.write_rows([[dt.datetime(1, 1, 1, tzinfo=Utc3())]], aware="utc")


def test_read_rows_ranges(sheet):
    sheet.write_rows([(1, 2, 3), (4, None, 6), (7, 8, 9)])
    sheet.cell(0, 0, "origin")
    assert sheet.read_rows() == [(1, 2, 3), (4, None, 6), (7, 8, 9)]  # from A1 by default
    assert sheet.read_rows(min_row=2, max_row=3, min_col=2) == [(None, 6), (8, 9)]
    assert sheet.read_rows(min_row=0, max_row=0, min_col=0, max_col=1) == [("origin", None)]
    assert sheet.read_rows(min_row=3, max_row=2) == []
    assert sheet.read_rows(min_col=5, max_col=6) == [(None, None)] * 3
    assert isinstance(sheet.read_rows()[0], tuple)
    with pytest.raises(OverflowError):
        sheet.read_rows(max_col=65536)
    with pytest.raises(ValueError, match="smaller range"):
        sheet.read_rows(max_row=2**32 - 1, max_col=65535)


def test_typed_value_of_every_kind_from_text(sheet):
    texts = ["words", "3.5", "42", "TRUE", "2024-01-05 07:08:09", "", "+10000-01-01 00:00:00"]
    cells = [sheet.cell(1, i + 1, t) for i, t in enumerate(texts)]
    assert [c.typed_value for c in cells] == [
        "words", 3.5, 42, True, dt.datetime(2024, 1, 5, 7, 8, 9), None,
        "+10000-01-01 00:00:00",  # beyond Python's datetime: its text form
    ]
    cells[0].formula = "=1"
    assert cells[0].typed_value == "words"
    assert sheet.read_rows(max_col=7)[0][-1] == "+10000-01-01 00:00:00"


def test_set_value_text(sheet):
    cell = sheet.cell(1, 1, "1")
    cell.formula = "=A2"
    for text in ("00123", "Nan", "true", "2024-01-05 07:08:09", "", "=SUM(A1)"):
        cell.set_value_text(text)
        assert (cell.typed_value, cell.value, cell.data_type, cell.formula) == (text, text, "s", None)
    with pytest.raises(TypeError, match="argument 'value'"):
        cell.set_value_text(5)
    assert cell.value == "=SUM(A1)"


def test_cell_at(sheet):
    created = sheet.cell_at("$B$7", "12.5")
    assert (created.row, created.column, created.typed_value) == (7, 2, 12.5)
    again = sheet.cell_at("b7")
    again.set_value_text("x")
    assert created.typed_value == "x" and sheet.cell(7, 2).value == "x"
    for bad in ("7", "B", "", " B7", "AAAA1", "B4294967296"):
        with pytest.raises(ValueError) as info:
            sheet.cell_at(bad, "v")
        with pytest.raises(ValueError) as reference:
            sheet.find_cell_by_letter(bad)
        assert str(info.value) == str(reference.value)
    with pytest.raises(TypeError, match="argument 'value'"):
        sheet.cell_at("A1", 5)
    assert len(sheet.cells) == 1


def test_merge_range(sheet):
    sheet.merge_range("A1:E1")
    sheet.merge_range("$C$9:b2")  # corners in any order
    assert sheet.merge_cells == [(1, 1, 1, 5), (2, 9, 2, 3)]
    for bad, message in (("A1", "range reference"), ("A1:B2:C3", "range reference"),
                         ("A1:1B", "letter reference: '1B'"), (":A1", "letter reference: ''")):
        with pytest.raises(ValueError, match=message):
            sheet.merge_range(bad)
    assert len(sheet.merge_cells) == 2


def old_extent(sheet):
    cells = sheet.cells
    return max((c.row for c in cells), default=0), max((c.column for c in cells), default=0)


def test_max_row_and_column_follow_every_edit(book):
    rng = random.Random(1234)
    sheets = [book.add_sheet("S")]
    for step in range(600):
        s = rng.choice(sheets)
        op = rng.randrange(8)
        if op == 0:
            s.cell(rng.randrange(0, 40), rng.randrange(0, 12), rng.choice([None, "1", "x"]))
        elif op == 1:
            s.write_rows([[rng.choice([None, 1, "t"]) for _ in range(rng.randrange(0, 5))]
                          for _ in range(rng.randrange(0, 4))],
                         start_row=rng.choice([None, rng.randrange(0, 40)]), start_col=rng.randrange(0, 10))
        elif op == 2:
            s.delete_rows(rng.randrange(0, 40), rng.randrange(0, 6))
        elif op == 3:
            s.delete_cols(rng.randrange(0, 12), rng.randrange(0, 4))
        elif op == 4:
            s.cell_at(f"{vorlix.column_number_to_letter(rng.randrange(1, 12))}{rng.randrange(0, 40)}")
        elif op == 5 and len(sheets) < 4:
            sheets.append(book.copy_sheet(s))  # shares cell records
        elif op == 6:
            s.add_comment(rng.randrange(50, 60), 30, "t", "a")
            s.add_merge_cells(70, 80, 1, 40)
            s.set_height_row(90, 1.0)
        else:
            s.delete_rows(0, 1)
        for each in sheets:
            assert (each.max_row, each.max_column) == old_extent(each), step


def test_appends_from_two_threads_never_share_a_row(sheet):
    def append(tag):
        for i in range(300):
            sheet.write_rows([(tag, i, tag)])

    threads = [threading.Thread(target=append, args=(t,)) for t in ("a", "b")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    rows = sheet.read_rows()
    assert len(rows) == sheet.max_row == 600
    assert all(r[0] == r[2] and r[0] in "ab" for r in rows)
    assert sorted(r[1] for r in rows if r[0] == "a") == list(range(300))


def test_cursor_report_example(tmp_path, monkeypatch):
    # The guide's example, run as it is written.
    import json
    import pathlib
    import runpy

    import warnings

    import vorlix.xlsx

    monkeypatch.chdir(tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        runpy.run_path(str(pathlib.Path(__file__).parents[2] / "examples" / "cursor_report.py"))
    back = vorlix.xlsx.read(tmp_path / "orders.xlsx").get_sheet_name("Orders")
    assert back.find_value_by_coords(4, 2) == "00123" and back.find_value_by_coords(8, 3) == "214.75"
    cells = {(c["row"], c["column"]): c for c in json.loads((tmp_path / "orders.json").read_text())["sheets"][0]["cells"]}
    assert cells[(4, 2)]["value"] == "00123" and cells[(4, 2)]["data_type"] == "s"
    assert cells[(5, 4)]["value"] is False and cells[(4, 5)]["value"] == "2024-01-05T00:00:00"
    assert (6, 2) not in cells
    assert cells[(8, 3)]["value"] == 214.75


@pytest.mark.skipif(not getattr(sys, "_is_gil_enabled", lambda: True)(),
                    reason="without an interpreter lock, calls on one handle overlap and meet the borrow errors")
def test_long_writes_and_reads_leave_exclusive_methods_usable(sheet):
    # write_rows and read_rows let the interpreter lock go during their native
    # work; add_merge_cells and add_comment in another thread must not meet a
    # borrowed sheet.
    rows = [tuple(range(20))] * 2000
    errors = []

    def writer():
        try:
            for _ in range(15):
                sheet.write_rows(rows, start_row=1)
                sheet.read_rows()
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    t = threading.Thread(target=writer)
    t.start()
    while t.is_alive():
        sheet.add_merge_cells(1, 1, 1, 2)
        sheet.add_comment(1, 1, "t", "a")
    t.join()
    assert errors == []
    assert len(sheet.merge_cells) == len(sheet.comments) > 0
