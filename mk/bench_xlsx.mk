# make bench-xlsx: vorlix.xlsx.write against a C program on libxlsxwriter
# (constant-memory mode) and the openpyxl path; see bench/xlsx_write.py.
# libxlsxwriter is a peer of the benchmark only, never a dependency of vorlix.

.PHONY: bench-xlsx

bench-xlsx: build
	@pkg-config --exists xlsxwriter || { \
	  if [ "$$(id -u)" -ne 0 ]; then echo "bench-xlsx: libxlsxwriter-dev is missing (run as root or install it)" >&2; exit 1; fi; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libxlsxwriter-dev >/dev/null; }
	@$(PY) -c "import openpyxl" 2>/dev/null || $(PY) -m pip install -q openpyxl
	@$(PY) bench/xlsx_write.py $(BENCH_ARGS)
