# make bench-xlsx-read: vorlix.xlsx.read against python-calamine and openpyxl
# (read_only) on the 1,000,000-cell workload's file; see bench/xlsx_read.py.

.PHONY: bench-xlsx-read

bench-xlsx-read: build
	@$(PY) -c "import python_calamine, openpyxl" 2>/dev/null || $(PY) -m pip install -q python-calamine openpyxl
	@$(PY) bench/xlsx_read.py $(BENCH_ARGS)
