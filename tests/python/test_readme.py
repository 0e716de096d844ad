"""The README's first example is examples/first.py, and prints what the README shows."""

import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def test_first_example_runs_as_the_readme_shows():
    readme = ROOT.joinpath("README.md").read_text()
    section = readme[readme.index("## A first example"):]
    code, = re.findall(r"```python\n(.*?)```", section, re.S)[:1]
    shown, = re.findall(r"```json\n(.*?)```", section, re.S)[:1]
    example = ROOT.joinpath("examples", "first.py").read_text()
    assert example.endswith(code), "examples/first.py differs from the README's first example"
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "first.py")],
                         capture_output=True, text=True, timeout=60, check=True)
    assert run.stdout.splitlines()[-1] == shown.strip()
