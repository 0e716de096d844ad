"""vorlix against the strongest peers and the bare limits, on the benchmark workload.

run.py calls measure() with its live book and sheet and prints goals() as a
second table. Contenders of one comparison run in alternating rounds (best of
each), so load on the machine inflates both sides alike. Instruction counts
(callgrind, on CALLGRIND_CELLS cells, per cell) come from instructions.py
when valgrind is installed.

Peers: polars and pyarrow (substring search over the same texts; a long
frame of (row u32, column u16, text) for deletions and memory), orjson and
msgspec (the same document), numpy (the limit of a filter and shift), a
no-op C method (the floor of a call from a Python loop), bare_find.cpp (the
limits of a substring search).
"""

import functools
import gc
import json
import os
import statistics
import subprocess
import sys
import sysconfig
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import workload  # noqa: E402

ROUNDS = 5
BUILDS = 16
# Needles of the three kinds: selective, dense (about 40% of the cells) and digits
# (every number is formatted to be searched).
NEEDLES = {"selective": workload.NEEDLE, "dense": "-", "digits": "99999"}


def best_interleaved(contenders, rounds=ROUNDS):
    """{name: fn} -> {name: best seconds}; one call of each per round, in turn."""
    best = {name: float("inf") for name in contenders}
    out = {}
    for _ in range(rounds):
        for name, fn in contenders.items():
            gc.collect()
            t0 = time.perf_counter()
            out[name] = fn()
            best[name] = min(best[name], time.perf_counter() - t0)
    return best, out


def compile_noop(tmp):
    """A module with one METH_FASTCALL function that returns None: the call floor."""
    src = os.path.join(HERE, "noop_call.c")
    so = os.path.join(tmp, "noop_call" + sysconfig.get_config_var("EXT_SUFFIX"))
    cc = os.environ.get("CC", "cc")
    subprocess.run([cc, "-O2", "-shared", "-fPIC", f"-I{sysconfig.get_paths()['include']}", "-o", so, src],
                   check=True)
    sys.path.insert(0, tmp)
    import noop_call
    return noop_call


def bare(exe, tmp, texts, needle):
    path = os.path.join(tmp, "strong_texts.bin")
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(b"\0".join(t.encode() for t in texts))
    res = {}
    for mode in ("per-text", "one-pass"):
        done = subprocess.run([exe, path, needle, "10", mode], check=True, capture_output=True, text=True)
        res[mode] = json.loads(done.stdout)
    return min(res["per-text"]["best_s"], res["one-pass"]["best_s"]), res["one-pass"]["matches"]


def long_frame(sheet):
    """The sheet as a long table: (row u32, column u16, text) per cell."""
    import polars as pl
    cells = sheet.cells
    return pl.DataFrame({"row": [c.row for c in cells], "col": [c.column for c in cells],
                         "text": [c.value for c in cells]},
                        schema={"row": pl.UInt32, "col": pl.UInt16, "text": pl.String})


def measure_build(vorlix, wl, noop):
    def loop(fn):
        def run():
            for r, row in enumerate(wl.texts, 1):
                for c, text in enumerate(row, 1):
                    fn(r, c, text)
        return run

    sheets = []

    def build():
        sheet = vorlix.Book().add_sheet("Data")
        loop(sheet.cell)()
        sheets.append(sheet)

    best, _ = best_interleaved({"vorlix": build, "floor": loop(noop.cell)}, rounds=3)
    # Every new sheet draws its own table keys: 16 sheets, 16 key sets.
    times = []
    for _ in range(BUILDS):
        sheets.clear()
        gc.collect()
        t0 = time.perf_counter()
        build()
        times.append(time.perf_counter() - t0)
    sheets.clear()
    return {"vorlix_s": best["vorlix"], "floor_s": best["floor"], "builds_s": times,
            "median_s": statistics.median(times), "max_s": max(times)}


def measure_search(sheet, readable, texts, exe, tmp):
    import polars as pl
    import pyarrow as pa
    import pyarrow.compute as pc
    series = pl.Series(texts, dtype=pl.String)
    array = pa.array(texts, type=pa.string())
    finder = readable.create_finder([sheet])
    snap = finder.get_sheet_index(0)
    res = {}
    for kind, needle in NEEDLES.items():
        best, out = best_interleaved({
            "vorlix": lambda: sheet.find_cells_by_regex(needle),
            "snapshot": lambda: snap.find_cells_by_regex(needle),
            "polars": lambda: series.str.contains(needle, literal=True).arg_true(),
            "pyarrow": lambda: pc.indices_nonzero(pc.match_substring(array, needle)),
        })
        limit, bare_hits = bare(exe, tmp, texts, needle)
        counts = {"vorlix": len(out["vorlix"]), "snapshot": len(out["snapshot"]), "polars": len(out["polars"]),
                  "pyarrow": len(out["pyarrow"]), "bare": bare_hits}
        res[kind] = {"needle": needle, **best, "limit_s": limit, "matches": counts,
                     "agree": len(set(counts.values())) == 1}
    # The readable functions over a snapshot's full cell list, beside the method.
    cells = snap.cells
    needle = NEEDLES["selective"]
    best, out = best_interleaved({
        "function": lambda: readable.find_cells_by_regex(needle, cells),
        "method": lambda: snap.find_cells_by_regex(needle),
    })
    res["readable"] = {**best, "agree": len(out["function"]) == len(out["method"])}
    best, _ = best_interleaved({"create_finder": lambda: readable.create_finder([sheet])})
    res["create_finder_s"] = best["create_finder"]
    return res


def measure_serialise(book):
    import orjson
    import msgspec
    dumps = functools.partial(orjson.dumps, book.to_dict())
    best, out = best_interleaved({"vorlix": book.to_json, "orjson": dumps}, rounds=3)
    to_json = {**best, "bytes": len(out["orjson"]), "same_text": out["orjson"].decode() == out["vorlix"]}
    del out, dumps
    decoder = msgspec.json.Decoder()
    best, out = best_interleaved({"vorlix": book.to_dict, "msgspec": lambda: decoder.decode(book.to_json()),
                                  "json": lambda: json.loads(book.to_json())}, rounds=3)
    to_dict = {**best, "equal": out["vorlix"] == out["msgspec"] == out["json"]}
    return {"to_json": to_json, "to_dict": to_dict}


def measure_deletions(vorlix, wl, sheet):
    import numpy as np
    import polars as pl
    frame = long_frame(sheet)
    rows, cols = frame["row"].to_numpy(), frame["col"].to_numpy()
    texts = frame["text"].to_numpy()

    def polars_cols():
        kept = frame.filter((pl.col("col") < 3) | (pl.col("col") > 4))
        return kept.with_columns(pl.when(pl.col("col") > 4).then(pl.col("col") - 2).otherwise(pl.col("col")))

    def polars_rows():
        kept = frame.filter((pl.col("row") < 3) | (pl.col("row") > 4))
        return kept.with_columns(pl.when(pl.col("row") > 4).then(pl.col("row") - 2).otherwise(pl.col("row")))

    def numpy_cols():
        keep = (cols < 3) | (cols > 4)
        c = cols[keep]
        return rows[keep], np.where(c > 4, c - 2, c), texts[keep]

    def on_fresh_copies(op, rounds):
        # A fresh sheet per round: the deletion changes its sheet.
        copies = iter([workload.build_vorlix(vorlix, wl.texts)[1] for _ in range(rounds)])
        return lambda: getattr(next(copies), op)(3, 2)

    res = {}
    for op, peer, limit in (("delete_cols", polars_cols, numpy_cols), ("delete_rows", polars_rows, None)):
        contenders = {"vorlix": on_fresh_copies(op, 3), "polars": peer}
        if limit:
            contenders["numpy"] = limit
        res[op], _ = best_interleaved(contenders, rounds=3)
        gc.collect()
    return res


def memory(probe):
    return {"vorlix": probe(["memory", "vorlix", workload_cells()]),
            "polars": probe(["memory", "polars", workload_cells()])}


_cells = [0]


def workload_cells():
    return _cells[0]


def instructions(cells):
    """Instruction counts per cell of the main operations and their peers (callgrind)."""
    import shutil
    if not shutil.which("valgrind"):
        return None
    done = subprocess.run([sys.executable, os.path.join(HERE, "instructions.py"), "--cells", str(cells), "--json"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        print(done.stderr, file=sys.stderr)
        return None
    return json.loads(done.stdout)


def measure(vorlix, readable, wl, book, sheet, exe, tmp, probe, callgrind_cells):
    _cells[0] = wl.cells
    texts = [c.value for c in sheet.cells]
    noop = compile_noop(tmp)
    res = {"cells": wl.cells}
    res["build"] = measure_build(vorlix, wl, noop)
    res["search"] = measure_search(sheet, readable, texts, exe, tmp)
    del texts
    res["serialise"] = measure_serialise(book)
    res["deletions"] = measure_deletions(vorlix, wl, sheet)
    gc.collect()
    res["memory"] = memory(probe)
    res["instructions"] = instructions(callgrind_cells) if callgrind_cells else None
    res["callgrind_cells"] = callgrind_cells
    return res


def _row(label, vorlix_s, peer, peer_s, limit_s, goal_text, met, note="", unit="s", ir=None, score=None):
    # score: how far the goal is beaten (>= 1: met), for the chart
    return {"label": label, "vorlix": vorlix_s, "peer": peer, "peer_value": peer_s, "limit": limit_s,
            "goal_text": goal_text, "met": met, "note": note, "unit": unit, "ir": ir, "score": score}


def goals(s):
    """The goal rows: each with vorlix, its strongest peer, the limit where there is one."""
    ir = s.get("instructions") or {}
    g = []
    for kind, x in s["search"].items():
        if kind not in NEEDLES:
            continue
        peer = min(("polars", "pyarrow"), key=lambda p: x[p])
        within = x["vorlix"] / x["limit_s"]
        met = x["vorlix"] < x[peer] and (kind != "selective" or within <= 1.5)
        goal = "< fastest peer" + (", <= 1.5x limit" if kind == "selective" else "")
        g.append(_row(f"search, {kind} needle {x['needle']!r} (live sheet)", x["vorlix"], peer, x[peer],
                      x["limit_s"], goal, met and x["agree"],
                      f"snapshot {x['snapshot'] * 1e3:.1f} ms; {x['matches']['vorlix']:,} hits"
                      + ("" if x["agree"] else f"; COUNTS DIFFER {x['matches']}"), ir=ir.get(f"search_{kind}"),
                      score=min(x[peer] / x["vorlix"], 1.5 / within if kind == "selective" else float("inf"))))
    r = s["search"]["readable"]
    g.append(_row("readable.find_cells_by_regex(n, snapshot.cells)", r["function"], "the ReadableSheet method",
                  r["method"], None, "<= 1.5x the method", r["function"] <= 1.5 * r["method"] and r["agree"],
                  score=1.5 * r["method"] / r["function"]))
    b = s["build"]
    g.append(_row("build: Sheet.cell loop", b["vorlix_s"], "no-op C method, same loop", b["floor_s"], b["floor_s"],
                  "<= 2.5x the floor", b["vorlix_s"] <= 2.5 * b["floor_s"],
                  f"{b['vorlix_s'] / s['cells'] * 1e9:.0f} ns/cell", ir=ir.get("build"),
                  score=2.5 * b["floor_s"] / b["vorlix_s"]))
    g.append(_row(f"build: slowest of {BUILDS} (new table keys each)", b["max_s"], "their median", b["median_s"],
                  None, "<= 1.3x the median", b["max_s"] <= 1.3 * b["median_s"], score=1.3 * b["median_s"] / b["max_s"]))
    j = s["serialise"]["to_json"]
    g.append(_row("to_json", j["vorlix"], "orjson.dumps(the same dict)", j["orjson"], None, ">= 2x faster",
                  j["orjson"] >= 2 * j["vorlix"],
                  f"{j['bytes'] / 1e6:.0f} MB; " + ("same text" if j["same_text"] else "TEXTS DIFFER"),
                  ir=ir.get("to_json"), score=j["orjson"] / j["vorlix"] / 2))
    d = s["serialise"]["to_dict"]
    g.append(_row("to_dict", d["vorlix"], "msgspec.json.decode(to_json())", d["msgspec"], None, ">= 1.5x faster",
                  d["msgspec"] >= 1.5 * d["vorlix"] and d["equal"],
                  f"json.loads(to_json()) {d['json']:.2f} s; " + ("equal results" if d["equal"] else "RESULTS DIFFER"),
                  ir=ir.get("to_dict"), score=d["msgspec"] / d["vorlix"] / 1.5))
    for op in ("delete_cols", "delete_rows"):
        x = s["deletions"][op]
        g.append(_row(f"{op}(3, 2)", x["vorlix"], "polars filter + shift", x["polars"], x.get("numpy"),
                      "<= polars", x["vorlix"] <= x["polars"], "limit: numpy filter + shift" if "numpy" in x else "",
                      ir=ir.get(op), score=x["polars"] / x["vorlix"]))
    m = s["memory"]
    limit = m["vorlix"].get("payload_bytes_per_cell")
    g.append(_row("memory per cell (RSS growth)", m["vorlix"]["bytes_per_cell"], "polars (row u32, col u16, text)",
                  m["polars"]["bytes_per_cell"], limit, "<= 45 B", m["vorlix"]["bytes_per_cell"] <= 45,
                  "limit: text bytes + 6 B of coordinates; polars' own estimate "
                  f"{m['polars'].get('estimated_bytes_per_cell', 0):.1f} B", unit="B",
                  score=45 / m["vorlix"]["bytes_per_cell"]))
    f = s["search"]["create_finder_s"]
    g.append(_row("create_finder([sheet]), live sheet", f, None, None, None, "<= 25 ms", f <= 0.025,
                  ir=ir.get("create_finder"), score=0.025 / f))
    return g


SHORT = {"readable.find_cells_by_regex(n, snapshot.cells)": "readable function\nvs the method",
         "create_finder([sheet]), live sheet": "create_finder\n(live sheet)"}


def chart(s, path):
    """Each goal as a bar: how far vorlix beats it (1 = the goal; right of the line: met)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    rows = [x for x in goals(s) if x["score"]]
    fig, ax = plt.subplots(figsize=(9, 0.42 * len(rows) + 1.2))
    ys = range(len(rows))
    ax.barh(ys, [x["score"] for x in rows], color=["#2e8b57" if x["met"] else "#c0392b" for x in rows])
    for y, x in zip(ys, rows):
        ax.text(x["score"] * 1.06, y, f"{x['score']:.2f}", va="center", fontsize=8)
    ax.axvline(1, color="black", lw=2)
    ax.set_xscale("log")
    ax.set_xlim(min(0.08, min(x["score"] for x in rows) / 1.5), max(4, max(x["score"] for x in rows) * 1.6))
    labels = [SHORT.get(x["label"], x["label"].replace(" (live sheet)", "").replace(" (new table keys each)", ""))
              + f"\n({x['goal_text']})" for x in rows]
    ax.set_yticks(list(ys), labels, fontsize=7)
    ax.invert_yaxis()
    ax.set_xlabel("how far vorlix beats the goal (log scale; black line = the goal; green: met)")
    ax.set_title(f"vorlix against the strongest peers and the limits, {s['cells']:,} cells", fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def fmt(x, unit):
    if x is None:
        return "-"
    if unit == "B":
        return f"{x:.1f} B"
    return f"{x:.2f} s" if x >= 1 else f"{x * 1e3:.1f} ms"


def table_lines(s, markdown=False):
    rows = goals(s)
    head = ["operation", "vorlix", "strongest peer", "peer", "peer/vorlix", "limit", "vorlix/limit", "Ir/cell",
            "goal", "met", "note"]
    body = []
    for x in rows:
        pv = x["peer_value"]
        ratio = f"{pv / x['vorlix']:.2f}" if pv and x["vorlix"] else ""
        within = f"{x['vorlix'] / x['limit']:.1f}" if x["limit"] else ""
        irs = x["ir"]
        ir_text = "" if not irs else " / ".join(f"{k} {v:,.0f}" for k, v in irs.items())
        body.append([x["label"], fmt(x["vorlix"], x["unit"]), x["peer"] or "", fmt(pv, x["unit"]) if pv else "",
                     ratio, fmt(x["limit"], x["unit"]) if x["limit"] else "", within, ir_text, x["goal_text"],
                     "-" if x["met"] is None else "yes" if x["met"] else "NO", x["note"]])
    if markdown:
        out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        out += ["| " + " | ".join(r) + " |" for r in body]
        return out
    widths = [max(len(r[i]) for r in body + [head]) for i in range(len(head))]
    return ["  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() for r in [head] + body]
