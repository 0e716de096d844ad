# The shipped target is 32-bit ARM (armhf, a C long of 32 bits): a cross build
# with Debian's armhf compiler, then the C++ and Python test suites under
# qemu-user, twice: with Debian's armhf python3.11 (scripts/armhf-check.sh),
# and with a free-threaded CPython 3.13 cross-built from Debian's source
# package, with the interpreter lock on and forced off
# (scripts/freethreaded-check.sh --armhf). Needs root and apt; the first run
# installs the cross toolchains, makes the roots and builds the interpreters.
#   make check-armhf
#   make check-armhf-311 | check-armhf-313t
#   make check-armhf ARMHF_PYTEST_ARGS=-x
ARMHF_BUILD ?= build/armhf
ARMHF_ROOT ?= build/armhf-root
ARMHF_PYTEST_ARGS ?=

.PHONY: check-armhf check-armhf-311 check-armhf-313t
check-armhf: check-armhf-311 check-armhf-313t

check-armhf-313t:
	@bash scripts/freethreaded-check.sh --armhf $(ARMHF_PYTEST_ARGS)

check-armhf-311:
	@ARMHF_BUILD=$(abspath $(ARMHF_BUILD)) ARMHF_ROOT=$(abspath $(ARMHF_ROOT)) \
	  bash scripts/armhf-check.sh $(ARMHF_PYTEST_ARGS)
