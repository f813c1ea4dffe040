# Two commands a newcomer needs: `make test` and `make run`.
PRESET ?= default
EXAMPLE ?= examples/showcase.tvx
# Build parallelism, e.g. `make test JOBS=4`; empty lets ninja choose.
JOBS ?=

.PHONY: test run build deps bench examples test-asan test-tsan fuzz clean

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
	cmake --build --preset $(PRESET) --target benchmarks $(if $(JOBS),-j$(JOBS))
	@for b in build/$(PRESET)/bench_*; do echo "== $$b"; $$b; done

test-asan:
	$(MAKE) test PRESET=asan

test-tsan:
	$(MAKE) test PRESET=tsan

# Each fuzz target runs FUZZ_SECONDS on its corpus (build/fuzz/corpus/<target>, seeded by tvxfuzzseeds and
# by the inputs that once crashed it, fuzz/regressions/<target>); inputs that crash or break a check are kept
# as build/fuzz/artifacts/<target>-*, and the run fails. Once mended, copy such an input into
# fuzz/regressions/<target>/: the test_fuzz suite replays it, with the seeds, in every test run.
FUZZ_SECONDS ?= 60
# target:max_len, the longest input worth trying for each.
FUZZ_TARGETS ?= MovieStreamFuzz:16384 TagRecordFuzz:1024 TextEncodingFuzz:4096 NumberTextFuzz:256 \
                Mp3FrameHeaderFuzz:4 Mp3DecoderFuzz:16384 ActionBlockFuzz:4096 ActionAssemblyFuzz:4096 \
                PngDecoderFuzz:16384 GifDecoderFuzz:16384 JpegDecoderFuzz:16384 BitmapTagFuzz:16384 \
                XmlTokenizerFuzz:8192 LoaderStreamFuzz:8192 XmlParserFuzz:8192 PolicyFileFuzz:4096 \
                AmfReaderFuzz:524288 SolFileFuzz:524288 ExportImportFuzz:1024 FilterListFuzz:2048 \
                Id3Fuzz:16384 ButtonTagFuzz:2048 HtmlTextFuzz:8192
fuzz:
	bash scripts/install-deps --fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz $(if $(JOBS),-j$(JOBS))
	./build/fuzz/tvxfuzzseeds build/fuzz/seeds
	@mkdir -p build/fuzz/artifacts
	@for t in $(FUZZ_TARGETS); do \
	  name=$${t%%:*}; len=$${t##*:}; \
	  echo "== $$name ($(FUZZ_SECONDS) s, inputs up to $$len bytes)"; \
	  mkdir -p build/fuzz/corpus/$$name; \
	  ./build/fuzz/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) -max_len=$$len -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/artifacts/$$name- build/fuzz/corpus/$$name build/fuzz/seeds/$$name \
	    $$([ -d fuzz/regressions/$$name ] && echo fuzz/regressions/$$name) \
	    || exit 1; \
	done

clean:
	rm -rf build
