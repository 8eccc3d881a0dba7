# SPDX-License-Identifier: MIT
# The two commands of the project: `make demo` and `make test`. `make help`
# lists the others.
PRESETS := dev sanitize mips fuzz musl
FUZZ_SECONDS ?= 300
LINT_SOURCES = $(shell git ls-files '*.c' '*.cpp' '*.h')
LINT_SCRIPTS = $(shell git ls-files '*.sh') tests/router/init tests/soak/replay tests/soak/soak .ci/run $(wildcard packaging/debian/sl-upnp-module/*) \
    packaging/openwrt/sl-upnp/files/sl-upnp.defaults

.PHONY: all help deps build test lint demo package fuzz bench soak router-vm test-router clean

all: build

help:
	@echo "make demo      the module driving the real daemon in a sandboxed router"
	@echo "               (as root, or as a user where user namespaces are allowed)"
	@echo "make test      lint, then build and test every preset: $(PRESETS)"
	@echo "make build     the dev preset: module, libslhost.so, slhost"
	@echo "make lint      clang-format and shellcheck over the tree"
	@echo "make package   Debian packages of the module (this machine and mips) and the SDK, in build/packages"
	@echo "make fuzz      fuzz the module's entry for FUZZ_SECONDS (default 300)"
	@echo "make bench     the benchmarks, their goals checked"
	@echo "make soak      random lives of the sandboxed router, checked after every step:"
	@echo "               SEED (default: a fresh one, printed), STEPS (default 200), BACKEND"
	@echo "               (nft, iptables, both: the default); a failure is shrunk and kept in build/soak"
	@echo "make router-vm the whole stack on an emulated MIPS router: Debian's mipsel kernel,"
	@echo "               BusyBox, nftables and the daemon, booted under qemu-system-mipsel"
	@echo "make test-router  the same, skipped with one line where the packages cannot be fetched"
	@echo "make clean     remove build/"
	@echo "Each installs what it needs with apt-get when run as root, and names it otherwise."

# A sandboxed router needs root or unprivileged user namespaces: $(1) names
# what needs it, $(2) its target.
define need_sandbox
	@sh scripts/sandbox.sh --can || { echo "$(1) plays a router in private network, mount and PID namespaces:"; \
	    echo "run it as root (sudo make $(2)), or allow unprivileged user namespaces."; exit 1; }
endef

# As root through sudo, what was built is handed back to the user.
define give_back
	@if [ -n "$${SUDO_UID:-}" ] && [ -d build ]; then chown -R "$$SUDO_UID:$$SUDO_GID" build; fi
endef

deps:
	@sh scripts/deps.sh test

build:
	@sh scripts/deps.sh build
	cmake --preset dev
	cmake --build --preset dev
	$(give_back)

lint:
	clang-format --dry-run --Werror $(LINT_SOURCES)
	shellcheck -S warning $(LINT_SCRIPTS)

# Configures, builds and tests every preset; stops at the first failure.
# Its last line is the whole run's: every preset's tests and the time, or
# the preset that failed.
test: deps lint
	@start=$$(date +%s); total=0; for p in $(PRESETS); do \
	    echo "=== preset $$p"; \
	    { cmake --preset $$p && cmake --build --preset $$p && ctest --preset $$p; } || \
	        { echo "make test: FAILED in the preset $$p"; exit 1; }; \
	    total=$$((total + $$(ctest --preset $$p -N | sed -n 's/^Total Tests: //p'))); \
	done; \
	echo "make test: passed: lint and $$total tests of the presets $(PRESETS), in $$(($$(date +%s) - start)) s"
	$(give_back)

# The module drives the real daemon in a sandboxed router.
demo:
	$(call need_sandbox,The demo,demo)
	@sh scripts/deps.sh demo
	cmake --preset dev
	cmake --build --preset dev --target upnp slhost
	@sh demo/run-demo.sh build/dev; status=$$?; \
	    if [ -n "$${SUDO_UID:-}" ]; then chown -R "$$SUDO_UID:$$SUDO_GID" build; fi; exit $$status

package:
	@sh scripts/deps.sh test
	@set -e; for p in dev mips; do \
	    cmake --preset $$p; cmake --build --preset $$p; \
	    (cd build/$$p && cpack -B ../packages >/dev/null); \
	done
	@rm -rf build/packages/_CPack_Packages
	@ls build/packages/*.deb
	$(give_back)

# Fuzzes the module's entry for FUZZ_SECONDS (default 300) from the seeds;
# new inputs go to build/fuzz/fuzz-corpus.
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz --target fuzz_handler
	mkdir -p build/fuzz/fuzz-corpus
	build/fuzz/fuzz_handler -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -print_final_stats=1 build/fuzz/fuzz-corpus tests/fuzz/corpus
	$(give_back)

# Benchmarks on this machine's build; their goals fail the run.
bench: deps
	cmake --preset dev -DSL_BENCH=ON
	cmake --build --preset dev --target bench_module bench_real
	build/dev/bench_module
	sh scripts/sandbox.sh build/dev/sandbox/bench daemon build/dev/bench_real
	$(give_back)

# The module, the real daemon and its faults through random sequences of
# requests; a failing one is shrunk to a script that tests/soak/replay runs.
SEED ?=
STEPS ?= 200
BACKEND ?= both
soak:
	$(call need_sandbox,The soak,soak)
	@sh scripts/deps.sh soak
	cmake --preset dev
	cmake --build --preset dev --target upnp slhost
	@echo "soak: the fixed scripts of every step and fault first"
	@sh tests/soak/scripts.sh build/dev/slhost build/dev/libupnp.so 'every-step-*.soak' && \
	    sh tests/soak/soak $(if $(SEED),--seed $(SEED)) --steps $(STEPS) --backend $(BACKEND); status=$$?; \
	    if [ -n "$${SUDO_UID:-}" ]; then chown -R "$$SUDO_UID:$$SUDO_GID" build; fi; exit $$status

clean:
	rm -rf build

# The emulated router (tests/router): its own build, image and boot.
router-vm:
	@sh tests/router/run.sh
	$(give_back)

test-router:
	@sh tests/router/run.sh --skip-unfetchable
	$(give_back)
