# The two commands of this project: `make run` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DECK ?= examples/single_level_bias.in

# The tests run two at a time with two threads each: threads waiting at a
# barrier sleep rather than spin, so that the other test keeps the core.
TEST_ENV = OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive

# The sanitizer runs: every memory error and every undefined behaviour ends
# the test that triggers it (UBSan is built without recovery).
SAN_ENV = ASAN_OPTIONS=check_initialization_order=1:strict_init_order=1 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The test programs that also run under the sanitizers: the folders whose
# code does the memory and index arithmetic (raw pointers, leading
# dimensions, packed tables, threads' slices).  The whole library and the
# tirk and deckgen programs are built with the sanitizers, and the main
# folder's tests run tirk itself on whole decks (so the reservoir and
# module code, whose test programs are left out, still runs sanitized).
# The correlation-function and adiabatic programs run without their long
# convergence scans (SAN_SKIP): their small decks, dense and sparse, both
# modes and the adiabatic stationary, time and frequency jobs, still run
# sanitized; the scans use the same kernels on deeper hierarchies.
SAN_TESTS = adiabatic;base;corrfunc;deckgen;heat_bath;heom;hierarchy;io;main;sparse;stationary;system;td;utility
SAN_SKIP = ^(CorrfuncTruncation|LevelSpectrumSums|AdiabaticScan)\.|/anderson_truncated|LongRunEndsAtTheAdiabaticStationaryState

.PHONY: run test test-plain test-san build build-test build-test-san deps bench clean

deps:
	@bash scripts/install-deps.sh

# The first build compiles for some minutes: its progress lines are shown as
# they come, the whole compiler output is kept in build/build.log and shown
# whole when the build fails.
build: deps
	@echo "building tirk (Release) in build/ (the first build takes some minutes) ..."
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTIRK_BUILD_TESTS=OFF >/dev/null
	@{ cmake --build build -j $(JOBS) 2>&1; echo $$? > build/.build-status; } | tee build/build.log | \
	  grep --line-buffered -E '^\[ *[0-9]+%\]' || true
	@status=$$(cat build/.build-status); rm -f build/.build-status; \
	  if [ "$$status" -ne 0 ]; then cat build/build.log; echo "build failed (status $$status); the output above is build/build.log"; exit 1; fi
	@echo "built build/tirk and build/deckgen (compiler output in build/build.log)"

# The report is shown and kept in build/run/report.txt; the data files are
# written beside it.  The status is tirk's.
run: build
	@rm -rf build/run && mkdir -p build/run
	@echo "running build/tirk < $(DECK) in build/run ..."
	@cd build/run && { ../tirk < ../../$(DECK); echo $$? > .status; } | tee report.txt; \
	  status=$$(cat .status); rm -f .status; \
	  echo; echo "tirk ended with status $$status; the report is build/run/report.txt"; \
	  echo "files written in build/run: $$(ls | grep -v -x -e report.txt -e tirk.lock | tr '\n' ' ')"; \
	  exit $$status

build-test: deps
	@cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release -DTIRK_BOUNDS_CHECK=ON -DTIRK_BUILD_TESTS=ON >/dev/null
	@cmake --build build-test -j $(JOBS)

# The whole suite in Release with index checks, then the test programs of
# SAN_TESTS under AddressSanitizer and UndefinedBehaviorSanitizer (their own
# build folder).
test: test-plain test-san

test-plain: build-test
	@cd build-test && $(TEST_ENV) ctest --output-on-failure -j $(JOBS)

build-test-san: deps
	@cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Release -DTIRK_SANITIZE=ON -DTIRK_BUILD_TESTS=ON "-DTIRK_TEST_FOLDERS=$(SAN_TESTS)" >/dev/null
	@cmake --build build-san -j $(JOBS)

test-san: build-test-san
	@cd build-san && $(TEST_ENV) $(SAN_ENV) ctest --output-on-failure -j $(JOBS) -E '$(SAN_SKIP)'

bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTIRK_BUILD_TESTS=OFF -DTIRK_BUILD_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS) > build-bench/build.log 2>&1 || (cat build-bench/build.log; exit 1)
	@bash bench/run.sh build-bench

clean:
	rm -rf build build-test build-san build-bench
