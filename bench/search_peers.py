"""Cell searches of vorlix beside polars, pyarrow and the bare one-pass limit, in one run.

  python3 bench/search_peers.py                 1,000,000 cells, every contender, interleaved
  python3 bench/search_peers.py --cells 100000  a smaller workload (a multiple of 20)
  python3 bench/search_peers.py --repeats 9     more rounds (best of N is printed)
  python3 bench/search_peers.py --count NAME    instructions per cell of one contender under
                                                callgrind (default 100,000 cells; NAME as printed)

Every round runs each contender once, in turn, so that load on the shared machine
falls on all of them alike; the table gives each one's best time and the ratios
the goals are stated in. All contenders search the same texts: the value texts of
the live sheet's cells, in the sheet's order.

Needle kinds: the workload's selective needle, a needle that hits half of the
cells, and digits (only numbers and dates can hold them).

From bench/run.py: `search_peers.measure(sheet, texts)` returns the same figures as a dict.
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

# "-" is in every date and every negative number: 40% of the workload's cells, the
# most any one substring hits there (no text kind shares a byte with all others).
NEEDLES = {"selective": workload.NEEDLE, "half": "-", "digits": "99999"}


def _best(times):
    return min(times) if times else None


def _compile_bare(tmp):
    cxx = os.environ.get("CXX", "g++")
    exe = os.path.join(tmp, "bare_find")
    subprocess.run([cxx, "-O2", "-std=c++20", "-o", exe, os.path.join(HERE, "bare_find.cpp")], check=True)
    return exe


def _bare(exe, path, needle, n_texts, repeats):
    done = subprocess.run([exe, path, needle, str(repeats)], check=True, capture_output=True, text=True)
    out = json.loads(done.stdout)
    if out["texts"] != n_texts:
        raise RuntimeError(f"bare_find read {out['texts']} texts, expected {n_texts}")
    return out


def contenders(sheet, texts, peers=True):
    """name -> (function returning something with a length, needle kind or None)."""
    from vorlix import readable

    out = {}
    finder = readable.create_finder([sheet])
    snap = finder.get_sheet_index(0)
    snap_cells = snap.cells
    for kind, needle in NEEDLES.items():
        out[f"vorlix live/{kind}"] = (lambda n=needle: sheet.find_cells_by_regex(n), kind)
        out[f"vorlix snapshot/{kind}"] = (lambda n=needle: snap.find_cells_by_regex(n), kind)
    # The readable functions over the snapshot's whole cell list against the method.
    out["readable fn/selective"] = (lambda: readable.find_cells_by_regex(workload.NEEDLE, snap_cells), "selective")
    out["readable fn/half"] = (lambda: readable.find_cells_by_regex(NEEDLES["half"], snap_cells), "half")
    out["readable fn str/selective"] = (lambda: readable.find_cells_by_str(workload.NEEDLE, snap_cells), None)
    out["snapshot str/selective"] = (lambda: snap.find_cells_by_str(workload.NEEDLE), None)
    out["create_finder"] = (lambda: [readable.create_finder([sheet])], None)
    if not peers:
        return out
    try:
        import polars as pl
    except ImportError:
        pl = None
    if pl is not None:
        ps = pl.Series(texts, dtype=pl.String)
        for kind, needle in NEEDLES.items():
            out[f"polars contains/{kind}"] = (lambda n=needle: ps.str.contains(n, literal=True), kind)
            out[f"polars +indices/{kind}"] = (lambda n=needle: ps.str.contains(n, literal=True).arg_true(), kind)
    try:
        import pyarrow as pa
        import pyarrow.compute as pc
    except ImportError:
        pa = None
    if pa is not None:
        arr = pa.array(texts, type=pa.string())
        for kind, needle in NEEDLES.items():
            out[f"pyarrow match/{kind}"] = (lambda n=needle: pc.match_substring(arr, n), kind)
            out[f"pyarrow +indices/{kind}"] = (
                lambda n=needle: pc.indices_nonzero(pc.match_substring(arr, n)), kind)
    return out


def _hits(name, result):
    # A boolean mask counts its true entries; every other result lists its hits.
    if name.startswith("polars contains"):
        return int(result.sum())
    if name.startswith("pyarrow match"):
        import pyarrow.compute as pc
        return int(pc.sum(result).as_py() or 0)
    return len(result)


def measure(sheet, texts, repeats=7, log=None):
    """Best-of-`repeats` seconds of every contender (interleaved), hit counts, the bare
    limit per needle, and the ratios of the goals."""
    funcs = contenders(sheet, texts)
    times = {name: [] for name in funcs}
    hits = {}
    for rnd in range(repeats):
        for name, (fn, _) in funcs.items():
            gc.collect()
            t0 = time.perf_counter()
            res = fn()
            t = time.perf_counter() - t0
            times[name].append(t)
            if rnd == 0:
                hits[name] = _hits(name, res)
            del res
        if log:
            log(f"round {rnd + 1}/{repeats}")
    r = {"cells": len(texts), "needles": dict(NEEDLES), "repeats": repeats,
         "best_s": {k: _best(v) for k, v in times.items()}, "hits": hits}
    tmp = tempfile.mkdtemp(prefix="vorlix-search-")
    try:
        exe = _compile_bare(tmp)
        path = os.path.join(tmp, "texts.bin")
        with open(path, "wb") as f:
            f.write(b"\0".join(t.encode() for t in texts))
        r["bare"] = {kind: _bare(exe, path, n, len(texts), max(5, repeats)) for kind, n in NEEDLES.items()}
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    r["ratios"] = ratios(r)
    return r


def ratios(r):
    b = r["best_s"]
    out = {}
    for kind in NEEDLES:
        peers = {k: v for k, v in b.items() if k.split("/")[-1] == kind and k.split()[0] in ("polars", "pyarrow")}
        fastest = min(peers, key=peers.get) if peers else None
        bare = r["bare"][kind]["best_s"]
        for side in ("live", "snapshot"):
            v = b[f"vorlix {side}/{kind}"]
            out[f"{side}/{kind}"] = {
                "vorlix_s": v, "fastest_peer": fastest, "peer_s": peers.get(fastest),
                "peer_over_vorlix": peers[fastest] / v if fastest else None,
                "bare_s": bare, "vorlix_over_bare": v / bare}
    out["readable fn/selective over method"] = b["readable fn/selective"] / b["vorlix snapshot/selective"]
    out["readable fn/half over method"] = b["readable fn/half"] / b["vorlix snapshot/half"]
    out["readable fn str over method"] = b["readable fn str/selective"] / b["snapshot str/selective"]
    return out


def print_report(r):
    print(f"{r['cells']:,} cells, best of {r['repeats']} interleaved rounds; needles {r['needles']}")
    print(f"{'contender':34} {'best ms':>9} {'hits':>9}")
    for name, s in r["best_s"].items():
        print(f"{name:34} {s * 1000:9.2f} {r['hits'][name]:9,}")
    for kind, b in r["bare"].items():
        print(f"{'bare string_view::find/' + kind:34} {b['best_s'] * 1000:9.2f} {b['matches']:9,}")
    print()
    print(f"{'search':20} {'vorlix ms':>9} {'fastest peer':>22} {'peer/vorlix':>11} {'vorlix/bare':>11}")
    for key, q in r["ratios"].items():
        if isinstance(q, dict):
            print(f"{key:20} {q['vorlix_s'] * 1000:9.2f} {q['fastest_peer'] or '-':>22} "
                  f"{q['peer_over_vorlix'] or 0:11.2f} {q['vorlix_over_bare']:11.2f}")
    for key, q in r["ratios"].items():
        if not isinstance(q, dict):
            print(f"{key}: {q:.2f}")
    print(f"create_finder: {r['best_s']['create_finder'] * 1000:.1f} ms")


def workload_sheet(cells):
    import vorlix
    wl = workload.Workload(cells)
    book, sheet = workload.build_vorlix(vorlix, wl.texts)
    texts = [c.value for c in sheet.cells]
    return book, sheet, texts


def count_instructions(name, cells):
    """Instructions per cell of one contender: callgrind over a run that calls it 3
    times, less a run that only prepares."""
    def ir(calls):
        with tempfile.NamedTemporaryFile(suffix=".cg") as out:
            cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}",
                   sys.executable, os.path.abspath(__file__), "--cells", str(cells), "--run", name, str(calls)]
            env = dict(os.environ, PYTHONHASHSEED="0")
            done = subprocess.run(cmd, capture_output=True, text=True, env=env)
            if done.returncode:
                raise RuntimeError(done.stderr[-2000:])
            for line in done.stderr.splitlines():
                if "Collected :" in line:
                    return int(line.split(":")[1])
        raise RuntimeError("no callgrind total")
    base, timed = ir(0), ir(3)
    return (timed - base) / 3 / cells


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cells", type=int, default=None)
    ap.add_argument("--repeats", type=int, default=7)
    ap.add_argument("--json", action="store_true", help="print the result dict as JSON")
    ap.add_argument("--count", metavar="NAME", help="instructions per cell of one contender (callgrind)")
    ap.add_argument("--run", nargs=2, metavar=("NAME", "CALLS"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.run:
        _, sheet, texts = workload_sheet(args.cells)
        name = args.run[0]
        fn = contenders(sheet, texts, peers=name.split()[0] in ("polars", "pyarrow"))[name][0]
        for _ in range(int(args.run[1])):
            fn()
        return
    if args.count:
        if not shutil.which("valgrind"):
            sys.exit("valgrind not found")
        cells = args.cells or 100_000
        print(f"{args.count}: {count_instructions(args.count, cells):,.0f} instructions per cell at {cells:,} cells")
        return
    cells = args.cells or 1_000_000
    workload.rows_for(cells)
    log = lambda m: print(m, file=sys.stderr, flush=True)  # noqa: E731
    log(f"building {cells:,} cells")
    book, sheet, texts = workload_sheet(cells)
    r = measure(sheet, texts, args.repeats, log)
    if args.json:
        print(json.dumps(r, indent=1))
    else:
        print_report(r)


if __name__ == "__main__":
    main()
