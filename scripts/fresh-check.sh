#!/usr/bin/env bash
# What a new user does on a new machine, in a new minimal Debian root:
#
#   scripts/fresh-check.sh commands   clone the project, run `make demo` then
#                                     `make test` as the README says, unaided
#   scripts/fresh-check.sh wheel WHL  install a built wheel in a root without
#                                     a compiler, libtbb or libpcre2, then run
#                                     the README's first example and the
#                                     Python tests against it
#
# The root holds only what a minimal image has (FRESH_PACKAGES); it is made
# with mmdebstrap once and kept as a tarball (FRESH_CACHE, refreshed after a
# week), then unpacked anew for every run and removed afterwards. Only the
# committed state of the project is checked (a clone of HEAD).
# Needs root (chroot, mounts); installs mmdebstrap when it is missing.
set -euo pipefail

mode=${1:-commands}
REPO=$(cd "$(dirname "$0")/.." && pwd)
SUITE=${FRESH_SUITE:-bookworm}
CACHE=${FRESH_CACHE:-$REPO/build/fresh}
export DEBIAN_FRONTEND=noninteractive

say() { printf '== fresh: %s\n' "$*"; }
die() { printf 'fresh: %s\n' "$*" >&2; exit 2; }

[ "$(id -u)" -eq 0 ] || die "needs root (mmdebstrap, chroot, mounts)"
case "$mode" in
  commands) packages=git,make,python3,python3-venv,python3-pip,ca-certificates ;;
  wheel)
    [ $# -ge 2 ] && [ -f "$2" ] || die "usage: $0 wheel path/to/vorlix-*.whl"
    WHEEL=$(realpath "$2")
    packages=python3,python3-venv,ca-certificates ;;
  *) die "usage: $0 commands | wheel WHEEL" ;;
esac
command -v mmdebstrap >/dev/null || { apt-get update -qq; apt-get install -y -qq mmdebstrap >/dev/null; }

mkdir -p "$CACHE"
base="$CACHE/$SUITE-$mode.tar"
if [ ! -s "$base" ] || [ -n "$(find "$base" -mtime +7)" ]; then
  say "making a minimal $SUITE root with $packages"
  rm -rf "$base" "$base.part.tar"
  mmdebstrap --quiet --variant=apt --include="$packages" "$SUITE" "$base.part.tar" ||
    die "mmdebstrap could not make the root"
  mv "$base.part.tar" "$base"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/vorlix-fresh.XXXXXX")
trap 'rm -rf --one-file-system "$root"' EXIT
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The machine's network trust comes along, as every machine of this place has
# it: a TLS proxy's authority may sit in the host's bundle, and the variables
# that point clients at it (pip's PIP_CERT among them) are part of the
# machine, not of the project's set-up.
trust=()
if [ -n "${SSL_CERT_FILE:-${PIP_CERT:-}}" ] && [ -f "${SSL_CERT_FILE:-${PIP_CERT:-}}" ]; then
  cp "${SSL_CERT_FILE:-${PIP_CERT:-}}" "$root/etc/ssl/machine-ca.crt"
  trust=(SSL_CERT_FILE=/etc/ssl/machine-ca.crt PIP_CERT=/etc/ssl/machine-ca.crt
         REQUESTS_CA_BUNDLE=/etc/ssl/machine-ca.crt GIT_SSL_CAINFO=/etc/ssl/machine-ca.crt)
fi

# Runs a shell script as root inside the root, with a clean environment, in
# a private mount namespace (the mounts vanish with it).
in_root() {
  unshare --mount --propagation private sh -ec '
    root=$1 script=$2; shift 2
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 TERM=dumb "$@" /bin/sh -ec "$script"
  ' sh "$root" "$1" "${trust[@]}"
}

case "$mode" in
commands)
  git clone -q --no-hardlinks "$REPO" "$root/root/vorlix"
  say "clone of $(git -C "$REPO" rev-parse --short HEAD) in a new $SUITE root"
  start=$SECONDS
  in_root 'cd /root/vorlix && make demo'
  demo=$((SECONDS - start))
  [ -s "$root/root/vorlix/build/report/report.xlsx" ] || die "make demo wrote no report.xlsx"
  start=$SECONDS
  in_root 'cd /root/vorlix && make test'
  tests=$((SECONDS - start))
  in_root 'cd /root/vorlix && .venv/bin/python examples/report.py --out /tmp/direct >/dev/null'
  say "passed: make demo ${demo} s, make test ${tests} s, examples/report.py runs directly"
  ;;
wheel)
  # A minimal Debian has libpcre2 (grep needs it): it goes, so that only the
  # wheel's own copy can serve the module (grep stays unused in the root).
  chroot "$root" dpkg --purge --force-depends libpcre2-8-0 >/dev/null 2>&1
  for lib in libtbb12 libpcre2-8-0 g++; do
    ! chroot "$root" dpkg-query -W -f='${Status}' "$lib" 2>/dev/null | grep -q "install ok installed" ||
      die "the root has $lib: it cannot show that the wheel stands alone"
  done
  mkdir -p "$root/root/check"
  git -C "$REPO" archive HEAD |
    tar -C "$root/root/check" -x
  cp "$WHEEL" "$root/root/check/"
  say "installing $(basename "$WHEEL") in a new $SUITE root without a compiler, libtbb or libpcre2"
  start=$SECONDS
  in_root 'cd /root/check
    python3 -m venv /root/venv
    /root/venv/bin/pip install -q --disable-pip-version-check ./*.whl -r scripts/requirements-test.txt
    cd /tmp
    /root/venv/bin/python -c "import _vorlix, vorlix; assert \"site-packages\" in _vorlix.__file__; print(\"vorlix\", vorlix.__version__, \"from\", _vorlix.__file__)"
    /root/venv/bin/python /root/check/examples/first.py
    cd /root/check && /root/venv/bin/python -m pytest -q -p no:cacheprovider tests/python'
  say "passed in $((SECONDS - start)) s"
  ;;
esac
