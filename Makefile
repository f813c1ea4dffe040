# Two commands a newcomer needs: `make test` and `make run`.
PRESET ?= default
EXAMPLE ?= examples/hello.tvx

.PHONY: test run build deps bench test-asan test-tsan clean

deps:
	bash scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

run: build
	./build/$(PRESET)/tvxplayer $(EXAMPLE)

bench: build
	@for b in build/$(PRESET)/bench_*; do echo "== $$b"; $$b; done

test-asan:
	$(MAKE) test PRESET=asan

test-tsan:
	$(MAKE) test PRESET=tsan

clean:
	rm -rf build
