# The two commands of the project: `make demo` and `make test`.
PRESETS := dev sanitize mips fuzz
FUZZ_SECONDS ?= 300

.PHONY: all deps build test demo fuzz bench clean

all: build

deps:
	@sh scripts/deps.sh

build: deps
	cmake --preset dev
	cmake --build --preset dev

# Configures, builds and tests every preset; stops at the first failure.
test: deps
	@set -e; for p in $(PRESETS); do \
	    echo "=== preset $$p"; \
	    cmake --preset $$p; \
	    cmake --build --preset $$p; \
	    ctest --preset $$p; \
	done

# The module drives the real daemon in a sandboxed router (needs root).
demo: build
	@sh demo/run-demo.sh build/dev

# Fuzzes the module's entry for FUZZ_SECONDS (default 300) from the seeds;
# new inputs go to build/fuzz/fuzz-corpus.
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz --target fuzz_handler
	mkdir -p build/fuzz/fuzz-corpus
	build/fuzz/fuzz_handler -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -print_final_stats=1 build/fuzz/fuzz-corpus tests/fuzz/corpus

# Benchmarks on this machine's build (the real-tools ones need root).
bench: deps
	cmake --preset dev -DSL_BENCH=ON
	cmake --build --preset dev --target bench_module bench_real
	build/dev/bench_module
	sh scripts/sandbox.sh build/dev/sandbox/bench true build/dev/bench_real

clean:
	rm -rf build
