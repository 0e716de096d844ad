# make check-libreoffice: files written by vorlix.xlsx.write, read by
# LibreOffice headless (each sheet converted to CSV) and compared with the
# books' documents. Slow (LibreOffice starts once per file): not part of
# `make test`.

.PHONY: check-libreoffice

check-libreoffice: build
	@command -v soffice >/dev/null || { \
	  if [ "$$(id -u)" -ne 0 ]; then echo "check-libreoffice: soffice is missing (run as root or install libreoffice-calc-nogui)" >&2; exit 1; fi; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libreoffice-calc-nogui >/dev/null; }
	@$(PY) tests/libreoffice/check_xlsx.py

# make report-picture: the demo's report.xlsx rendered by LibreOffice (first
# page, to PDF, then PNG with pdftoppm) into docs/report_first_page.png.
.PHONY: report-picture

report-picture: demo
	@command -v pdftoppm >/dev/null || { echo "report-picture: pdftoppm is missing (poppler-utils)" >&2; exit 1; }
	@soffice --headless --norestore --convert-to pdf --outdir $(REPORT) $(REPORT)/report.xlsx >/dev/null
	@pdftoppm -png -r 100 -f 1 -l 1 -x 40 -y 60 -W 640 -H 320 -singlefile $(REPORT)/report.pdf docs/report_first_page
	@echo "wrote docs/report_first_page.png"
