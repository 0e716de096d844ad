"""Running out of memory in the middle of a call raises MemoryError and
leaves the book as it was, so a service can refuse one oversized request and
go on with the rest of its state."""

from __future__ import annotations

import json
import platform
import subprocess
import sys
import textwrap

import pytest



def _address_space_cap_works():
    # A sanitizer runtime reserves terabytes of shadow memory and reports an
    # exhausted heap itself; under qemu-user the guest's memory comes from a
    # reservation made up front. Neither meets the cap as a native build does.
    if not sys.platform.startswith("linux"):
        return False
    with open("/proc/self/maps") as f:
        if any(lib in line for line in f for lib in ("libasan", "libtsan", "libmsan")):
            return False
    with open("/proc/cpuinfo") as f:
        return not (platform.machine().startswith("arm") and "vendor_id" in f.read())


pytestmark = pytest.mark.skipif(not _address_space_cap_works(), reason="needs a native build under RLIMIT_AS")

# A text far larger than what is left under the address-space cap, made
# before the cap: copying it into the model is the allocation that fails.
UNDER_A_MEMORY_CAP = textwrap.dedent("""
    import json, resource, sys, vorlix
    from vorlix import readable

    book = vorlix.Book()
    sheet = book.add_sheet("S")
    for r in range(1, 30):
        sheet.cell(r, 1, f"item {r}")
    cell = sheet.cell(1, 1)
    sheet.add_comment(1, 1, "t", "a")
    comment = sheet.comments[0]
    before = book.to_json()
    big = "x" * (256 << 20)

    def address_space():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    calls = {
        "Cell.value": lambda: setattr(cell, "value", big),
        "Cell.formula": lambda: setattr(cell, "formula", big),
        "Sheet.cell": lambda: sheet.cell(40, 1, big),
        "Sheet.name": lambda: setattr(sheet, "name", big),
        "Sheet.add_comment": lambda: sheet.add_comment(2, 2, big, "a"),
        "Comment.text": lambda: setattr(comment, "text", big),
        "Book.add_sheet": lambda: book.add_sheet(big),
        "readable.Finder": lambda: readable.Finder([dict(name=big, sheet_state="v", merge_cells=[], cells=[])]),
    }
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    results = {}
    for name, call in calls.items():
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + (128 << 20), hard))
        try:
            call()
            results[name] = "no error"
        except MemoryError:
            results[name] = "MemoryError"
        except BaseException as e:
            results[name] = type(e).__name__
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    unchanged = book.to_json() == before
    # ... and goes on working.
    works = sheet.cell(30, 1, "after").value == "after" and len(book.to_dict()["sheets"][0]["cells"]) == 30
    print(json.dumps({"results": results, "unchanged": unchanged, "works": works}))
""")


def test_allocation_failures_raise_memory_error_and_change_nothing():
    run = subprocess.run([sys.executable, "-c", UNDER_A_MEMORY_CAP], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    out = json.loads(run.stdout)
    assert out["results"] == dict.fromkeys(out["results"], "MemoryError")
    assert out["unchanged"] and out["works"]
