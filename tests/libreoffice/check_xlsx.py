"""Reads files written by vorlix.xlsx.write with LibreOffice (headless, every
sheet converted to CSV) and compares what it shows with the books' documents.

    python3 tests/libreoffice/check_xlsx.py [--keep DIR]

Run by `make check-libreoffice`; needs soffice (Debian: libreoffice-calc-nogui).
Exits 1 and lists the differences when a value differs.
"""

from __future__ import annotations

import argparse
import csv
import math
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Any

import vorlix
import vorlix.xlsx

# Each sheet separately, UTF-8, raw values (not as shown), formulas' results.
CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,false,false,false,-1"


def books() -> dict[str, vorlix.Book]:
    kinds = vorlix.Book()
    s = kinds.add_sheet("Kinds")
    texts = ["plain", "  spaced  ", "tab\there", "line\nbreak", "cr\rhere", "ctrl\x01\x1f", "_x0041_ literal",
             "Zürich ✓ 𝄞", '"quoted", comma', "=not a formula", "&<>'"]
    for row, text in enumerate(texts, start=1):
        s.cell(row, 1, text)
    for row, text in enumerate(["12", "-2147483648", "2.5", "-0.001", "1e16", "TRUE", "false",
                                "2024-02-29 13:14:15", "1900-03-01 00:00:00"], start=1):
        s.cell(row, 2, text)
    f = s.cell(1, 3, "3")
    f.formula = "=B1/4"  # the cached 3 and a fresh 3 agree
    s.cell(2, 3, "7").formula = "=3+4"
    s.add_merge_cells(20, 21, 1, 2)
    s.cell(20, 1, "merged")
    s.add_comment(1, 1, "a note", "me")
    kinds.add_sheet("Hidden sheet", "hidden").cell(1, 1, "hidden value")

    sparse = vorlix.Book()
    t = sparse.add_sheet("Sparse")
    t.cell(1, 1, "first")
    t.cell(300, 40, "far")
    t.set_hidden_row(5, True)
    t.set_width_column(2, 40.0)
    return {"kinds": kinds, "sparse": sparse}


def expected_cells(book: vorlix.Book) -> dict[str, dict[tuple[int, int], Any]]:
    out: dict[str, dict[tuple[int, int], Any]] = {}
    for sheet in book.to_dict()["sheets"]:
        cells = {}
        for c in sheet["cells"]:
            v = c["value"]
            if c["data_type"] == "d":
                # Shown through the date-time format the writer gives date cells.
                v = v.replace("T", " ")
            cells[(c["row"], c["column"])] = v
        out[sheet["name"]] = cells
    return out


def read_csv(path: Path) -> dict[tuple[int, int], str]:
    cells = {}
    with open(path, newline="", encoding="utf-8") as f:
        for r, row in enumerate(csv.reader(f), start=1):
            for c, value in enumerate(row, start=1):
                if value != "":
                    cells[(r, c)] = value
    return cells


def same(expected: Any, shown: str) -> bool:
    if isinstance(expected, bool):
        return shown.upper() == str(expected).upper()
    if isinstance(expected, (int, float)):
        try:
            got = float(shown)
        except ValueError:
            return False
        return math.isclose(got, expected, rel_tol=1e-9, abs_tol=1e-9)
    return shown == expected


def check(name: str, book: vorlix.Book, folder: Path) -> list[str]:
    path = folder / f"{name}.xlsx"
    vorlix.xlsx.write(book, path)
    subprocess.run(["soffice", "--headless", "--norestore", "--convert-to", CSV_FILTER, "--outdir", str(folder),
                    str(path)], check=True, capture_output=True, timeout=300)
    problems = []
    for sheet, cells in expected_cells(book).items():
        csv_path = folder / f"{name}-{sheet}.csv"
        if not csv_path.exists():
            problems.append(f"{name}: no CSV for sheet {sheet!r}")
            continue
        shown = read_csv(csv_path)
        for pos, value in cells.items():
            if value is None or value == "":
                continue
            if pos not in shown or not same(value, shown[pos]):
                problems.append(f"{name}/{sheet} {pos}: expected {value!r}, LibreOffice shows {shown.get(pos)!r}")
        for pos in shown.keys() - cells.keys():
            problems.append(f"{name}/{sheet} {pos}: unexpected {shown[pos]!r}")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--keep", type=Path, help="keep the files in this folder")
    args = parser.parse_args()
    if shutil.which("soffice") is None:
        print("check-libreoffice: soffice is missing (Debian: libreoffice-calc-nogui)", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as tmp:
        folder = args.keep or Path(tmp)
        folder.mkdir(parents=True, exist_ok=True)
        problems = []
        for name, book in books().items():
            problems += check(name, book, folder)
    for p in problems:
        print(p)
    print(f"check-libreoffice: {'FAILED' if problems else 'ok'} ({len(problems)} differences)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
