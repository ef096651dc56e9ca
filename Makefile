# Top-level entry points. Both targets first install what is missing (Debian packages),
# then configure and build in Release mode into build/.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup build demo test test-san test-san-program bench clean

all: build

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The demo builds only the program (not the test programs), its build output
# kept in a log, and runs the shipped example.
demo: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@echo "building veltrum (log: $(BUILD)/demo-build.log) ..."
	@cmake --build $(BUILD) --target veltrum -j $(JOBS) >$(BUILD)/demo-build.log 2>&1 \
	  || { tail -n 40 $(BUILD)/demo-build.log; exit 1; }
	@bash scripts/demo.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite once more in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. Every finding stops its process (halt_on_error)
# with a status no test accepts, and any report in the test output fails the
# run (scripts/sanitized_ctest.sh).
SANBUILD ?= build-san
SANFLAGS  = -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
# The sanitized program of CI's pass is compiled at -O1, the level these
# sanitizers are meant for: half the compile time of -O3, and the checks reach
# the same code.
SANOPT    = -O1 -DNDEBUG
test-san: setup
	@cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$(SANFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DVT_TEST_TIMEOUT=900 >/dev/null
	@cmake --build $(SANBUILD) -j $(JOBS)
	@bash scripts/sanitized_ctest.sh $(SANBUILD) $(JOBS)

# The lighter sanitized pass of CI (.ci/run): the program alone built with the
# same sanitizers into build-san-prog/, run by the Release build's whole-run
# tests that reach the input handling (bad, damaged and fuzzed input), the
# two-level path and the estimation (SAN_TESTS); the tests' programs themselves
# stay unsanitized.
SANPROG   ?= build-san-prog
SAN_TESTS ?= ^(BadInput|DataErrors|KeywordRanges|TwoLevelRun|MmlRun|GoldenRun)[.]|^Fuzz[.](DamagedShippedExample|BrokenFormatStatements|DamagedMoreVariablesThanFormatFields|DamagedModelFileWithCrLineEnds)$$
test-san-program: build
	@cmake -S . -B $(SANPROG) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$(SANFLAGS)" \
	  -DCMAKE_CXX_FLAGS_RELEASE="$(SANOPT)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DVELTRUM_TESTS=OFF >/dev/null
	@cmake --build $(SANPROG) --target veltrum -j $(JOBS)
	@VT_BINARY="$(abspath $(SANPROG))/veltrum" bash scripts/sanitized_ctest.sh $(BUILD) $(JOBS) --no-tests=error -R '$(SAN_TESTS)'

bench: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVELTRUM_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(SANBUILD) $(SANPROG)
