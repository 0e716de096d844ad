# make lint: clang-format's layout over every C and C++ source, clang-tidy
# over core/ (bugprone-* and performance-*, see .clang-tidy) and ruff over the
# Python (tests/, examples/, bench/, python/vorlix; see pyproject.toml).
# Fails on any finding.
#
# clang-tidy reads the compile commands of the test build ($(BUILD)).
# clang-tidy and clang-format are installed when missing (as root); ruff
# comes with the test requirements (scripts/requirements-test.txt).

LINT_TIDY_SOURCES ?= $(sort $(wildcard core/*/*.cpp))
LINT_FORMAT_SOURCES ?= $(shell git ls-files 'core/*.cpp' 'core/*.hpp' 'python/*.cpp' 'python/*.hpp' \
  'tests/*.cpp' 'tests/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp' 'bench/*.cpp' 'bench/*.c' 2>/dev/null)
LINT_PYTHON ?= tests examples bench python/vorlix
LINT_JOBS ?= 2

.PHONY: lint lint-setup

lint-setup: setup
	@missing=""; for tool in clang-tidy clang-format; do command -v $$tool >/dev/null || missing="$$missing $$tool"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" -ne 0 ]; then echo "lint:$$missing missing (run as root or install it)" >&2; exit 1; fi; \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null || \
	  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null; }; \
	fi

lint: lint-setup build
	@$(PY) -m ruff check $(LINT_PYTHON)
	@clang-format --dry-run -Werror $(LINT_FORMAT_SOURCES) && \
	  echo "lint: clang-format clean over $(words $(LINT_FORMAT_SOURCES)) C and C++ files"
	@printf '%s\n' $(LINT_TIDY_SOURCES) | xargs -P $(LINT_JOBS) -n 1 clang-tidy -p $(BUILD) --quiet 2>/dev/null \
	  > $(BUILD)/clang-tidy.log; rc=$$?; \
	if [ $$rc -ne 0 ] || grep -q ': \(warning\|error\):' $(BUILD)/clang-tidy.log; then \
	  cat $(BUILD)/clang-tidy.log; echo "lint: clang-tidy found problems" >&2; exit 1; fi; \
	echo "lint: clang-tidy clean over $(words $(LINT_TIDY_SOURCES)) files of core/"
