# Two commands do everything on a fresh machine:
#   make demo   builds vorlix and runs the example report job
#   make test   builds vorlix and runs every C++ and Python test
#
# The interpreter: PY=... when given (PYTHON=... too), else the active venv's,
# else the project venv .venv/ (made by scripts/setup.sh on first use).
ifeq ($(origin PY),undefined)
  ifneq ($(PYTHON),)
    PY := $(PYTHON)
  else ifneq ($(VIRTUAL_ENV),)
    PY := $(VIRTUAL_ENV)/bin/python
  else
    PY := $(abspath .venv)/bin/python
  endif
endif
BUILD ?= build/dev
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
export PYTHONPATH := $(abspath $(BUILD))/pkg

.PHONY: setup setup-demo build build-demo test test-cpp test-python demo bench install clean

SETUP = VORLIX_PY="$(PY)" bash scripts/setup.sh
setup:
	@$(SETUP) test
setup-demo:
	@$(SETUP) demo

# The build tree's package is importable by $(PY) directly (a .pth file in
# its venv), so examples run as `.venv/bin/python examples/report.py`.
# The test build is a developer build (-DVORLIX_DEVELOPER=ON: warnings are errors).
define configure_and_build
	@cmake -S . -B $(BUILD) -G Ninja -DVORLIX_BUILD_TESTS=$(1) -DVORLIX_DEVELOPER=$(1) -DPython_EXECUTABLE="$$(command -v $(PY))" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)
	@$(PY) scripts/link_build.py $(abspath $(BUILD))/pkg
endef

build-demo: setup-demo
	$(call configure_and_build,OFF)

build: setup
	$(call configure_and_build,ON)

test-cpp: build
	@cd $(BUILD) && ctest --output-on-failure -j2 > ctest.log 2>&1; rc=$$?; sed -n "/tests passed\|tests failed/,\$$p" ctest.log; exit $$rc

test-python: build
	@$(PY) -m pytest -q tests/python $(PYTEST_ARGS)

test: test-cpp test-python

# The example report job: writes $(REPORT)/report.json and $(REPORT)/report.xlsx.
REPORT ?= build/report
demo: build-demo
	@$(PY) examples/report.py --out $(REPORT)

# The benchmark suite against openpyxl, pandas and the bare limit; its peers come from
# bench/requirements.txt ("requirement  # module" per line), installed only when one is missing.
# BENCH_ARGS passes options to bench/run.py, e.g. BENCH_ARGS="--wait-quiet 600".
bench: build
	@need=0; while read -r line; do \
	  mod=$${line##*# }; [ -n "$$mod" ] && [ "$$mod" != "$$line" ] || continue; \
	  $(PY) -c "import $$mod" 2>/dev/null || need=1; \
	done < bench/requirements.txt; \
	if [ $$need -eq 1 ]; then $(PY) -m pip install -q --disable-pip-version-check -r bench/requirements.txt; fi
	@$(PY) bench/run.py $(BENCH_ARGS)

install: setup-demo
	@$(PY) -m pip install .

clean:
	rm -rf build

# Further targets (checks, benchmarks) live in their own fragments.
include $(wildcard mk/*.mk)
