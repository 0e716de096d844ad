"""Two builds of vorlix side by side on the model's everyday operations, in
interleaved rounds (each round runs each build in a fresh process), so that
a change's cost shows as a ratio on a noisy machine.

  python3 bench/compare_builds.py OLD_PKG_DIR NEW_PKG_DIR [--cells N] [--rounds R]

Each PKG_DIR is a build's pkg/ directory (what PYTHONPATH would name).
Prints per operation the median seconds of each build and new/old.
"""

import argparse
import json
import statistics
import subprocess
import sys

ONE_ROUND = r"""
import json, sys, time
import vorlix
from vorlix import readable
n = int(sys.argv[1])
cols = 20
rows = n // cols
words = ["alpha", "beta", "12.5", "7", "TRUE", "2024-01-31 10:00:00", "a longer text than fits inline"]
out = {}
def timed(name, f):
    t = time.perf_counter(); r = f(); out[name] = time.perf_counter() - t; return r
book = vorlix.Book()
sheet = book.add_sheet("S")
def build():
    for r in range(1, rows + 1):
        for c in range(1, cols + 1):
            sheet.cell(r, c, words[(r + c) % len(words)])
timed("Sheet.cell (build)", build)
cells = sheet.cells
timed("Cell.value (read all)", lambda: [c.value for c in cells])
timed("Cell.row/column (read all)", lambda: [(c.row, c.column) for c in cells])
timed("find_cells_by_regex (kept order)", lambda: sheet.find_cells_by_regex("longer"))
timed("to_json", book.to_json)
timed("Finder over the sheet", lambda: readable.Finder([sheet]))
timed("delete_cols", lambda: sheet.delete_cols(3, 2))
timed("delete_rows", lambda: sheet.delete_rows(10, 5))
sheet.cell(1, cols + 5, "late")  # out of order: the next search sorts
timed("find_cells_by_regex (after a sort)", lambda: sheet.find_cells_by_regex("longer"))
print(json.dumps(out))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--cells", type=int, default=200_000)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    times = {"old": {}, "new": {}}
    for i in range(args.rounds):
        order = [("old", args.old), ("new", args.new)]
        if i % 2:
            order.reverse()
        for label, pkg in order:
            run = subprocess.run([sys.executable, "-c", ONE_ROUND, str(args.cells)], capture_output=True,
                                 text=True, check=True, env={"PYTHONPATH": pkg, "PATH": ""})
            for op, t in json.loads(run.stdout).items():
                times[label].setdefault(op, []).append(t)
    print(f"{'operation':38} {'old s':>9} {'new s':>9} {'new/old':>8}")
    for op in times["old"]:
        old, new = statistics.median(times["old"][op]), statistics.median(times["new"][op])
        print(f"{op:38} {old:9.4f} {new:9.4f} {new / old:8.2f}")


if __name__ == "__main__":
    main()
