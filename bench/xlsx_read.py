"""vorlix.xlsx.read against python-calamine and openpyxl (read_only), in one run.

  python3 bench/xlsx_read.py                          1M cells (the workload's file), 3 rounds
  python3 bench/xlsx_read.py --cells 100000 --rounds 5
  python3 bench/xlsx_read.py --callgrind              instruction counts of the two fast readers

The file is the workload (bench/workload.py: 20 columns of words, integers,
decimals, booleans, date-times) written by vorlix.xlsx.write. Contenders:
  vorlix     vorlix.xlsx.read(path): a live Book (values, styles, dimensions)
  calamine   python_calamine.load_workbook(path).get_sheet_by_index(0).to_python()
  openpyxl   load_workbook(path, read_only=True), every value of every row
vorlix and calamine alternate round by round and the best time of each is
kept; openpyxl runs once (it takes tens of seconds at 1M cells). Memory is
measured in a fresh process: the peak resident size during the read above
the starting size, against the book's own size (resident size after the
read, file bytes freed). Writes bench/results/xlsx_read.json.
"""

import argparse
import gc
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import workload  # noqa: E402


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def make_file(cells, path):
    import vorlix
    import vorlix.xlsx

    rows = ([text for text, _ in workload.row_cells(r)] for r in range(1, workload.rows_for(cells) + 1))
    book, _ = workload.build_vorlix(vorlix, rows)
    vorlix.xlsx.write(book, path)


def read_vorlix(path):
    import vorlix.xlsx

    return vorlix.xlsx.read(path)


def read_calamine(path):
    import python_calamine

    return python_calamine.load_workbook(path).get_sheet_by_index(0).to_python()


def read_openpyxl(path):
    import openpyxl

    wb = openpyxl.load_workbook(path, read_only=True)
    n = 0
    for row in wb.worksheets[0].iter_rows(values_only=True):
        for v in row:
            n += v is not None
    wb.close()
    return n


def timed(fn, path):
    gc.collect()
    t = time.perf_counter()
    result = fn(path)
    elapsed = time.perf_counter() - t
    del result
    return elapsed


def memory_probe(path):
    """Own process: the read's peak above the start and the book's size after it."""
    import vorlix.xlsx

    gc.collect()
    start = status_kb("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets VmHWM to the current resident size
    book = vorlix.xlsx.read(path)
    peak = status_kb("VmHWM")
    gc.collect()
    after = status_kb("VmRSS")
    cells = sum(len(s.cells) for s in book.sheets)
    print(json.dumps({"book_kb": after - start, "peak_kb": peak - start,
                      "ratio": (peak - start) / max(1, after - start),
                      "bytes_per_cell": (after - start) * 1024 / max(1, cells)}))


def callgrind(path):
    """Instruction counts of one read by each fast reader (startup subtracted)."""
    if not shutil.which("valgrind"):
        return None
    counts = {}
    for name in ("vorlix", "calamine", "none"):
        out = tempfile.mktemp(prefix="cg_")
        code = ("import sys; sys.path.insert(0, {!r}); import xlsx_read as b, vorlix.xlsx, python_calamine; "
                "{}".format(HERE, "pass" if name == "none" else f"b.read_{name}({path!r})"))
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable, "-c", code],
                       check=True, capture_output=True)
        with open(out) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    counts[name] = int(line.split()[1])
        os.unlink(out)
    base = counts.pop("none")
    return {k: v - base for k, v in counts.items()}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cells", type=int, default=1_000_000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--no-openpyxl", action="store_true")
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("--probe", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.probe:
        memory_probe(args.probe)
        return
    tmp = tempfile.mkdtemp()
    path = os.path.join(tmp, "workload.xlsx")
    make_file(args.cells, path)
    best = {"vorlix": float("inf"), "calamine": float("inf")}
    for _ in range(args.rounds):
        best["vorlix"] = min(best["vorlix"], timed(read_vorlix, path))
        best["calamine"] = min(best["calamine"], timed(read_calamine, path))
    if not args.no_openpyxl:
        best["openpyxl"] = timed(read_openpyxl, path)
    probe = subprocess.run([sys.executable, __file__, "--probe", path], check=True, capture_output=True, text=True)
    memory = json.loads(probe.stdout)
    result = {"cells": args.cells, "file_bytes": os.path.getsize(path), "seconds": best,
              "ratios": {k: v / best["vorlix"] for k, v in best.items()}, "memory": memory}
    if args.callgrind:
        result["instructions"] = callgrind(path)
    shutil.rmtree(tmp)
    os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
    with open(os.path.join(HERE, "results", "xlsx_read.json"), "w") as f:
        json.dump(result, f, indent=2)
    print(f"{args.cells:,} cells, file {result['file_bytes'] / 1e6:.1f} MB")
    print("| reader | seconds | x vorlix |")
    print("|---|---|---|")
    for k, v in best.items():
        print(f"| {k} | {v:.3f} | {result['ratios'][k]:.1f} |")
    print(f"memory: book {memory['book_kb'] / 1024:.0f} MiB ({memory['bytes_per_cell']:.0f} B/cell), "
          f"peak during read {memory['peak_kb'] / 1024:.0f} MiB, ratio {memory['ratio']:.2f}")
    if result.get("instructions"):
        print("instructions:", {k: f"{v / 1e9:.2f} G" for k, v in result["instructions"].items()})


if __name__ == "__main__":
    main()
