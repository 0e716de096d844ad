"""Many threads on one book at once: edits, copies, deletions, searches of live
sheets and snapshots, finders over lists that other threads change, and
serialisation. Meant for a free-threaded interpreter with the lock forced off
(PYTHON_GIL=0), where calls truly overlap; with a lock it still interleaves
them at every switch. VORLIX_STRESS_SECONDS sets how long it runs (default 3).

What may fail is only what callers are told to expect: the borrow conflicts
of shared handles. Never a crash, a SystemError, an internal failure, or a
document that is not valid JSON.
"""

import json
import os
import random
import threading
import time

import vorlix
from vorlix import readable

SECONDS = float(os.environ.get("VORLIX_STRESS_SECONDS", "3"))
BORROW_ERRORS = {"Already borrowed", "Already mutably borrowed"}


def test_threads_edit_copy_delete_search_and_serialise_one_book():
    book = vorlix.Book()
    base = book.add_sheet("Base")
    for r in range(1, 201):
        for c in range(1, 6):
            base.cell(r, c, f"w{r * c}")
    shared_list = [base, book.add_sheet("Second")]  # changed by one thread, read by others
    stop = time.monotonic() + SECONDS
    unexpected, counts = [], {}

    def run(name, step):
        rng = random.Random(name)
        n = 0
        try:
            while time.monotonic() < stop:
                try:
                    step(rng)
                except RuntimeError as e:
                    if str(e) not in BORROW_ERRORS:
                        raise
                n += 1
        except BaseException as e:  # noqa: BLE001 - every other failure is reported
            unexpected.append(f"{name}: {type(e).__name__}: {e}")
        counts[name] = n

    def edit(rng):
        base.cell(rng.randint(1, 250), rng.randint(1, 8), rng.choice(["x", "12", "2.5", "TRUE", "w99"]))
        if rng.random() < 0.01:
            row = rng.randint(1, 200)
            base.add_merge_cells(row, row + 1, 1, 2)
        if rng.random() < 0.01:
            base.add_comment(rng.randint(1, 9), 1, "note", "me")
        base.set_height_row(rng.randint(1, 50), 12.5)

    def copy_and_delete(rng):
        sheets = book.sheets
        copy = book.copy_sheet(base) if len(sheets) < 20 else rng.choice(sheets[2:])
        copy.delete_rows(rng.randint(1, 50), rng.randint(1, 5))
        copy.delete_cols(rng.randint(1, 3), 1)
        base.delete_rows(rng.randint(300, 310), 1)  # beyond the cells: moves nothing, still takes the locks

    def search_live(rng):
        base.find_cells_by_regex("w9")
        base.find_cell_by_letter(f"B{rng.randint(1, 200)}")
        base.find_cells_range_rows(1, 20)

    def snapshot_search(rng):
        finder = readable.create_finder(list(shared_list))
        snap = finder.get_sheet_index(0)
        snap.find_cells_by_str("w12")
        readable.find_cells_by_regex("w1", snap.cells)

    def finder_over_changing_list(rng):
        readable.Finder(shared_list).find_sheet_by_regex("^B")

    def change_list(rng):
        if rng.random() < 0.5 and len(shared_list) > 1:
            shared_list.pop()
        else:
            shared_list.append(rng.choice([base, book.sheets[-1]]))
        del shared_list[8:]

    def serialise(rng):
        json.loads(book.to_json())

    steps = [edit, copy_and_delete, search_live, snapshot_search, finder_over_changing_list, change_list, serialise]
    threads = [threading.Thread(target=run, args=(f"{s.__name__}", s)) for s in steps]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=SECONDS + 120)
    assert not any(t.is_alive() for t in threads), "a thread did not finish: a deadlock?"
    assert unexpected == []
    assert all(counts[s.__name__] > 0 for s in steps), counts
    document = json.loads(book.to_json())
    assert [s["name"] for s in document["sheets"][:2]] == ["Base", "Second"]
