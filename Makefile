# Two entry points: `make run` and `make test` (see README.md).
JOBS      ?= $(shell nproc)
RELEASE   := build/release
TESTBUILD := build/test
GEN       := -G Ninja

# ccache (when installed) keeps its cache outside the clone; paths are made
# relative so a fresh clone in another folder still hits the cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: run test build-release build-test deps deps-test clean bench screenshots stalls service

deps:
	./scripts/install-deps

deps-test:
	./scripts/install-deps --test

build-release: deps
	cmake -S . -B $(RELEASE) $(GEN) -DCMAKE_BUILD_TYPE=Release -DQVNT_TESTS=OFF -DQVNT_BENCH=OFF
	cmake --build $(RELEASE) -j $(JOBS)

run: build-release
	./$(RELEASE)/bin/qvnt

# Line tables only (-g1): sanitizer reports keep file and line, while the full debug information of
# the core, linked statically into each of the many test programs, would take gigabytes of disk.
build-test: deps-test
	cmake -S . -B $(TESTBUILD) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DQVNT_SANITIZE=ON
	cmake --build $(TESTBUILD) -j $(JOBS)

test: build-test
	cd $(TESTBUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900
	./scripts/run-fuzz

# The unsubscribe and tracking service on 127.0.0.1, in a throwaway folder,
# until Ctrl+C (docs/service.md).
service: deps
	cmake -S . -B $(RELEASE) $(GEN) -DCMAKE_BUILD_TYPE=Release -DQVNT_TESTS=OFF -DQVNT_BENCH=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target qvnt_service
	./scripts/try-service $(RELEASE)/bin/qvnt_service

# A developer tool, not a test: PNGs of every window into build/screenshots/.
screenshots: build-release deps-test
	./scripts/screenshots $(RELEASE)/bin build/screenshots

# A developer tool, not a test: event-loop stalls of the window over a big list.
stalls: build-release deps-test
	./scripts/stalls $(RELEASE)/bin

bench: deps-test
	cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DQVNT_TESTS=ON
	cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build
