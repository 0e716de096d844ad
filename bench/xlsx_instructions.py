"""Instruction counts (valgrind --tool=callgrind) of writing the benchmark's
cells: vorlix.xlsx.write against the libxlsxwriter C peer. Each program runs
twice, with and without the write, and the difference is the write's count,
all threads included (the pool's idle spinning too). Counts do not wobble
with the shared machine's load, unlike times.

    python3 bench/xlsx_instructions.py [--cells 20000]
"""

import argparse
import glob
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import workload  # noqa: E402
from xlsx_write import compile_peer  # noqa: E402

VORLIX_JOB = """
import sys
sys.path.insert(0, {here!r})
import vorlix, vorlix.xlsx, workload
book, _ = workload.build_vorlix(vorlix, workload.Workload({cells}).texts)
if {write}:
    vorlix.xlsx.write(book, {out!r})
"""


def callgrind(cmd, tmp, name):
    out = os.path.join(tmp, f"{name}.%p.out")
    args = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"]
    subprocess.run(args + cmd, check=True, capture_output=True)
    total = 0
    for path in glob.glob(os.path.join(tmp, f"{name}.*.out")):
        with open(path) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    total = max(total, int(line.split()[1]))
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cells", type=int, default=20_000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        peer = compile_peer(tmp)
        tsv = os.path.join(tmp, "cells.tsv")
        with open(tsv, "w") as f:
            for row in workload.Workload(args.cells).texts:
                f.write("\t".join(row) + "\n")
        def job(write):
            return [sys.executable, "-c",
                    VORLIX_JOB.format(here=HERE, cells=args.cells, out=os.path.join(tmp, "v.xlsx"), write=write)]
        vorlix_ir = callgrind(job(True), tmp, "vorlix") - callgrind(job(False), tmp, "vorlix_base")
        peer_ir = callgrind([peer, tsv, os.path.join(tmp, "p.xlsx")], tmp, "peer") - \
            callgrind([peer, tsv, "-"], tmp, "peer_base")
    print(f"| cells | vorlix.xlsx.write | libxlsxwriter (C) | ratio |\n|---:|---:|---:|---:|\n"
          f"| {args.cells:,} | {vorlix_ir / 1e6:.1f} M instructions | {peer_ir / 1e6:.1f} M instructions |"
          f" {vorlix_ir / peer_ir:.2f} |")


if __name__ == "__main__":
    main()
