"""The cell table's levers from Python, side by side with the peers.

  python3 bench/table_ops.py [--cells N] [--builds B] [--repeats R]

- build spread: B builds of the workload through Sheet.cell in one process (after
  one warm-up build), each on a fresh sheet and so with its own random table seed:
  min / median / max and max/median (the slowest build against the median).
- deletions: delete_cols(3, 2) and delete_rows(10, 5) on fresh copies of the
  workload sheet, against polars (filter + shift of a DataFrame with u32 row, u16
  column and the texts) and numpy (the same on arrays of coordinates and a u32
  index of the texts), each on the same coordinates. Contenders are interleaved
  per repeat; the best of R runs is reported with the median.

measure(cells, builds, repeats) returns the figures as a dict (bench/run.py can
call it); vorlix is imported from PYTHONPATH.
"""

import argparse
import gc
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import workload  # noqa: E402


def _timed(fn):
    gc.collect()
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def build_spread(vorlix, texts, builds):
    """One warm-up build first (not counted): it alone would pay for the cell
    pool's first chunks and their page faults."""
    times = []
    for i in range(builds + 1):
        book = vorlix.Book()
        sheet = book.add_sheet("Data")
        def fill(cell=sheet.cell):
            for r, row in enumerate(texts, 1):
                for c, text in enumerate(row, 1):
                    cell(r, c, text)

        t = _timed(fill)
        if i:
            times.append(t)
        del sheet, book
    med = statistics.median(times)
    return {"s": times, "min_s": min(times), "median_s": med, "max_s": max(times), "max_over_median": max(times) / med}


def _polars_frame(pl, texts):
    rows = [r for r, row in enumerate(texts, 1) for _ in row]
    cols = [c for row in texts for c in range(1, len(row) + 1)]
    flat = [t for row in texts for t in row]
    return pl.DataFrame({"row": pl.Series(rows, dtype=pl.UInt32), "column": pl.Series(cols, dtype=pl.UInt16),
                         "text": flat})


def _polars_delete(pl, df, name, idx, amount):
    c = pl.col(name)
    kept = df.filter((c < idx) | (c >= idx + amount))
    return kept.with_columns(pl.when(c > idx).then(c - amount).otherwise(c).alias(name))


def _numpy_delete(np, coords, which, idx, amount):
    v = coords[which]
    keep = (v < idx) | (v >= idx + amount)
    out = {k: a[keep] for k, a in coords.items()}
    moved = out[which]
    moved[moved > idx] -= np.array(amount, dtype=moved.dtype)
    return out


def measure(cells=1_000_000, builds=16, repeats=5):
    import numpy as np
    import polars as pl

    import vorlix
    wl = workload.Workload(cells)
    res = {"cells": cells}
    res["build"] = build_spread(vorlix, wl.texts, builds)

    df = _polars_frame(pl, wl.texts)
    coords = {"row": df["row"].to_numpy().copy(), "column": df["column"].to_numpy().copy(),
              "text": np.arange(cells, dtype=np.uint32)}
    ops = {"delete_cols(3, 2)": (False, "column", 3, 2), "delete_rows(10, 5)": (True, "row", 10, 5)}
    for op, (rows, name, idx, amount) in ops.items():
        times = {"vorlix": [], "polars": [], "numpy": []}
        for i in range(repeats):
            # A fresh sheet of the workload (typed rows: quick to make) for every run.
            sheet = vorlix.Book().add_sheet("Data")
            sheet.write_rows(wl.values)
            delete = sheet.delete_rows if rows else sheet.delete_cols
            contenders = [
                ("vorlix", lambda: delete(idx, amount)),
                ("polars", lambda: _polars_delete(pl, df, name, idx, amount)),
                ("numpy", lambda: _numpy_delete(np, coords, name, idx, amount)),
            ]
            if i % 2:
                contenders.reverse()
            for label, fn in contenders:
                times[label].append(_timed(fn))
        res[op] = {k: {"min_s": min(v), "median_s": statistics.median(v)} for k, v in times.items()}
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cells", type=int, default=1_000_000)
    ap.add_argument("--builds", type=int, default=16)
    ap.add_argument("--repeats", type=int, default=5)
    args = ap.parse_args()
    res = measure(args.cells, args.builds, args.repeats)
    b = res["build"]
    print(f"{res['cells']} cells")
    print(f"build x{len(b['s'])} (one table seed each): min {b['min_s']:.3f} s, median {b['median_s']:.3f} s, "
          f"max {b['max_s']:.3f} s, max/median {b['max_over_median']:.2f}")
    for op in ("delete_cols(3, 2)", "delete_rows(10, 5)"):
        r = res[op]
        v = r["vorlix"]["min_s"]
        print(f"{op:20} " + "  ".join(f"{k} {x['min_s'] * 1e3:7.1f} ms (median {x['median_s'] * 1e3:7.1f})"
                                      for k, x in r.items())
              + f"  polars/vorlix {r['polars']['min_s'] / v:.2f}")


if __name__ == "__main__":
    main()
