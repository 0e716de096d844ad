"""Makes the build tree's package importable by this interpreter.

Writes a .pth file naming the build tree's pkg/ folder into the site-packages
of the running interpreter when it is a virtual environment (the project's
.venv or an active one), so that `python examples/report.py` works without
PYTHONPATH. A system interpreter is left alone.
"""

import pathlib
import sys
import sysconfig

if sys.prefix == sys.base_prefix:
    sys.exit(0)
pkg = pathlib.Path(sys.argv[1]).resolve()
pth = pathlib.Path(sysconfig.get_path("purelib")) / "_vorlix_build.pth"
if not pth.exists() or pth.read_text().strip() != str(pkg):
    pth.write_text(f"{pkg}\n")
