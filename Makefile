# The two operator-facing targets: `make demo` and `make test`; `make bench`
# measures a run's cost against its floor (never part of `make test`).
# `make install` (PREFIX, DESTDIR) and `make deb` install and package it.
BUILD ?= build
BENCH_BUILD ?= build-bench
DEB_BUILD ?= build-deb
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure build tool test demo install deb check-package bench clean

all: build

deps:
	@scripts/install-deps.sh base

# Build output goes to $(BUILD)/*.log and is shown only when a step fails.
configure: deps
	@scripts/quietly.sh $(BUILD)/configure.log \
		cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	@echo "building talven and its tests in $(BUILD)/ (log: $(BUILD)/build.log)"
	@scripts/quietly.sh $(BUILD)/build.log cmake --build $(BUILD) -j $(JOBS)

# The binary alone, for the demo and for installing.
tool: configure
	@echo "building talven in $(BUILD)/ (log: $(BUILD)/build.log)"
	@scripts/quietly.sh $(BUILD)/build.log cmake --build $(BUILD) -j $(JOBS) --target talven

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: tool
	@scripts/demo.sh $(BUILD)/talven

# The prefix is given at install time, so one build installs anywhere.
install: tool
	@DESTDIR="$(if $(DESTDIR),$(abspath $(DESTDIR)))" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, built in a scratch copy under $(DEB_BUILD)/.
deb:
	@scripts/install-deps.sh deb
	@JOBS=$(JOBS) scripts/build-deb.sh $(DEB_BUILD)

# What CI checks on top of `make test`: the installed layout and the package.
check-package: deb
	@tests/package/check-install.sh
	@tests/package/check-deb.sh $(DEB_BUILD)

# The Ansible role applied to this machine (changes it: CI only).
.PHONY: check-ansible
check-ansible: deb
	@TALVEN_CHECK_ANSIBLE_APPLY=1 tests/package/check-ansible.sh $(DEB_BUILD)

# Hardening runs, each in its own clang build directory.
.PHONY: fuzz sanitize
CLANGXX ?= clang++-14
SYMBOLIZER ?= /usr/lib/llvm-14/bin/llvm-symbolizer
FUZZ_BUILD ?= build-fuzz
ASAN_BUILD ?= build-asan
FUZZ_SECONDS ?= 60

# Every fuzz target for FUZZ_SECONDS each; fails on any finding.
fuzz:
	@scripts/install-deps.sh fuzz
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(CLANGXX) -DTALVEN_FUZZ=ON \
		-DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@ASAN_SYMBOLIZER_PATH=$(SYMBOLIZER) scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Unit and end-to-end tests against an ASan + UBSan build. Any report aborts
# the process (SIGABRT), so it can never pass for the tool's own exit status.
# Leaks are checked at every normal exit; a fatal stop ends in _exit, which
# skips that check, so what such a run leaves allocated is never reported.
SANITIZE_ENV = ASAN_SYMBOLIZER_PATH=$(SYMBOLIZER) \
	ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
	UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

sanitize:
	@scripts/install-deps.sh sanitize
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_CXX_COMPILER=$(CLANGXX) -DTALVEN_SANITIZE=ON \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS)

# Release build of its own, so the figures are for optimised code.
bench:
	@scripts/install-deps.sh bench
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTALVEN_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target talven talven_micro runstat durable_writer nofsync
	@/usr/bin/python3 bench/bench.py --talven $(BENCH_BUILD)/talven --runstat $(BENCH_BUILD)/runstat \
		--writer $(BENCH_BUILD)/durable_writer --nofsync $(BENCH_BUILD)/nofsync.so \
		--micro $(BENCH_BUILD)/talven_micro --results bench/RESULTS.md $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(ASAN_BUILD) $(DEB_BUILD)

