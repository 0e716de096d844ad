"""to_json and to_dict beside orjson and msgspec on the same book, in one run.

  PYTHONPATH=build/dev/pkg python3 bench/serialise.py [--cells N] [--repeats R]

Contenders run interleaved (one round runs each once, in a rotating order) and
each is reported by its best round, so load on a shared machine hits them alike.
The peers' inputs are made once, outside the timing: orjson serialises the
book's document as a dict (the same document to_dict gives).

Instruction counts, which hold on a loaded machine (cells defaults to 100,000):

  PYTHONPATH=build/dev/pkg valgrind --tool=callgrind --callgrind-out-file=/dev/null \\
      --toggle-collect=builtin_exec "$(python3 -c 'import sys; print(sys.executable)')" \\
      bench/serialise.py --callgrind OP

OP is one of the contenders' names below, or "noop". The count also takes in
the interpreter's start (its imports run through exec() as well): subtract
the count of "noop" and divide by the cells for Ir/cell.
"""

import argparse
import gc
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import workload  # noqa: E402


def contenders(book):
    """name -> (group, callable). The peers' inputs are built here, untimed."""
    import msgspec
    import orjson

    doc = json.loads(book.to_json())
    text = book.to_json()
    raw = text.encode()
    decode = msgspec.json.decode
    return {
        "to_json": ("write", book.to_json),
        "orjson.dumps(dict)": ("write", lambda: orjson.dumps(doc)),
        # The floor of any to_json: a str made from the finished bytes.
        "str from the bytes (limit)": ("write", lambda: raw.decode()),
        "to_dict": ("read", book.to_dict),
        "msgspec.json.decode(to_json())": ("read", lambda: decode(book.to_json())),
        "json.loads(to_json())": ("read", lambda: json.loads(book.to_json())),
        "msgspec.json.decode(text)": ("read", lambda: decode(text)),
    }


def measure(book, repeats=5, names=None):
    """Best-of-`repeats` wall and CPU seconds per contender, interleaved, with the ratios
    of the goals: orjson / to_json and msgspec.json.decode(to_json()) / to_dict."""
    runs = contenders(book)
    if names:
        runs = {k: v for k, v in runs.items() if k in names}
    wall = {k: [] for k in runs}
    cpu = {k: [] for k in runs}
    order = list(runs)
    for i in range(repeats):
        for name in order[i % len(order):] + order[:i % len(order)]:
            gc.collect()
            c0 = time.process_time()
            t0 = time.perf_counter()
            out = runs[name][1]()
            wall[name].append(time.perf_counter() - t0)
            cpu[name].append(time.process_time() - c0)
            del out
    res = {k: {"s": min(wall[k]), "cpu_s": min(cpu[k]), "median_s": sorted(wall[k])[len(wall[k]) // 2]}
           for k in runs}

    def ratio(peer, ours):
        if peer in res and ours in res:
            return {"wall": res[peer]["s"] / res[ours]["s"], "cpu": res[peer]["cpu_s"] / res[ours]["cpu_s"]}
        return None

    res["ratios"] = {
        "orjson/to_json": ratio("orjson.dumps(dict)", "to_json"),
        "msgspec(to_json)/to_dict": ratio("msgspec.json.decode(to_json())", "to_dict"),
        "json.loads(to_json)/to_dict": ratio("json.loads(to_json())", "to_dict"),
        "to_json/limit": ratio("to_json", "str from the bytes (limit)"),
    }
    return res


def build_book(cells):
    import vorlix

    w = workload.Workload(cells)
    book, _ = workload.build_vorlix(vorlix, w.texts)
    return book


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cells", type=int, default=None, help="workload size (a multiple of 20)")
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--callgrind", metavar="OP", help="run OP once inside exec() for callgrind")
    args = ap.parse_args()
    cells = args.cells or (100_000 if args.callgrind else 1_000_000)
    book = build_book(cells)
    if args.callgrind:
        runs = contenders(book)  # imports the peers in every case, noop included
        fn = (lambda: None) if args.callgrind == "noop" else runs[args.callgrind][1]
        fn()  # warm: the first call maps the buffers
        gc.collect()
        # The result outlives exec(), so freeing it is not counted.
        ns = {"fn": fn}
        exec("out = fn()", ns)
        print(f"{args.callgrind}: {cells} cells")
        return
    res = measure(book, args.repeats)
    print(f"{cells} cells, best of {args.repeats} interleaved rounds (wall / process CPU):")
    for name, r in res.items():
        if name != "ratios":
            print(f"  {name:34s} {r['s'] * 1e3:9.1f} ms  {r['cpu_s'] * 1e3:9.1f} ms cpu  (median {r['median_s'] * 1e3:.1f})")
    for name, r in res["ratios"].items():
        if r:
            print(f"  {name:34s} {r['wall']:6.2f}x wall  {r['cpu']:6.2f}x cpu")


if __name__ == "__main__":
    main()
