"""Python code that runs in the middle of a call (finalisers started by an
allocation, __index__ of an argument) meets no record lock held by that call
and no borrowed item of a container it is changing."""

from __future__ import annotations

import subprocess
import sys
import textwrap
from types import SimpleNamespace

import pytest

from vorlix import readable

HANG_TIMEOUT = 60.0

# Each getter runs with a collectable finaliser pending and the collector set
# to run at the next tracked allocation; the finaliser writes the very record
# through another handle. A getter that still holds the record's lock while it
# builds its result waits for itself for good.
GETTERS_UNDER_COLLECTION = textwrap.dedent("""
    import gc, sys, vorlix
    from vorlix import readable

    book = vorlix.Book()
    sheet = book.add_sheet("S")
    sheet.add_comment(1, 1, "t", "a")
    sheet.cell(1, 1, "12.5").formula = "=A2"
    finder = readable.Finder([sheet])

    def arm(write):
        gc.collect()
        gc.disable()
        keep = [tuple([i, i]) for i in range(5000)]
        class Trap:
            def __del__(self):
                write()
        t = Trap(); t.self = t; del t
        gc.set_threshold(1)
        gc.enable()
        return keep

    def write_comment():
        sheet.comments[0].text = "x"

    def write_cell():
        sheet.cell(1, 1).value = "7"

    comment_attrs = ["coordinate", "author", "text", "row", "column"]
    cell_attrs = ["row", "column", "letter", "value", "formula", "style", "data_type", "hidden_value",
                  "is_formula", "is_value_bool", "is_value_numeric", "is_value_integer",
                  "is_value_datetime", "is_value_empty"]
    for name in comment_attrs:
        print("Comment." + name, flush=True)
        keep = arm(write_comment)
        getattr(sheet.comments[0], name)
        gc.set_threshold(700)
    for name in cell_attrs + ["__repr__"]:
        print("Cell." + name, flush=True)
        keep = arm(write_cell)
        attr = getattr(sheet.cell(1, 1), name)
        if name == "__repr__":
            attr()
        gc.set_threshold(700)
    print("done", flush=True)
""")


def test_getters_hold_no_lock_while_building_results():
    run = subprocess.run([sys.executable, "-c", GETTERS_UNDER_COLLECTION], capture_output=True, text=True,
                         timeout=HANG_TIMEOUT)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.splitlines()[-1] == "done"


def test_comment_coordinate_under_a_finaliser_that_writes_it():
    # The shortest form of the hang: building the coordinate tuple collects
    # a cycle whose finaliser writes the same comment.
    code = textwrap.dedent("""
        import gc, vorlix
        b = vorlix.Book(); s = b.add_sheet("S"); s.add_comment(1, 1, "t", "a")
        c, other = s.comments[0], s.comments[0]
        class Trap:
            def __del__(self): other.text = "x"
        gc.disable(); keep = [tuple([i, i]) for i in range(5000)]
        t = Trap(); t.self = t; del t
        gc.set_threshold(1); gc.enable()
        print(c.coordinate)
        # 3.11 collects inside the tuple's allocation, newer interpreters at
        # their next safe point: by now the finaliser has run either way.
        gc.collect()
        print(c.text)
    """)
    try:
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=HANG_TIMEOUT)
    except subprocess.TimeoutExpired:
        pytest.fail("Comment.coordinate waited on its own lock")
    assert (run.returncode, run.stdout) == (0, "(1, 1)\nx\n"), run.stderr


# ------------------------------------------------------- container items

def finder_sheet(**fields):
    base = dict(name="x", sheet_state="visible", merge_cells=[], cells=[])
    base.update(fields)
    return SimpleNamespace(**base)


def test_merged_range_emptied_while_its_bounds_are_read():
    bounds = [None, 2, 3, 4]
    junk = []

    class Emptying:
        def __index__(self):
            bounds.clear()
            junk.append([50, 60, 70, 80])  # would take the freed item array
            return 1

    bounds[0] = Emptying()
    snap = readable.Finder([finder_sheet(merge_cells=[bounds])]).sheets[0]
    assert snap.merge_cells == [(1, 2, 3, 4)]


def test_merged_range_changed_while_its_bounds_are_read():
    bounds = [None, 2, 3, 4]

    class Replacing:
        def __index__(self):
            bounds[1:] = [90, 91, 92]
            return 1

    bounds[0] = Replacing()
    assert readable.Finder([finder_sheet(merge_cells=[bounds])]).sheets[0].merge_cells == [(1, 2, 3, 4)]


class Cell:
    def __init__(self, row, on_read=None):
        self._row, self.on_read = row, on_read
        self.column, self.value, self.formula, self.data_type = 1, f"v{row}", None, "s"

    @property
    def row(self):
        if self.on_read:
            self.on_read()
        return self._row


@pytest.mark.parametrize("shrink, rows", [
    (lambda cells: cells.clear(), [1, 2]),
    (lambda cells: cells.pop(), [1, 2, 3]),
    (lambda cells: cells.__delitem__(slice(1, None)), [1, 2]),
])
def test_cells_list_shrinking_during_the_read_stops_quietly(shrink, rows):
    cells = [Cell(1), Cell(2), Cell(3), Cell(4)]
    cells[1].on_read = lambda: shrink(cells)
    snap = readable.Finder([finder_sheet(cells=cells)]).sheets[0]
    assert [c.row for c in snap.cells] == rows


def test_sheets_list_shrinking_during_the_read_stops_quietly():
    sheets = []
    sheets += [finder_sheet(name="a"), finder_sheet(name="b", cells=[Cell(1, lambda: sheets.clear())]),
               finder_sheet(name="c")]
    finder = readable.create_finder(sheets)
    assert [s.name for s in finder.sheets] == ["a", "b"]
