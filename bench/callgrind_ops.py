"""One operation of the model on a 40,000-cell sheet, for instruction counts
under callgrind (times wobble on a shared machine; counts do not):

  PYTHONHASHSEED=0 PYTHONPATH=build/dev/pkg valgrind --tool=callgrind \\
      --toggle-collect=getset_get --callgrind-out-file=/dev/null \\
      "$(python3 -c 'import sys; print(sys.executable)')" bench/callgrind_ops.py read

OP: build (Sheet.cell), read (Cell.value over every cell, 5 times),
delete (delete_cols 5 times), sort (a search after an out-of-order insert,
5 times), finder (Finder over the sheet, 5 times). --toggle-collect narrows
the count to one function (getset_get: attribute getters; *delete_cols*).
"""

import sys

import vorlix
from vorlix import readable

op = sys.argv[1]
cols, rows = 20, 2000
words = ["alpha", "beta", "12.5", "7", "TRUE", "2024-01-31 10:00:00", "a longer text than fits inline"]
sheet = vorlix.Book().add_sheet("S")
for r in range(1, rows + 1):
    for c in range(1, cols + 1):
        sheet.cell(r, c, words[(r + c) % len(words)])
if op == "read":
    cells = sheet.cells
    for _ in range(5):
        [c.value for c in cells]
elif op == "delete":
    for _ in range(5):
        sheet.delete_cols(3, 1)
elif op == "sort":
    for i in range(5):
        sheet.cell(1, 30 + i, "late")
        sheet.find_cells_by_regex("longer")
elif op == "finder":
    for _ in range(5):
        readable.Finder([sheet])
