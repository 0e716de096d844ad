"""The README's first example: a sheet, a search and the document."""

import vorlix

book = vorlix.Book()
sheet = book.add_sheet("Data")
sheet.cell(1, 1, "Title")           # Text, data_type "s"
sheet.cell(2, 1, "3")               # Integer 3, data_type "n"
sheet.cell(2, 2, "2.5").formula = "=1"
sheet.add_merge_cells(1, 1, 1, 3)
sheet.set_height_row(1, 30.0)
sheet.add_comment(1, 1, "note", "me")

print(sheet.find_cells_by_regex("Tit"))   # [Cell, Coords: Coordinate { row: 1, column: 1 }]
print(book.to_json())
