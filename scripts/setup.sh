#!/usr/bin/env bash
# Installs what building vorlix needs, when it is missing, and prepares the
# Python interpreter every make command uses.
#
#   scripts/setup.sh demo   what building and running the example job needs
#   scripts/setup.sh test   that, plus what the test suites need
#
# VORLIX_PY names that interpreter (the Makefile passes it: PY=..., else the
# active venv's python, else .venv/bin/python). When it is the project venv
# and does not exist yet, it is made from BASE_PY (default: python3) with the
# base interpreter's packages visible, so an interpreter that already has the
# test tools does not download them again. An externally managed interpreter
# (PEP 668, Debian's and Ubuntu's python3) is never installed into.
#
# Debian packages are installed with apt-get when running as root; otherwise
# the missing ones are named and the script fails.
set -euo pipefail

what=${1:-test}
case "$what" in demo|test) ;; *) echo "usage: $0 demo|test" >&2; exit 2 ;; esac
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
PY=${VORLIX_PY:-$repo/.venv/bin/python}
BASE_PY=${BASE_PY:-python3}

say() { printf 'setup: %s\n' "$*"; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
apt_updated=0
apt_install() {
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ "${#missing[@]}" -eq 0 ] && return 0
  if ! command -v apt-get >/dev/null; then
    echo "setup: missing system packages ${missing[*]} and no apt-get: install their equivalents" >&2
    exit 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing Debian packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
    exit 1
  fi
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ $apt_updated -eq 0 ]; then apt-get update -qq; apt_updated=1; fi
  # debconf's note that apt-utils is missing is noise on a minimal system.
  apt-get install -y -qq --no-install-recommends "${missing[@]}" 2> >(grep -v 'apt-utils is not installed' >&2) >/dev/null
}

# The Debian package that provides a /usr interpreter's piece ("dev", "venv"),
# or nothing for an interpreter that is not Debian's (pyenv, a venv of one).
debian_python_package() {
  "$1" - "$2" <<'PYEOF'
import sys
if sys.base_prefix == "/usr":
    print(f"python{sys.version_info[0]}.{sys.version_info[1]}-{sys.argv[1]}")
PYEOF
}

# ------------------------------------------------------------ the interpreter
if [ "$PY" = "$repo/.venv/bin/python" ] && [ ! -x "$PY" ]; then
  command -v "$BASE_PY" >/dev/null || { echo "setup: no $BASE_PY to make .venv from" >&2; exit 1; }
  if ! "$BASE_PY" -c 'import ensurepip, venv' 2>/dev/null; then
    pkg=$(debian_python_package "$BASE_PY" venv)
    [ -n "$pkg" ] || { echo "setup: $BASE_PY cannot make a venv (no ensurepip)" >&2; exit 1; }
    apt_install "$pkg"
  fi
  say "making the project venv .venv from $("$BASE_PY" -c 'import sys; print(sys.executable)')"
  "$BASE_PY" -m venv --system-site-packages "$repo/.venv"
fi
[ -x "$PY" ] || command -v "$PY" >/dev/null || { echo "setup: no interpreter $PY" >&2; exit 1; }

# ------------------------------------------------------------ Debian packages
debs=(g++ cmake ninja-build pkg-config libtbb-dev libpcre2-dev zlib1g-dev)
[ "$what" = test ] && debs+=(libgtest-dev)
# The headers of the interpreter the extension is built for.
if ! "$PY" -c 'import os, sys, sysconfig; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))'; then
  pkg=$(debian_python_package "$PY" dev)
  [ -n "$pkg" ] || { echo "setup: $PY has no Python.h and is not Debian's: install its headers" >&2; exit 1; }
  debs+=("$pkg")
fi
apt_install "${debs[@]}"

# ------------------------------------------------------------ Python packages
req="$here/requirements-$what.txt"
# Install only when a listed distribution is missing (versions are not compared).
if ! "$PY" - "$req" <<'PYEOF'
import importlib.metadata as md
import os
import re
import sys

def names(path):
    for line in open(path):
        line = line.split("#")[0].strip()
        if line.startswith("-r "):
            yield from names(os.path.join(os.path.dirname(path), line[3:].strip()))
        elif line:
            yield re.split(r"[<>=!~\[ ;]", line)[0]

for name in names(sys.argv[1]):
    try:
        md.version(name)
    except md.PackageNotFoundError:
        sys.exit(1)
PYEOF
then
  if "$PY" -c 'import sys, sysconfig, os; sys.exit(sys.prefix != sys.base_prefix or not os.path.exists(os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED")))' 2>/dev/null; then
    echo "setup: $PY is externally managed (PEP 668): leave PY unset to use the project venv .venv" >&2
    exit 1
  fi
  say "installing the Python packages of $(basename "$req")"
  "$PY" -m pip install -q --disable-pip-version-check -r "$req"
fi
