# The two operator-facing targets: `make demo` and `make test`; `make bench`
# measures a run's cost against its floor (never part of `make test`).
BUILD ?= build
BENCH_BUILD ?= build-bench
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test demo bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)/talven

# Release build of its own, so the figures are for optimised code.
bench:
	@scripts/install-deps.sh bench
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTALVEN_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target talven talven_micro runstat nofsync
	@/usr/bin/python3 bench/bench.py --talven $(BENCH_BUILD)/talven --runstat $(BENCH_BUILD)/runstat \
		--nofsync $(BENCH_BUILD)/nofsync.so --micro $(BENCH_BUILD)/talven_micro --results bench/RESULTS.md

clean:
	rm -rf $(BUILD) $(BENCH_BUILD)
