"""Instructions per cell of the main operations and their peers, under callgrind
(times wobble on a shared machine; instruction counts do not).

  python3 bench/instructions.py [--cells 100000] [--json]

One process under valgrind builds the workload once, then runs each operation
between a zeroing of the counters and a dump of them (client requests from
noop_call.c), so each count is that operation alone; every count is divided
by the number of cells.
"""

import argparse
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


def child(cells, tmp):
    import strong
    probe = strong.compile_noop(tmp)
    import msgspec
    import orjson
    import polars as pl

    import vorlix
    import workload
    from vorlix import readable

    wl = workload.Workload(cells)
    book, sheet = workload.build_vorlix(vorlix, wl.texts)
    spare = [workload.build_vorlix(vorlix, wl.texts)[1] for _ in range(2)]
    texts = [c.value for c in sheet.cells]
    series = pl.Series(texts, dtype=pl.String)
    doc = book.to_dict()
    text = book.to_json()
    frame = pl.DataFrame({"row": [c.row for c in sheet.cells], "col": [c.column for c in sheet.cells],
                          "text": texts}, schema={"row": pl.UInt32, "col": pl.UInt16, "text": pl.String})
    decoder = msgspec.json.Decoder()
    # Warm every path once, outside the counts.
    sheet.find_cells_by_regex("x")
    series.str.contains("x", literal=True).arg_true()
    orjson.dumps({"a": 1})
    decoder.decode(b"[1]")

    def build():
        s = vorlix.Book().add_sheet("B")
        cell = s.cell
        for r, row in enumerate(wl.texts, 1):
            for c, t in enumerate(row, 1):
                cell(r, c, t)

    ops = [
        ("warm", "none", lambda: None),  # the first request pays for its own set-up
        ("overhead", "none", lambda: None),  # the requests' own cost, taken off the rest
        ("build", "vorlix", build),
        ("search_selective", "vorlix", lambda: sheet.find_cells_by_regex(workload.NEEDLE)),
        ("search_selective", "polars", lambda: series.str.contains(workload.NEEDLE, literal=True).arg_true()),
        ("search_dense", "vorlix", lambda: sheet.find_cells_by_regex("-")),
        ("search_dense", "polars", lambda: series.str.contains("-", literal=True).arg_true()),
        ("search_digits", "vorlix", lambda: sheet.find_cells_by_regex("99999")),
        ("search_digits", "polars", lambda: series.str.contains("99999", literal=True).arg_true()),
        ("to_json", "vorlix", book.to_json),
        ("to_json", "orjson", lambda: orjson.dumps(doc)),
        ("to_dict", "vorlix", book.to_dict),
        ("to_dict", "msgspec", lambda: decoder.decode(text)),
        ("create_finder", "vorlix", lambda: readable.create_finder([sheet])),
        ("delete_cols", "vorlix", lambda: spare[0].delete_cols(3, 2)),
        ("delete_cols", "polars", lambda: frame.filter((pl.col("col") < 3) | (pl.col("col") > 4)).with_columns(
            pl.when(pl.col("col") > 4).then(pl.col("col") - 2).otherwise(pl.col("col")))),
        ("delete_rows", "vorlix", lambda: spare[1].delete_rows(3, 2)),
    ]
    for op, who, fn in ops:
        probe.zero_counts()
        out = fn()
        probe.dump_counts(f"{op}:{who}")
        del out


def parent(cells, as_json):
    with tempfile.TemporaryDirectory(prefix="vorlix-ir-") as tmp:
        out = os.path.join(tmp, "cg.out")
        cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable,
               os.path.abspath(__file__), "--child", tmp, "--cells", str(cells)]
        env = dict(os.environ, PYTHONHASHSEED="0", POLARS_MAX_THREADS="1")
        done = subprocess.run(cmd, capture_output=True, text=True, env=env)
        if done.returncode != 0:
            sys.stderr.write(done.stderr[-3000:])
            raise SystemExit("callgrind run failed")
        counts = {}
        for path in glob.glob(out + "*"):
            with open(path) as f:
                head = f.read(4096)
            label = None
            m = re.search(r"^desc: Trigger: .*?'?(\w+:\w+)'?\s*$", head, re.M)
            if m:
                label = m.group(1)
            if not label or label.count(":") != 1:
                continue
            summary = None
            with open(path) as f:
                for line in f:
                    if line.startswith("summary:"):
                        summary = int(line.split()[1])
            if summary is not None:
                op, who = label.split(":")
                counts.setdefault(op, {})[who] = summary / cells
    counts.pop("warm", None)
    base = counts.pop("overhead", {}).get("none", 0.0)
    counts = {op: {who: max(0.0, n - base) for who, n in by.items()} for op, by in counts.items()}
    if as_json:
        print(json.dumps(counts))
    else:
        for op, by in counts.items():
            print(f"{op:<18} " + "  ".join(f"{who} {n:,.0f}" for who, n in by.items()))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cells", type=int, default=100_000)
    ap.add_argument("--json", action="store_true")
    ap.add_argument("--child", metavar="TMP", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child(args.cells, args.child)
    else:
        parent(args.cells, args.json)


if __name__ == "__main__":
    main()
