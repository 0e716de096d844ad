#!/usr/bin/env bash
# vorlix on a free-threaded CPython 3.13 (built with --disable-gil), the
# interpreter it ships for. Debian packages no free-threaded interpreter, so
# one is built from Debian's python3.13 source package inside a Debian 13
# root, once, and kept outside the tree (FT_ROOT). Then the working tree is
# copied in, built against it, and both suites run: the C++ tests, and the
# Python tests twice, with the interpreter lock as the module asks (on) and
# forced off (PYTHON_GIL=0).
#
#   scripts/freethreaded-check.sh [--armhf] [pytest arguments]
#
# With --armhf the interpreter is cross-built for 32-bit ARM (a C long of 32
# bits) in the same root, vorlix is cross-built against it, and both suites
# run under qemu-user (binfmt_misc); about 25 minutes the first time.
#
#   FT_STRESS_SECONDS  how long the many-thread stress runs with the lock
#             off (default 20)
#   FT_ROOT   the root with the interpreter (default /var/cache/vorlix/ft-trixie,
#             about 1.5 GB; the first run takes 15 to 25 minutes on 2 cores)
# Needs root (mmdebstrap, chroot, mounts).
set -euo pipefail

arch=native
if [ "${1:-}" = "--armhf" ]; then arch=armhf; shift; fi
REPO=$(cd "$(dirname "$0")/.." && pwd)
ROOT=${FT_ROOT:-/var/cache/vorlix/ft-trixie}
PREFIX=/opt/python3.13t
export DEBIAN_FRONTEND=noninteractive

say() { printf '== free-threaded: %s\n' "$*"; }
die() { printf 'free-threaded: %s\n' "$*" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || die "needs root (mmdebstrap, chroot, mounts)"
case "$ROOT" in /|/work|/usr|/var|/tmp|"$REPO") die "FT_ROOT=$ROOT would be wiped: choose a folder of its own" ;; esac
command -v mmdebstrap >/dev/null || { apt-get update -qq; apt-get install -y -qq mmdebstrap >/dev/null; }

# Runs a script in the root: private mounts, a clean environment, the
# machine's CA trust (a TLS proxy's authority may sit in the host's bundle).
in_root() {
  local script=$1; shift
  unshare --mount --propagation private sh -ec '
    root=$1 script=$2; shift 2
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
      SSL_CERT_FILE=/etc/ssl/machine-ca.crt PIP_CERT=/etc/ssl/machine-ca.crt \
      "$@" /bin/bash -o pipefail -ec "$script"
  ' sh "$ROOT" "$script" "$@"
}

# ------------------------------------------------------- the root, once
build_debs=build-essential,dpkg-dev,ca-certificates,git,make,cmake,ninja-build,pkg-config,libtbb-dev,libpcre2-dev,libgtest-dev
# What the interpreter's modules need that the tests use: ssl and zlib (pip),
# ctypes, sqlite3 (the example job), pyexpat (openpyxl), bz2/lzma, readline.
cpython_debs=libssl-dev,zlib1g-dev,libffi-dev,libsqlite3-dev,libexpat1-dev,libbz2-dev,liblzma-dev,libreadline-dev,libncurses-dev,uuid-dev
if [ ! -e "$ROOT/.vorlix-root" ]; then
  rm -rf "$ROOT"; mkdir -p "$(dirname "$ROOT")"
  say "making a Debian 13 root in $ROOT"
  mmdebstrap --quiet --variant=apt --include="$build_debs,$cpython_debs" trixie "$ROOT" ||
    die "mmdebstrap could not make the root"
  touch "$ROOT/.vorlix-root"
fi
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
cp "${SSL_CERT_FILE:-/etc/ssl/certs/ca-certificates.crt}" "$ROOT/etc/ssl/machine-ca.crt"

if [ ! -x "$ROOT$PREFIX/bin/python3.13t" ]; then
  say "building CPython 3.13 with --disable-gil from Debian's python3.13 source (once)"
  start=$SECONDS
  in_root '
    if ! grep -rqs "deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
      [ -f /etc/apt/sources.list ] && sed -n "s/^deb /deb-src /p" /etc/apt/sources.list > /etc/apt/sources.list.d/src.list
      for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && sed -i "s/^Types: deb$/Types: deb deb-src/" "$f"; done
    fi
    apt-get update -qq
    rm -rf /src && mkdir -p /src && cd /src
    # The upstream tree of the package, without the Debian patches: they adapt
    # the system interpreter (dist-packages, no ensurepip) and break venvs of
    # a free-threaded one.
    apt-get source -qq --download-only python3.13 >/dev/null 2>&1
    dpkg-source -x --skip-patches python3.13_*.dsc >/dev/null
    cd python3.13-*/
    mkdir -p build-ft && cd build-ft
    ../configure -q --disable-gil --prefix='"$PREFIX"' --with-ensurepip=install >/dev/null
    make -s -j"$(nproc)" >/src/make.log 2>&1 || { tail -n 40 /src/make.log; exit 1; }
    make -s install >/src/install.log 2>&1 || { tail -n 40 /src/install.log; exit 1; }
    rm -rf /src
  '
  [ -x "$ROOT$PREFIX/bin/python3.13t" ] || die "no $PREFIX/bin/python3.13t after the build"
  say "interpreter built in $((SECONDS - start)) s"
fi
"$ROOT$PREFIX/bin/python3.13t" -c 'import sysconfig, sys; sys.exit(not sysconfig.get_config_var("Py_GIL_DISABLED"))' 2>/dev/null ||
  in_root "$PREFIX/bin/python3.13t -c 'import sysconfig, sys; sys.exit(not sysconfig.get_config_var(\"Py_GIL_DISABLED\"))'" ||
  die "$PREFIX/bin/python3.13t is not a free-threaded build"

# ------------------------------------------------- the tree, built and tested
say "copying the working tree into the root"
# The build folder stays between runs (ninja rebuilds what changed).
# One copy per architecture, so that both checks can run at once.
tree=/root/vorlix-$arch
mkdir -p "$ROOT$tree"
find "$ROOT$tree" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
tar -C "$REPO" --exclude=./build --exclude=./.venv --exclude=./dist --exclude=./.git -cf - . | tar -C "$ROOT$tree" -xf -
if [ "$arch" = native ]; then
start=$SECONDS
in_root '
  cd '"$tree"'
  [ -x /root/venv-ft/bin/python ] || '"$PREFIX"'/bin/python3.13t -m venv /root/venv-ft
  # Wheels only, one by one: a compiled dependency may have no free-threaded
  # wheel (polars ships only stable-ABI ones), and its source build would
  # fetch a toolchain; the tests that need it are skipped.
  for req in $(sed -e "s/#.*//" -e "/^-r/d" scripts/requirements-test.txt); do
    /root/venv-ft/bin/pip install -q --disable-pip-version-check --only-binary=:all: "$req" >/dev/null 2>&1 ||
      echo "(no free-threaded wheel of $req)"
  done
  # Not `make test`: its set-up would insist on the packages that have no wheel.
  cmake -S . -B build/ft -G Ninja -DPython_EXECUTABLE=/root/venv-ft/bin/python \
    -DCMAKE_BUILD_TYPE=Release -DVORLIX_BUILD_TESTS=ON >/dev/null
  cmake --build build/ft >/dev/null
  (cd build/ft && ctest -j2 | tail -n 3)
  PYTHONPATH='"$tree"'/build/ft/pkg /root/venv-ft/bin/python -m pytest -q -p no:cacheprovider tests/python '"$*"'
'
on=$((SECONDS - start))
say "C++ and Python suites with the lock on passed in ${on} s; now with PYTHON_GIL=0"
start=$SECONDS
in_root '
  cd '"$tree"'
  PYTHON_GIL=0 VORLIX_STRESS_SECONDS='"${FT_STRESS_SECONDS:-20}"' PYTHONPATH='"$tree"'/build/ft/pkg /root/venv-ft/bin/python -m pytest -q -p no:cacheprovider tests/python '"$*"'
'
say "passed: lock on ${on} s (C++ and Python), lock forced off $((SECONDS - start)) s (Python)"
exit 0
fi

# ------------------------------------------------------------ armhf, cross-built
. "$REPO/scripts/qemu-arm-binfmt.sh"
APREFIX=/opt/python3.13t-armhf
if [ ! -e "$ROOT/.vorlix-armhf" ]; then
  say "adding the armhf cross compiler and libraries to the root"
  in_root '
    dpkg --add-architecture armhf
    apt-get update -qq
    apt-get install -y -qq crossbuild-essential-armhf libtbb-dev:armhf libpcre2-dev:armhf libgtest-dev:armhf \
      libssl-dev:armhf zlib1g-dev:armhf libffi-dev:armhf libsqlite3-dev:armhf libexpat1-dev:armhf \
      libbz2-dev:armhf liblzma-dev:armhf uuid-dev:armhf >/dev/null
  '
  touch "$ROOT/.vorlix-armhf"
fi
if [ ! -x "$ROOT$APREFIX/bin/python3.13t" ]; then
  say "cross-building CPython 3.13 with --disable-gil for armhf (once)"
  start=$SECONDS
  in_root '
    rm -rf /src && mkdir -p /src && cd /src
    apt-get source -qq --download-only python3.13 >/dev/null 2>&1
    dpkg-source -x --skip-patches python3.13_*.dsc >/dev/null
    cd python3.13-*/ && mkdir -p build-armhf && cd build-armhf
    # What configure cannot find out without running on the target.
    ../configure -q --host=arm-linux-gnueabihf --build=x86_64-linux-gnu \
      CC=arm-linux-gnueabihf-gcc CXX=arm-linux-gnueabihf-g++ AR=arm-linux-gnueabihf-ar \
      READELF=arm-linux-gnueabihf-readelf PKG_CONFIG_LIBDIR=/usr/lib/arm-linux-gnueabihf/pkgconfig \
      --with-build-python='"$PREFIX"'/bin/python3.13t --disable-gil --prefix='"$APREFIX"' \
      --with-ensurepip=no ac_cv_file__dev_ptmx=yes ac_cv_file__dev_ptc=no ac_cv_buggy_getaddrinfo=no >/dev/null
    make -s -j"$(nproc)" >/src/make.log 2>&1 || { tail -n 40 /src/make.log; exit 1; }
    make -s install >/src/install.log 2>&1 || { tail -n 40 /src/install.log; exit 1; }
    rm -rf /src
  '
  say "armhf interpreter built in $((SECONDS - start)) s"
fi
in_root "$APREFIX/bin/python3.13t -c 'import struct, sys, sysconfig; assert struct.calcsize(\"l\") == 4 and sysconfig.get_config_var(\"Py_GIL_DISABLED\"), sys.version'" ||
  die "$APREFIX/bin/python3.13t is not a free-threaded 32-bit interpreter"

start=$SECONDS
in_root '
  cd '"$tree"'
  if [ ! -x /root/venv-ft-armhf/bin/python ]; then
    '"$APREFIX"'/bin/python3.13t -m venv /root/venv-ft-armhf
  fi
  # Wheels only, one by one, as above: few compiled packages have armhf
  # free-threaded wheels.
  for req in $(sed -e "s/#.*//" -e "/^-r/d" scripts/requirements-test.txt); do
    /root/venv-ft-armhf/bin/pip install -q --disable-pip-version-check --only-binary=:all: "$req" >/dev/null 2>&1 ||
      echo "(no armhf free-threaded wheel of $req)"
  done
  cmake -S . -B build/ft-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
    -DVORLIX_ARMHF_PYTHON='"$APREFIX"'/bin/python3.13t \
    -DVORLIX_ARMHF_PYTHON_INCLUDE='"$APREFIX"'/include/python3.13t \
    -DVORLIX_PYTHON_SOABI=$('"$APREFIX"'/bin/python3.13t -c "import sysconfig; print(sysconfig.get_config_var(\"SOABI\"))") \
    -DCMAKE_BUILD_TYPE=Release -DVORLIX_BUILD_TESTS=ON >/dev/null
  cmake --build build/ft-armhf >/dev/null
  ls build/ft-armhf/pkg/_vorlix.cpython-313t-arm-linux-gnueabihf.so
  build/ft-armhf/vorlix_core_tests --gtest_brief=1 | tail -n 3
  PYTHONPATH='"$tree"'/build/ft-armhf/pkg /root/venv-ft-armhf/bin/python -m pytest -q -p no:cacheprovider tests/python '"$*"'
'
on=$((SECONDS - start))
say "armhf: build, C++ and Python suites with the lock on passed in ${on} s; now with PYTHON_GIL=0"
start=$SECONDS
in_root '
  cd '"$tree"'
  PYTHON_GIL=0 VORLIX_STRESS_SECONDS='"${FT_STRESS_SECONDS:-20}"' PYTHONPATH='"$tree"'/build/ft-armhf/pkg /root/venv-ft-armhf/bin/python -m pytest -q -p no:cacheprovider tests/python '"$*"'
'
say "passed on armhf: lock on ${on} s (build, C++ and Python), lock forced off $((SECONDS - start)) s (Python)"
