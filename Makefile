# Two commands a newcomer needs: `make test` and `make run`.
PRESET ?= default
EXAMPLE ?= examples/showcase.tvx
# Build parallelism, e.g. `make test JOBS=4`; empty lets ninja choose.
JOBS ?=
# Tests run as many at once as the machine has cores (the suite holds there beside other work);
# `make test TEST_JOBS=2` runs fewer.
TEST_JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: test run build deps bench bench-smoke examples test-asan test-tsan fuzz clean install

# The asan tree is built with clang (its sanitizer runtimes and libFuzzer come with it).
deps:
	bash scripts/install-deps $(if $(filter asan fuzz,$(PRESET)),--clang)

# Extra configure arguments, e.g. `make build CMAKE_ARGS=-DTVX_LINE_TABLES=ON` (kept in the tree's cache).
CMAKE_ARGS ?=
# The asan tree was once g++'s: such a tree is configured afresh, since CMake's own answer to a changed
# compiler would drop the preset's settings.
fresh_if_gxx = $(if $(shell grep -s '^CMAKE_CXX_COMPILER:' build/asan/CMakeCache.txt | grep -v clang),--fresh)
build: deps
	cmake --preset $(PRESET) $(if $(filter asan fuzz,$(PRESET)),$(fresh_if_gxx)) $(CMAKE_ARGS)
	cmake --build --preset $(PRESET) $(if $(JOBS),-j$(JOBS))

test: build
	ctest --preset $(PRESET) -j $(TEST_JOBS)

run: build
	./build/$(PRESET)/tvxplayer $(EXAMPLE)

# The program, its manual page and its desktop files under PREFIX (bin/, share/man/man1, share/applications,
# share/mime, share/icons); DESTDIR=... stages them.
PREFIX ?= /usr/local
install: build
	cmake --install build/$(PRESET) --prefix $(PREFIX)

examples: build
	./build/$(PRESET)/tvxexamples examples

bench: build
	cmake --build --preset $(PRESET) --target benchmarks $(if $(JOBS),-j$(JOBS))
	@for b in build/$(PRESET)/bench_*; do echo "== $$b"; $$b; done

# Every benchmark program once, each case as briefly as it allows: a crash, a hang or a broken check fails the
# run (CI runs this); their speeds are not judged. BENCH_TIMEOUT (s) bounds each program.
bench-smoke: build
	cmake --build --preset $(PRESET) --target benchmarks $(if $(JOBS),-j$(JOBS))
	bash scripts/run-benchmarks build/$(PRESET)

test-asan:
	$(MAKE) test PRESET=asan

# The thread checker's suite. TSAN_PROGRAMS="host net" builds and runs only those test programs (folders of
# tests/), as CI does with the programs whose tests start threads; empty, all of them.
TSAN_PROGRAMS ?=
empty :=
space := $(empty) $(empty)
ifeq ($(strip $(TSAN_PROGRAMS)),)
test-tsan:
	$(MAKE) test PRESET=tsan
else
test-tsan: deps
	cmake --preset tsan $(CMAKE_ARGS)
	cmake --build --preset tsan --target $(addprefix test_,$(strip $(TSAN_PROGRAMS))) $(if $(JOBS),-j$(JOBS))
	ctest --preset tsan -j $(TEST_JOBS) -L '^($(subst $(space),|,$(strip $(TSAN_PROGRAMS))))$$'
endif

# Each fuzz target runs FUZZ_SECONDS on its corpus (build/fuzz/corpus/<target>, seeded by tvxfuzzseeds and
# by the inputs that once crashed it, fuzz/regressions/<target>); inputs that crash or break a check are kept
# as build/fuzz/artifacts/<target>-*, and the run fails. Once mended, copy such an input into
# fuzz/regressions/<target>/: the test_fuzz suite replays it, with the seeds, in every test run.
FUZZ_SECONDS ?= 60
# One input that runs longer than this is a hang: the run fails at once with it, not after libFuzzer's 20 min.
FUZZ_TIMEOUT ?= 25
# Every target of fuzz/ (one per *Fuzz.cpp); fuzz/<target>.options gives its libFuzzer settings, the
# longest input worth trying (max_len) at least. `make fuzz FUZZ_TARGETS="A B"` runs a few.
FUZZ_TARGETS ?= $(sort $(basename $(notdir $(wildcard fuzz/*Fuzz.cpp))))
# Targets run this many at once (each on one core); their reports are printed one whole at a time.
FUZZ_JOBS ?= 2
# The targets are built in the asan tree (the same clang build the sanitizer suite runs, `fuzzers` builds
# only them); their seeds, corpora, logs and artifacts live under build/fuzz/.
FUZZ_BUILD := build/asan
fuzz:
	bash scripts/install-deps --clang
	cmake --preset asan $(fresh_if_gxx)
	cmake --build --preset asan --target fuzzers $(if $(JOBS),-j$(JOBS))
	@mkdir -p build/fuzz/seeds build/fuzz/artifacts
	./$(FUZZ_BUILD)/tvxfuzzseeds build/fuzz/seeds
	@printf '%s\n' $(FUZZ_TARGETS) | FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) \
	  FUZZ_TIMEOUT=$(FUZZ_TIMEOUT) xargs -P $(FUZZ_JOBS) -n 1 bash scripts/fuzz-one

clean:
	rm -rf build
