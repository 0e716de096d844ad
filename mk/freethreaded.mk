# Both suites on a free-threaded CPython 3.13 built from Debian's source
# package, with the interpreter lock on and forced off
# (scripts/freethreaded-check.sh; the interpreter is built once, in FT_ROOT).
#   make check-freethreaded
#   make check-freethreaded FT_PYTEST_ARGS=-x
FT_PYTEST_ARGS ?=

.PHONY: check-freethreaded
check-freethreaded:
	@bash scripts/freethreaded-check.sh $(FT_PYTEST_ARGS)
