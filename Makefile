# Two commands a newcomer needs: `make test` and `make run`.
PRESET ?= default
EXAMPLE ?= examples/hello.tvx
# Build parallelism, e.g. `make test JOBS=4`; empty lets ninja choose.
JOBS ?=

.PHONY: test run build deps bench examples test-asan test-tsan clean

deps:
	bash scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) $(if $(JOBS),-j$(JOBS))

test: build
	ctest --preset $(PRESET)

run: build
	./build/$(PRESET)/tvxplayer $(EXAMPLE)

examples: build
	./build/$(PRESET)/tvxexamples examples

bench: build
	@for b in build/$(PRESET)/bench_*; do echo "== $$b"; $$b; done

test-asan:
	$(MAKE) test PRESET=asan

test-tsan:
	$(MAKE) test PRESET=tsan

clean:
	rm -rf build
