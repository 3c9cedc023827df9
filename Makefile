# The two commands a newcomer needs: `make run` and `make test`. Both install what they need on
# a fresh Debian 12 machine, configure, build, and then run.
SHELL := /bin/bash

BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
WIN_DIR ?= build-win
JOBS ?= $(shell nproc)
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

PACKAGES := cmake make g++ pkg-config libgtest-dev qt6-base-dev lrzsz socat nlohmann-json3-dev libcli11-dev \
            clang-14 libclang-rt-14-dev qemu-system-arm u-boot-qemu \
            g++-mingw-w64-x86-64 wine wine64 xvfb

.PHONY: all deps build build-asan build-fuzz test fuzz run clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    echo "Installing Debian packages:$$missing"; \
	    $(SUDO) apt-get update -qq && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j$(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DUPGRADE_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j$(JOBS)

# The fuzz targets need clang and libFuzzer; they get a build of their own.
build-fuzz: deps
	CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DUPGRADE_FUZZ=ON -DUPGRADE_BUILD_TESTS=OFF -DUPGRADE_BUILD_UI=OFF -DUPGRADE_FUZZ_SECONDS=20
	cmake --build $(FUZZ_DIR) -j$(JOBS) --target fuzz_targets

# The suite runs once under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz
# target briefly, then on the regular build, whose summary closes the output. The Windows
# programs are cross-built first: both suites run them under Wine.
test: build build-asan build-fuzz windows
	cd $(ASAN_DIR) && ctest --output-on-failure -j$(JOBS)
	cd $(FUZZ_DIR) && ctest --output-on-failure -j$(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

# Longer fuzzing runs, ten minutes a target by default.
fuzz: deps
	CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -DUPGRADE_FUZZ=ON -DUPGRADE_BUILD_TESTS=OFF \
	    -DUPGRADE_BUILD_UI=OFF -DUPGRADE_FUZZ_SECONDS=$${FUZZ_SECONDS:-600}
	cmake --build $(FUZZ_DIR) -j$(JOBS) --target fuzz_targets
	cd $(FUZZ_DIR) && ctest --output-on-failure

run: build
	@scripts/run-demo.sh $(BUILD_DIR)

# The station window against eight simulated devices, some of which fail.
.PHONY: station-demo
station-demo: build
	@scripts/station-demo.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) $(WIN_DIR)

# The native Windows programs, cross-built with mingw-w64 and linked statically: nothing to
# install beside them. The Wine tests of `make test` run what this builds.
.PHONY: windows
windows: deps
	cmake -S . -B $(WIN_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
	    -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WIN_DIR) -j$(JOBS)

# Benchmarks, not tests: `make test` never runs them and no figure fails the build. The table
# goes to standard output and to BENCHMARKS.md. GNU time measures the peak memory of figure 3.
BENCH_PACKAGES := python3 time lrzsz socat
.PHONY: bench
bench: build
	@$(MAKE) --no-print-directory deps PACKAGES="$(BENCH_PACKAGES)"
	python3 bench/run-benchmarks.py --build-dir $(BUILD_DIR)
	python3 bench/station_figures.py --build-dir $(BUILD_DIR)

# A long soak: upgrade-cli against device-sim, SOAK_RUNS upgrades back to back with faults drawn
# from a seed (printed; SOAK_SEED=n replays it), the slow faults included; then as many upgrades
# in one process with one image. make test runs a short soak of each.
SOAK_RUNS ?= 300
.PHONY: soak
soak: build
	$(BUILD_DIR)/tests/hardening/soak-upgrades --full --runs $(SOAK_RUNS) \
	    $(if $(SOAK_SEED),--seed $(SOAK_SEED)) --upgrade-cli $(BUILD_DIR)/cli/upgrade-cli \
	    --device-sim $(BUILD_DIR)/tools/device-sim
	UPGRADE_SOAK_IN_PROCESS_RUNS=$(SOAK_RUNS) $(if $(SOAK_SEED),UPGRADE_SOAK_SEED=$(SOAK_SEED)) \
	    $(BUILD_DIR)/tests/hardening/hardening_tests --gtest_filter='InProcessSoak.*'
