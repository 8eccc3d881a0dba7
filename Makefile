# The two commands of the project: `make demo` and `make test`.
PRESETS := dev sanitize mips

.PHONY: all deps build test demo clean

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

clean:
	rm -rf build
