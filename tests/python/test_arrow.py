"""Arrow tables in and out: Sheet.write_arrow from pyarrow, polars and pandas
(every supported type, nulls, slices, batches, refusals) and Sheet.to_arrow
read back by pyarrow and polars."""

from __future__ import annotations

import datetime as dt

import pytest

# pyarrow is the producer every test needs; polars and pandas have their own
# tests, skipped where no wheel of them exists (free-threaded builds).
pa = pytest.importorskip("pyarrow")
try:
    import polars as pl
except ImportError:
    pl = None
try:
    import pandas as pd
except ImportError:
    pd = None

D = dt.datetime

# Arrow type -> (values written, typed values read back from the sheet)
SUPPORTED = [
    (pa.int8(), [-128, None, 127], [-128, None, 127]),
    (pa.int16(), [-32768, 5, None], [-32768, 5, None]),
    (pa.int32(), [-(2**31), None, 2**31 - 1], [-(2**31), None, 2**31 - 1]),
    (pa.int64(), [2**31, None, -(2**53)], [float(2**31), None, float(-(2**53))]),
    (pa.uint8(), [0, 255, None], [0, 255, None]),
    (pa.uint16(), [65535, None, 1], [65535, None, 1]),
    (pa.uint32(), [2**32 - 1, 7, None], [float(2**32 - 1), 7, None]),
    (pa.uint64(), [2**63, None, 3], [float(2**63), None, 3]),
    (pa.float32(), [0.5, None, -2.0], [0.5, None, -2.0]),
    (pa.float64(), [1.25, float("inf"), None], [1.25, float("inf"), None]),
    (pa.bool_(), [True, None, False], [True, None, False]),
    (pa.string(), ["ascii", None, "Ünïcødé ✓ 𝄞"], ["ascii", None, "Ünïcødé ✓ 𝄞"]),
    (pa.large_string(), ["", "x" * 40, None], ["", "x" * 40, None]),
    (pa.string_view(), ["short", None, "a string longer than twelve bytes ✓"],
     ["short", None, "a string longer than twelve bytes ✓"]),
    (pa.timestamp("s"), [D(2024, 1, 5, 7, 8, 9), None, D(1900, 3, 1)], [D(2024, 1, 5, 7, 8, 9), None, D(1900, 3, 1)]),
    (pa.timestamp("ms"), [D(2024, 1, 5, 0, 0, 0, 250000), None, D(1969, 12, 31, 23, 59, 59, 999000)],
     [D(2024, 1, 5, 0, 0, 0, 250000), None, D(1969, 12, 31, 23, 59, 59, 999000)]),
    (pa.timestamp("us"), [D(1, 1, 1), D(9999, 12, 31, 23, 59, 59, 999999), None],
     [D(1, 1, 1), D(9999, 12, 31, 23, 59, 59, 999999), None]),
    (pa.timestamp("ns"), [D(2024, 2, 29, 12), None, D(1970, 1, 1)], [D(2024, 2, 29, 12), None, D(1970, 1, 1)]),
    (pa.date32(), [dt.date(2024, 2, 29), None, dt.date(1, 1, 1)], [D(2024, 2, 29), None, D(1, 1, 1)]),
    (pa.date64(), [dt.date(2000, 1, 1), None, dt.date(1960, 6, 1)], [D(2000, 1, 1), None, D(1960, 6, 1)]),
    (pa.null(), [None, None, None], [None, None, None]),
]


@pytest.mark.parametrize("arrow_type, values, expected", SUPPORTED, ids=lambda v: str(v)[:20])
def test_write_arrow_every_supported_type(sheet, arrow_type, values, expected):
    table = pa.table({"col": pa.array(values, type=arrow_type), "n": pa.array([1, 2, 3], pa.int32())})
    sheet.write_arrow(table)
    rows = sheet.read_rows(min_col=1, max_col=2, max_row=4)
    assert rows[0] == ("col", "n")
    assert [r[0] for r in rows[1:]] == expected
    assert [type(r[0]) for r in rows[1:]] == [type(e) for e in expected]
    # Nulls leave no cell.
    assert len(sheet.cells) == 2 + 3 + sum(v is not None for v in values)


def test_slices_batches_and_placement(sheet):
    table = pa.table({"a": list(range(10)), "b": [f"s{i}" if i % 3 else None for i in range(10)]})
    chunked = pa.concat_tables([table.slice(2, 3), table.slice(7, 2)])  # two batches, both with offsets
    assert chunked.column("a").num_chunks == 2
    sheet.write_arrow(chunked, start_row=4, start_col=3, header=False)
    assert sheet.read_rows(min_row=4, min_col=3) == [(2, "s2"), (3, None), (4, "s4"), (7, "s7"), (8, "s8")]
    batch = table.to_batches()[0].slice(8)
    sheet.write_arrow(batch, start_row=1)  # a RecordBatch
    assert sheet.read_rows(max_row=3, max_col=2) == [("a", "b"), (8, "s8"), (9, None)]


class ArrayOnly:
    """Offers only __arrow_c_array__, like some producers do."""

    def __init__(self, array):
        self.array = array

    def __arrow_c_array__(self, requested_schema=None):
        return self.array.__arrow_c_array__(requested_schema)


def test_array_capsules_and_struct_nulls(sheet):
    sheet.write_arrow(ArrayOnly(pa.array([1, None, 3], pa.int64())), header=False)
    assert sheet.read_rows() == [(1,), (None,), (3,)]
    # A null row of a struct array hides the values of its fields.
    struct = pa.StructArray.from_arrays([pa.array([1, 2, 3]), pa.array(["x", "y", "z"])], names=["i", "s"],
                                        mask=pa.array([False, True, False]))
    sheet.write_arrow(ArrayOnly(struct), start_row=10)
    assert sheet.read_rows(min_row=10) == [("i", "s"), (1, "x"), (None, None), (3, "z")]


@pytest.mark.skipif(pl is None, reason="polars is not installed")
def test_polars_round_trip(book):
    df = pl.DataFrame({
        "id": pl.Series([1, 2, None], dtype=pl.Int64),
        "name": ["Zoë", None, "日本語のテキスト、十二バイトより長い"],
        "price": [1.5, None, 3.0],
        "ok": [True, False, None],
        "at": [D(2024, 1, 5, 7, 8, 9, 123456), None, D(1999, 12, 31)],
        "day": [dt.date(2024, 1, 5), dt.date(2000, 2, 29), None],
        "small": pl.Series([1, 2, 3], dtype=pl.UInt8),
    })
    sheet = book.add_sheet("pl")
    sheet.write_arrow(df)
    assert sheet.read_rows()[1] == (1, "Zoë", 1.5, True, D(2024, 1, 5, 7, 8, 9, 123456), D(2024, 1, 5), 1)
    back = pl.DataFrame(sheet.to_arrow(header=True))
    assert back.columns == df.columns
    assert back["name"].to_list() == df["name"].to_list()
    assert back["at"].to_list() == df["at"].to_list()
    assert back["day"].dt.date().to_list() == df["day"].to_list()
    assert back["id"].to_list() == [1, 2, None] and back["id"].dtype == pl.Int32
    assert back["ok"].to_list() == [True, False, None]


@pytest.mark.skipif(pd is None, reason="pandas is not installed")
def test_pandas_through_pyarrow(book):
    df = pd.DataFrame({
        "n": [1, 2, 3],
        "x": [0.5, float("nan"), 2.5],
        "s": ["a", None, "ç"],
        "t": pd.to_datetime(["2024-01-05 07:08:09", None, "2001-01-01 00:00:00"]),
    })
    for i, data in enumerate([pa.Table.from_pandas(df, preserve_index=False), df]):
        if not hasattr(data, "__arrow_c_stream__"):
            continue
        sheet = book.add_sheet(f"pd{i}")
        sheet.write_arrow(data, header=True)
        rows = sheet.read_rows()
        assert rows[0][:4] == ("n", "x", "s", "t")
        assert rows[1][:4] == (1, 0.5, "a", D(2024, 1, 5, 7, 8, 9))
        assert rows[2][2:4] == (None, None)
        back = pa.table(sheet.to_arrow(header=True, max_col=4)).to_pandas()
        assert back["s"].tolist()[0::2] == ["a", "ç"] and pd.isna(back["s"].iloc[1])
        assert back["t"].iloc[0] == pd.Timestamp("2024-01-05 07:08:09")


UNSUPPORTED = [
    pa.array([1, 2], pa.decimal128(10, 2)),
    pa.array(["a", "b"]).dictionary_encode(),
    pa.array([[1], [2]]),
    pa.array([b"x", b"y"]),
    pa.array([dt.time(1), dt.time(2)]),
    pa.array([1.0, 2.0], pa.float16()),
    pa.array([dt.timedelta(1), dt.timedelta(2)]),
]


@pytest.mark.parametrize("column", UNSUPPORTED, ids=lambda a: str(a.type))
def test_unsupported_types_are_refused_before_writing(book, sheet, column):
    sheet.cell(1, 1, "kept")
    before = book.to_json()
    with pytest.raises(TypeError, match=r"argument 'data': column 'bad': unsupported Arrow type"):
        sheet.write_arrow(pa.table({"good": [1, 2], "bad": column}))
    assert book.to_json() == before


@pytest.mark.parametrize(
    "data, exc, message",
    [
        (pa.table({"big": pa.array([1, 2**53 + 1], pa.int64())}), ValueError, r"column 'big', row 1: integer"),
        (pa.table({"t": pa.array([0], pa.timestamp("s", tz="Europe/Paris"))}), ValueError, "aware='utc'"),
        (pa.table({"t": pa.array([2**62], pa.timestamp("s"))}), ValueError, "date-time out of range"),
        ([1, 2], TypeError, "argument 'data': 'list' object has neither"),
    ],
)
def test_refused_values_write_nothing(book, sheet, data, exc, message):
    before = book.to_json()
    with pytest.raises(exc, match=message):
        sheet.write_arrow(data)
    assert book.to_json() == before


def test_aware_timestamps_as_utc(sheet):
    table = pa.table({"t": pa.array([D(2024, 1, 5, 12)], pa.timestamp("us", tz="UTC")).cast(
        pa.timestamp("us", tz="Asia/Tokyo"))})
    sheet.write_arrow(table, aware="utc", header=False)
    assert sheet.read_rows() == [(D(2024, 1, 5, 12),)]


def test_tables_that_do_not_fit_are_refused(sheet):
    with pytest.raises(OverflowError, match="columns"):
        sheet.write_arrow(pa.table({"a": [1], "b": [2]}), start_col=65535)
    with pytest.raises(OverflowError, match="rows"):
        sheet.write_arrow(pa.table({"a": [1]}), start_row=2**32 - 1)
    assert sheet.cells == []


def test_to_arrow_column_types(sheet):
    sheet.write_rows([
        ("ints", "wide", "floats", "bools", "when", "texts", "mixed", None, "nothing"),
        (1, 1, 1, True, D(2024, 1, 5), "a", 1, None, None),
        (None, 2**40, 2.5, None, None, None, "b", None, None),
        (3, 3, 3, False, D(1900, 1, 1, 0, 0, 1), "c", D(2024, 1, 5), 8, None),
    ])
    table = pa.table(sheet.to_arrow(header=True, max_col=9))
    assert [str(t) for t in table.schema.types] == [
        "int32", "int64", "double", "bool", "timestamp[us]", "string", "string", "int32", "null"]
    assert table.column_names == ["ints", "wide", "floats", "bools", "when", "texts", "mixed", "H", "nothing"]
    assert table.to_pydict()["mixed"] == ["1", "b", "2024-01-05 00:00:00"]
    assert table.to_pydict()["wide"] == [1, 2**40, 3]
    assert table.to_pydict()["ints"] == [1, None, 3]
    # Without a header the columns are named by their letters and every row is data.
    plain = pa.table(sheet.to_arrow(min_row=2, max_row=3, min_col=2, max_col=3))
    assert plain.column_names == ["B", "C"] and plain.to_pydict() == {"B": [1, 2**40], "C": [1.0, 2.5]}


def test_to_arrow_edges(book, sheet):
    empty = sheet.to_arrow()
    assert (empty.num_rows, empty.num_columns) == (0, 0)
    assert pa.table(empty).num_rows == 0
    sheet.write_rows([("only", "header")])
    head_only = pa.table(sheet.to_arrow(header=True))
    assert head_only.column_names == ["only", "header"] and head_only.num_rows == 0
    # The exported object is a snapshot: read twice, after the sheet changed.
    exported = sheet.to_arrow()
    sheet.write_rows([("later",)])
    assert pa.table(exported).to_pydict() == pa.table(exported).to_pydict() == {"A": ["only"], "B": ["header"]}
    schema, array = exported.__arrow_c_array__()
    assert pa.RecordBatch._import_from_c_capsule(schema, array).num_rows == 1
    assert pa.schema(exported).names == ["A", "B"]
    with pytest.raises(ValueError, match="smaller range"):
        sheet.to_arrow(max_row=2**32 - 1, max_col=65535)


def test_round_trip_through_pyarrow(book, sheet):
    sheet.write_rows([(i, i * 0.25, f"t{i}✓", i % 2 == 0, D(2020, 1, 1) + dt.timedelta(hours=i)) for i in range(300)])
    copy = book.add_sheet("copy")
    copy.write_arrow(pa.table(sheet.to_arrow()), header=False)
    assert copy.read_rows() == sheet.read_rows()


from hypothesis import given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import vorlix  # noqa: E402

VALUES = st.one_of(
    st.none(), st.booleans(), st.integers(-(2**31), 2**31 - 1), st.floats(allow_nan=False),
    st.text(max_size=30), st.datetimes(min_value=D(1, 1, 1), max_value=D(9999, 12, 31)),
)


@settings(max_examples=150, deadline=None)
@given(st.lists(st.lists(VALUES, min_size=3, max_size=3), min_size=1, max_size=12))
def test_rows_survive_both_round_trips(rows):
    # write_rows -> read_rows gives the values back; to_arrow -> write_arrow
    # gives the same values back wherever a column's kinds agree (a mixed
    # column travels as text).
    book = vorlix.Book()
    sheet = book.add_sheet("a")
    sheet.write_rows(rows, start_row=1)
    back = sheet.read_rows(max_row=len(rows), max_col=3)
    assert back == [tuple(r) for r in rows]
    copy = book.add_sheet("b")
    copy.write_arrow(pa.table(sheet.to_arrow(max_row=len(rows), max_col=3)), header=False)
    again = copy.read_rows(max_row=len(rows), max_col=3)
    kind = {bool: "b", int: "i", float: "f", str: "s", D: "d"}
    for c in range(3):
        kinds = {kind[type(r[c])] for r in rows if r[c] is not None}
        column = [r[c] for r in again]
        if len(kinds) <= 1 or kinds == {"i", "f"}:
            assert column == [r[c] for r in rows], (c, kinds)  # ints and floats compare by value
        else:
            assert all(type(v) is str if r[c] is not None else v is None for v, r in zip(column, rows))
