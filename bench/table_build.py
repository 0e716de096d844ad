"""The cell table without the interpreter (bench/table_build.cpp), over many
table seeds: the spread of build cost between seeds, lookups and deletions.

  python3 bench/table_build.py [LIB.a ...] [--cells N] [--sheets S] [--rounds R]
                               [--callgrind K] [--callgrind-cells M]

Each LIB.a is a build's libvorlix_core.a (default: build/dev's); with several
(say an old build's copy and the new one) they run in interleaved rounds, each
round a fresh process per library. Every sheet draws its own random table seed,
so S sheets x R rounds builds see S x R seeds. Prints per library min / median /
max build ns per cell and max/median, lookups, and delete_cols(3, 2) /
delete_rows(10, 5) on the last sheet. --callgrind K adds instructions per cell of
the build for K seeds (one process per seed under valgrind, M cells each).
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def compile_against(lib, out):
    cxx = os.environ.get("CXX", "g++")
    cmd = [cxx, "-O2", "-std=c++20", "-I", os.path.join(ROOT, "core"), "-o", out,
           os.path.join(HERE, "table_build.cpp"), lib, "-ltbb", "-lpcre2-8", "-lz", "-lpthread"]
    subprocess.run(cmd, check=True)


def run_once(exe, cells, sheets):
    out = subprocess.run([exe, str(cells), str(sheets), "--deletes"], capture_output=True, text=True, check=True)
    lines = [json.loads(line) for line in out.stdout.splitlines()]
    return [x for x in lines if "sheet" in x], lines[-1]


def callgrind_ir(exe, cells):
    """Instructions per cell of one build (one fresh seed) under callgrind."""
    with tempfile.NamedTemporaryFile(suffix=".cg") as f:
        subprocess.run(["valgrind", "--tool=callgrind", "--toggle-collect=*build_one*",
                        f"--callgrind-out-file={f.name}", exe, str(cells), "1"],
                       capture_output=True, text=True, check=True)
        text = open(f.name).read()
    m = re.search(r"^summary:\s+(\d+)", text, re.M) or re.search(r"^totals:\s+(\d+)", text, re.M)
    return int(m.group(1)) / cells


def spread(xs):
    med = statistics.median(xs)
    return f"{min(xs):9.1f} {med:9.1f} {max(xs):9.1f} {max(xs) / med:8.2f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("libs", nargs="*")
    ap.add_argument("--cells", type=int, default=1_000_000)
    ap.add_argument("--sheets", type=int, default=8)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--callgrind", type=int, default=0)
    ap.add_argument("--callgrind-cells", type=int, default=1_000_000)
    args = ap.parse_args()
    libs = args.libs or [os.path.join(ROOT, "build", "dev", "libvorlix_core.a")]
    with tempfile.TemporaryDirectory() as tmp:
        exes = []
        for i, lib in enumerate(libs):
            exe = os.path.join(tmp, f"table_build_{i}")
            compile_against(lib, exe)
            exes.append(exe)
        builds = [[] for _ in libs]
        lookups = [[] for _ in libs]
        dels = [[] for _ in libs]
        for r in range(args.rounds):
            order = list(range(len(libs)))
            if r % 2:
                order.reverse()
            for i in order:
                per_sheet, last = run_once(exes[i], args.cells, args.sheets)
                builds[i] += [x["build_ns_per_cell"] for x in per_sheet]
                lookups[i] += [x["lookup_ns_per_cell"] for x in per_sheet]
                dels[i].append(last)
        irs = [[] for _ in libs]
        for _ in range(args.callgrind):
            for i in range(len(libs)):
                irs[i].append(callgrind_ir(exes[i], args.callgrind_cells))
    print(f"{args.cells} cells, {args.sheets} sheets x {args.rounds} rounds = "
          f"{args.sheets * args.rounds} seeds per library")
    print(f"{'library':40} {'what':22} {'min':>9} {'median':>9} {'max':>9} {'max/med':>8}")
    for i, lib in enumerate(libs):
        name = os.path.relpath(lib) if len(lib) < 40 else "..." + lib[-37:]
        print(f"{name:40} {'build ns/cell':22} {spread(builds[i])}")
        print(f"{'':40} {'lookup ns/cell':22} {spread(lookups[i])}")
        if irs[i]:
            print(f"{'':40} {'build Ir/cell':22} {spread(irs[i])}")
        cols = [d["delete_cols_s"] * 1e3 for d in dels[i]]
        rows = [d["delete_rows_s"] * 1e3 for d in dels[i]]
        print(f"{'':40} {'delete_cols(3,2) ms':22} {spread(cols)}")
        print(f"{'':40} {'delete_rows(10,5) ms':22} {spread(rows)}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
