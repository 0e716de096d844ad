"""Typed rows and Arrow against their peers, in one run, side by side.

  python3 bench/typed_io.py                  1,000,000 cells (50,000 rows of 20 typed values)
  python3 bench/typed_io.py --cells 100000   a smaller size for a quick look
  python3 bench/typed_io.py --instructions   also count instructions under callgrind
                                             (20,000 cells; slow, a few minutes in all)

Contenders of one comparison run interleaved, round after round, in a rotating
order; the table shows the best wall time, the best CPU time of the process and
the ratio of the best times. Each timed call leaves its book alive until after
the clock stops, so no timing includes freeing a million cells.
Writes bench/results/typed_io.json.
"""

import argparse
import gc
import json
import os
import platform
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import workload  # noqa: E402

RESULTS = os.path.join(HERE, "results")


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def clock(fn):
    gc.collect()
    gc.disable()
    try:
        c0, t0 = time.process_time(), time.perf_counter()
        keep = fn()
        wall, cpu = time.perf_counter() - t0, time.process_time() - c0
    finally:
        gc.enable()
    del keep
    return wall, cpu


def interleaved(contenders, rounds):
    """{name: {"s": best wall, "cpu_s": best cpu, "all_s": [...]}} over rotating rounds."""
    names = list(contenders)
    out = {n: {"all_s": [], "all_cpu_s": []} for n in names}
    for r in range(rounds):
        for n in names[r % len(names):] + names[:r % len(names)]:
            wall, cpu = clock(contenders[n])
            out[n]["all_s"].append(wall)
            out[n]["all_cpu_s"].append(cpu)
    for n in names:
        out[n]["s"] = min(out[n]["all_s"])
        out[n]["cpu_s"] = min(out[n]["all_cpu_s"])
    return out


# ---------------------------------------------------------------- workloads

# What each operation needs besides the rows (the instruction counts build only that).
NEEDS = {
    "write_rows": set(), "cell_loop": set(), "openpyxl_append": {"openpyxl"},
    "write_arrow": {"table"}, "to_arrow": {"sheet", "pyarrow"}, "polars_to_arrow": {"frame"},
    "read_rows": {"sheet"}, "openpyxl_iter_rows": {"ws"},
}


def setup(cells, needs=None):
    """The workload and what the operations need; everything when needs is None."""
    import vorlix

    want = set().union(*NEEDS.values()) if needs is None else needs
    w = workload.Workload(cells)
    rows = [tuple(r) for r in w.values]
    env = {"vorlix": vorlix, "w": w, "rows": rows}
    if want & {"sheet", "table", "frame"}:
        env["book"] = vorlix.Book()
        env["sheet"] = env["book"].add_sheet("Data")
        env["sheet"].write_rows(rows)
    if want & {"pyarrow", "table", "frame"}:
        import pyarrow as pa

        env["pa"] = pa
        env["table"] = pa.table(env["sheet"].to_arrow())
    if "frame" in want:
        import polars as pl

        env["frame"] = pl.DataFrame(env["table"])
    if want & {"openpyxl", "ws"}:
        import openpyxl

        env["openpyxl"] = openpyxl
    if "ws" in want:
        wb = openpyxl.Workbook()
        env["ws"] = wb.active
        for row in rows:
            env["ws"].append(row)
    return env


def fresh_sheet(env):
    book = env["vorlix"].Book()
    return book, book.add_sheet("Data")


def op_write_rows(env):
    book, sheet = fresh_sheet(env)
    sheet.write_rows(env["rows"])
    return book


def op_cell_loop(env):
    book, sheet = fresh_sheet(env)
    cell = sheet.cell
    for r, row in enumerate(env["w"].texts, 1):
        for c, text in enumerate(row, 1):
            cell(r, c, text)
    return book


def op_openpyxl_append(env):
    wb = env["openpyxl"].Workbook()
    ws = wb.active
    for row in env["rows"]:
        ws.append(row)
    return wb


def op_write_arrow(env):
    book, sheet = fresh_sheet(env)
    sheet.write_arrow(env["table"], header=False)
    return book


def op_to_arrow(env):
    return env["pa"].table(env["sheet"].to_arrow())


def op_polars_to_arrow(env):
    return env["frame"].to_arrow()


def op_read_rows(env):
    return env["sheet"].read_rows()


def op_openpyxl_iter_rows(env):
    return list(env["ws"].iter_rows(values_only=True))


OPS = {
    "write_rows": op_write_rows, "cell_loop": op_cell_loop, "openpyxl_append": op_openpyxl_append,
    "write_arrow": op_write_arrow, "to_arrow": op_to_arrow, "polars_to_arrow": op_polars_to_arrow,
    "read_rows": op_read_rows, "openpyxl_iter_rows": op_openpyxl_iter_rows,
}

COMPARISONS = [
    ("write typed values", ["write_rows", "cell_loop", "openpyxl_append"]),
    ("write an Arrow table", ["write_arrow", "write_rows"]),
    ("to Arrow", ["to_arrow", "polars_to_arrow"]),
    ("read typed rows", ["read_rows", "openpyxl_iter_rows"]),
]


def append_profile(env, rows_total, step=1000):
    """Time per row of 1000-row stretches while appending one write_rows([row]) call at a time."""
    book, sheet = fresh_sheet(env)
    rows = env["rows"]
    marks = {}
    gc.disable()
    try:
        t0 = time.perf_counter()
        for i in range(rows_total):
            sheet.write_rows([rows[i % len(rows)]])
            if (i + 1) % step == 0:
                t1 = time.perf_counter()
                marks[i + 1] = (t1 - t0) / step
                t0 = t1
    finally:
        gc.enable()
    assert sheet.max_row == rows_total
    return marks


# -------------------------------------------------------------- instructions

def child(op, cells, run_op):
    env = setup(cells, NEEDS[op])
    if run_op:
        OPS[op](env)


def instructions(op, cells):
    """Instructions of one call of op: callgrind total with the op minus without it."""
    counts = []
    for run_op in (0, 1):
        cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", sys.executable, __file__,
               "--child", op, "--cells", str(cells), "--run-op", str(run_op)]
        done = subprocess.run(cmd, capture_output=True, text=True, env=os.environ)
        m = re.search(r"Collected : (\d+)", done.stderr)
        if not m:
            raise RuntimeError(f"callgrind gave no count for {op}: {done.stderr[-500:]}")
        counts.append(int(m.group(1)))
    return counts[1] - counts[0]


# ----------------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cells", type=int, default=1_000_000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--append-rows", type=int, default=50_000)
    ap.add_argument("--instructions", action="store_true")
    ap.add_argument("--child")
    ap.add_argument("--run-op", type=int, default=1)
    args = ap.parse_args()
    if args.child:
        child(args.child, args.cells, args.run_op)
        return

    log(f"setting up {args.cells:,} cells")
    env = setup(args.cells)
    result = {"cells": args.cells, "python": platform.python_version(), "machine": platform.machine(),
              "load_before": os.getloadavg(), "comparisons": {}}
    for title, names in COMPARISONS:
        log(f"{title}: {', '.join(names)}")
        slow = any(n.startswith("openpyxl") or n == "cell_loop" for n in names) and args.cells > 200_000
        rounds = min(2, args.rounds) if slow else args.rounds
        result["comparisons"][title] = interleaved({n: (lambda f=OPS[n]: f(env)) for n in names}, rounds)
    log(f"appending {args.append_rows:,} rows one call at a time")
    result["append_per_row_s"] = append_profile(env, args.append_rows)
    result["load_after"] = os.getloadavg()
    if args.instructions:
        small = 20_000
        result["instructions_cells"] = small
        result["instructions"] = {}
        for op in ("write_rows", "cell_loop", "write_arrow", "to_arrow", "polars_to_arrow", "read_rows",
                   "openpyxl_iter_rows"):
            log(f"callgrind: {op}")
            result["instructions"][op] = instructions(op, small)

    os.makedirs(RESULTS, exist_ok=True)
    with open(os.path.join(RESULTS, "typed_io.json"), "w") as f:
        json.dump(result, f, indent=1)
    print(report(result))


def report(result):
    cells = result["cells"]
    lines = [f"{cells:,} cells; load average before {result['load_before'][0]:.1f}, "
             f"after {result['load_after'][0]:.1f}", ""]
    lines.append("| operation | contender | best s | best CPU s | M cells/s | ratio to first |")
    lines.append("|---|---|---|---|---|---|")
    for title, res in result["comparisons"].items():
        first = next(iter(res.values()))["s"]
        for name, r in res.items():
            lines.append(f"| {title} | {name} | {r['s']:.4f} | {r['cpu_s']:.4f} | {cells / r['s'] / 1e6:.1f} | "
                         f"{r['s'] / first:.2f}x |")
    marks = {int(k): v for k, v in result["append_per_row_s"].items()}
    total = max(marks)
    # Each figure is the median of the 1000-row stretches in one fifth of the run:
    # a stretch that holds a doubling of the hash table costs more, the median shows the trend.
    fifths = []
    for i in range(5):
        lo, hi = total * i // 5, total * (i + 1) // 5
        part = sorted(v for k, v in marks.items() if lo < k <= hi)
        if part:
            fifths.append(f"rows {lo + 1:,}-{hi:,}: {part[len(part) // 2] * 1e6:.2f}")
    mean = sum(marks.values()) / len(marks)
    lines += ["", "append, one write_rows([row]) call per row, µs per row (median of 1000-row stretches): " +
              "; ".join(fifths) + f"; mean over all rows {mean * 1e6:.2f}"]
    if "instructions" in result:
        # A count below the run-to-run difference of the set-up alone (a few million
        # instructions: imports, threads starting) is shown as such.
        shown = [f"{k} {v / 1e6:.1f} M" if v > 3e6 else f"{k} < 3 M (below the noise)"
                 for k, v in result["instructions"].items()]
        lines += ["", f"instructions per call at {result['instructions_cells']:,} cells (callgrind, including "
                  f"freeing what the call made): " + ", ".join(shown)]
    return "\n".join(lines)


if __name__ == "__main__":
    main()
