"""vorlix.xlsx.write against a C program on libxlsxwriter (constant-memory mode)
and the openpyxl path (examples/xlsx_writer.py fed by Book.to_dict), in one run.

  python3 bench/xlsx_write.py                   10k, 100k and 1M cells; openpyxl up to 1M once
  python3 bench/xlsx_write.py --sizes 10000 100000 --openpyxl-max 100000

The workload is bench/workload.py's (20 columns of words, integers, decimals,
booleans, date-times). The C peer (bench/xlsx_peer.c) is compiled against the
system's libxlsxwriter; it parses the same cells from a TSV file before its
clock starts. Runs are interleaved (vorlix, peer, vorlix, peer, ...) and the
best of each is kept. Peak memory is measured in a fresh process per size:
the book's own resident size, and the peak during the write above it
(/proc/self/clear_refs resets the peak before the write).
Writes bench/results/xlsx_write.json and prints a Markdown table.
"""

import argparse
import gc
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "examples"))
import workload  # noqa: E402


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def memory_probe(cells, path):
    """Runs in its own process: the book's resident size and the write's peak above it."""
    import vorlix
    import vorlix.xlsx

    gc.collect()
    baseline = status_kb("VmRSS")
    book = vorlix.Book()
    sheet = book.add_sheet("Data")
    for r in range(1, workload.rows_for(cells) + 1):
        for c, (text, _) in enumerate(workload.row_cells(r), 1):
            sheet.cell(r, c, text)
    gc.collect()
    with_book = status_kb("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets VmHWM to the current resident size
    vorlix.xlsx.write(book, path)
    peak = status_kb("VmHWM")
    print(json.dumps({"book_kb": with_book - baseline, "peak_above_book_kb": peak - with_book,
                      "ratio": (peak - baseline) / (with_book - baseline)}))


def compile_peer(tmp):
    exe = os.path.join(tmp, "xlsx_peer")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "xlsxwriter"], check=True, capture_output=True,
                           text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", exe, os.path.join(HERE, "xlsx_peer.c"), *flags], check=True)
    return exe


def timed(fn):
    gc.collect()
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def run(args):
    import openpyxl  # noqa: F401  (the peer's import is not timed)
    import vorlix
    import vorlix.xlsx
    from xlsx_writer import write_xlsx

    results = {"sizes": []}
    with tempfile.TemporaryDirectory() as tmp:
        peer = compile_peer(tmp)
        full = workload.Workload(max(args.sizes))
        for cells in args.sizes:
            wl = full.head(cells)
            book, _ = workload.build_vorlix(vorlix, wl.texts)
            tsv = os.path.join(tmp, "cells.tsv")
            with open(tsv, "w") as f:
                for row in wl.texts:
                    f.write("\t".join(row) + "\n")
            paths = {name: os.path.join(tmp, f"{name}.xlsx") for name in ("vorlix", "vorlix6", "peer", "openpyxl")}
            times = {name: [] for name in paths}
            for _ in range(args.repeats):
                times["vorlix"].append(timed(lambda: vorlix.xlsx.write(book, paths["vorlix"])))
                out = subprocess.run([peer, tsv, paths["peer"]], check=True, capture_output=True, text=True)
                times["peer"].append(json.loads(out.stdout)["s"])
                times["vorlix6"].append(timed(lambda: vorlix.xlsx.write(book, paths["vorlix6"], compression=6)))
            if cells <= args.openpyxl_max:
                times["openpyxl"].append(timed(lambda: write_xlsx(book.to_dict(), paths["openpyxl"])))
            probe = subprocess.run([sys.executable, __file__, "--probe", str(cells), os.path.join(tmp, "m.xlsx")],
                                   check=True, capture_output=True, text=True)
            entry = {"cells": cells, "memory": json.loads(probe.stdout)}
            for name, ts in times.items():
                if ts:
                    entry[name] = {"s": min(ts), "all_s": ts, "bytes": os.path.getsize(paths[name])}
            results["sizes"].append(entry)
            print(f"{cells:>9} cells: " + ", ".join(f"{n} {e['s']:.3f}s" for n, e in entry.items()
                                                       if isinstance(e, dict) and "s" in e), file=sys.stderr)
            del book
            gc.collect()
    return results


def markdown(results):
    mb = lambda n: f"{n / 1e6:.1f} MB"  # noqa: E731
    lines = ["| cells | vorlix | vorlix, level 6 | libxlsxwriter (C) | openpyxl path | vorlix / C |"
             " openpyxl / vorlix | file: vorlix, level 6, C, openpyxl | peak RSS / book's |",
             "|---:|---:|---:|---:|---:|---:|---:|---|---:|"]
    for e in results["sizes"]:
        v, v6, p, o = e["vorlix"], e["vorlix6"], e["peer"], e.get("openpyxl")
        cells = [f"{e['cells']:,}", f"{v['s']:.3f} s", f"{v6['s']:.3f} s", f"{p['s']:.3f} s",
                 f"{o['s']:.2f} s" if o else "-", f"{v['s'] / p['s']:.2f}",
                 f"{o['s'] / v['s']:.0f} x" if o else "-",
                 ", ".join(mb(x["bytes"]) for x in (v, v6, p, o) if x), f"{e['memory']['ratio']:.3f}"]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--openpyxl-max", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--probe", nargs=2, help=argparse.SUPPRESS)
    parser.add_argument("--markdown", action="store_true", help="print the table of the last results")
    args = parser.parse_args()
    if args.markdown:
        with open(os.path.join(HERE, "results", "xlsx_write.json")) as f:
            print(markdown(json.load(f)))
        return
    if args.probe:
        memory_probe(int(args.probe[0]), args.probe[1])
        return
    results = run(args)
    os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
    with open(os.path.join(HERE, "results", "xlsx_write.json"), "w") as f:
        json.dump(results, f, indent=1)
    print(markdown(results))


if __name__ == "__main__":
    main()
