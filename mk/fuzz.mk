# libFuzzer targets (fuzz/), built by CMake (VORLIX_BUILD_FUZZERS) with
# Debian's clang: the core is compiled there with the fuzzer's
# instrumentation and AddressSanitizer + UndefinedBehaviorSanitizer.
#   make fuzz                    builds every target and runs each for FUZZ_SECONDS (20 s)
#   make fuzz FUZZ_SECONDS=600   long runs
#   make fuzz FUZZ_TARGETS=cell_text
# Each run starts from a scratch copy of fuzz/corpus/<target>, so the
# committed seeds never grow; a crash input is left in $(FUZZ_BUILD)/artifacts.

FUZZ_SECONDS ?= 20
FUZZ_BUILD ?= build/fuzz
FUZZ_CXX ?= clang++
FUZZ_TARGETS ?= cell_text letter_reference datetime_text json_string json_number book_json xlsx_text xlsx_zip xlsx_xml formula_shift

.PHONY: fuzz fuzz-build fuzz-setup

fuzz-setup:
	@CLANGXX=$(FUZZ_CXX) bash fuzz/setup.sh

fuzz-build: fuzz-setup
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DVORLIX_BUILD_FUZZERS=ON \
	  -DVORLIX_BUILD_EXTENSION=OFF -DVORLIX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" >/dev/null
	@cmake --build $(FUZZ_BUILD) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

fuzz: fuzz-build
	@mkdir -p $(FUZZ_BUILD)/artifacts; passed=0; failed=0; \
	for t in $(FUZZ_TARGETS); do \
	  work=$$(mktemp -d); \
	  cp fuzz/corpus/$$t/* "$$work"/; \
	  if $(FUZZ_BUILD)/fuzz_$$t "$$work" -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	        -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t- \
	        >$(FUZZ_BUILD)/fuzz_$$t.log 2>&1; then \
	    passed=$$((passed + 1)); \
	    echo "fuzz_$$t: ok, $$(sed -n 's/^stat::number_of_executed_units: *//p' $(FUZZ_BUILD)/fuzz_$$t.log) runs in $(FUZZ_SECONDS) s"; \
	  else \
	    failed=$$((failed + 1)); \
	    echo "fuzz_$$t: FAILED"; tail -n 40 $(FUZZ_BUILD)/fuzz_$$t.log; \
	  fi; \
	  rm -rf "$$work"; \
	done; \
	echo "fuzz: $$passed passed, $$failed failed"; \
	[ $$failed -eq 0 ]
