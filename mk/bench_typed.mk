# make bench-typed   typed rows and Arrow against openpyxl, polars and the Sheet.cell
#                    loop (bench/typed_io.py); BENCH_TYPED_ARGS="--instructions" adds
#                    callgrind instruction counts.
.PHONY: bench-typed
bench-typed: build
	@$(PY) -c "import pyarrow, polars, openpyxl" 2>/dev/null || \
	  $(PY) -m pip install -q --disable-pip-version-check -r bench/requirements.txt
	@$(PY) bench/typed_io.py $(BENCH_TYPED_ARGS)
