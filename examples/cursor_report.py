"""From a database cursor to a report file: typed rows in, an .xlsx file out (docs/guide.md)."""

import datetime
import sqlite3

import vorlix
import vorlix.xlsx

# sqlite keeps booleans as 0/1 and dates as ISO texts; say how to read them back.
sqlite3.register_adapter(datetime.date, datetime.date.isoformat)
sqlite3.register_converter("boolean", lambda v: v == b"1")
sqlite3.register_converter("date", lambda v: datetime.date.fromisoformat(v.decode()))
db = sqlite3.connect(":memory:", detect_types=sqlite3.PARSE_DECLTYPES)
db.execute("create table orders (id integer, customer text, amount real, paid boolean, day date)")
db.executemany("insert into orders values (?, ?, ?, ?, ?)", [
    (1, "00123", 120.5, True, datetime.date(2024, 1, 5)),
    (2, "Zoë", 80.0, False, datetime.date(2024, 1, 6)),
    (3, None, 14.25, True, datetime.date(2024, 1, 6)),
])

book = vorlix.Book()
sheet = book.add_sheet("Orders")
sheet.cell_at("A1", "Orders, January 2024")
sheet.merge_range("A1:E1")
cursor = db.execute("select id, customer, amount, paid, day from orders order by id")
sheet.write_rows([tuple(d[0] for d in cursor.description)], start_row=3)
sheet.write_rows(cursor)                    # the cursor's rows, typed, after row 3
last = sheet.max_row
total = sum(row[2] for row in sheet.read_rows(min_row=4, max_row=last) if isinstance(row[2], float))
sheet.write_rows([(None, "Total", total)], start_row=last + 2)

vorlix.xlsx.write(book, "orders.xlsx")     # the report file
with open("orders.json", "w", encoding="utf-8") as f:
    f.write(book.to_json())                 # and the same book as one JSON document

# The same rows as a DataFrame, typed (pip install polars):
# polars.DataFrame(sheet.to_arrow(header=True, min_row=3, max_row=6))
