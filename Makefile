# The two commands a newcomer needs: `make run` and `make test`. Both install what they need on
# a fresh Debian 12 machine, configure, build, and then run. Each build is a preset of
# CMakePresets.json, which also names its folder; CMAKE_CXX_COMPILER_LAUNCHER=ccache in the
# environment puts ccache in front of the compiler.
SHELL := /bin/bash

BUILD_DIR := build
RELEASE_DIR := build-release
ASAN_DIR := build-asan
FUZZ_DIR := build-fuzz
WIN_DIR := build-win
JOBS ?= $(shell nproc)
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

# The Windows build also fetches RE2's source with npm, which comes with the machine's Node.js
# (Debian's npm package would replace that Node.js, so it is not listed here).
PACKAGES := cmake make g++ pkg-config libgtest-dev qt6-base-dev lrzsz socat nlohmann-json3-dev libcli11-dev libtomlplusplus-dev \
            clang-14 libclang-rt-14-dev qemu-system-arm u-boot-qemu \
            g++-mingw-w64-x86-64 wine wine64 fonts-wine xvfb xdotool help2man dpkg-dev lintian \
            clang-format libsqlite3-dev libpq-dev postgresql sqlite3 libre2-dev

.PHONY: all deps build build-release build-asan build-fuzz test fuzz run clean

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
	cmake --preset default
	cmake --build --preset default -j$(JOBS)

# A Release build of one's own (-O3, no debug information); make test does not build it: the
# package comes from the everyday build, which is optimised too, so that the optimiser's warnings
# still stop the build.
build-release: deps
	cmake --preset release
	cmake --build --preset release -j$(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j$(JOBS)

# The fuzz targets need clang and libFuzzer; they get a build of their own.
build-fuzz: deps
	cmake --preset fuzz -DUPGRADE_FUZZ_SECONDS=20
	cmake --build --preset fuzz -j$(JOBS)

# The sources' formatting is checked first. The suite runs once under AddressSanitizer and
# UndefinedBehaviorSanitizer, without the Wine tests (the sanitizers cannot instrument the .exe
# files they run) and without the long line and soak runs (they run once, in the regular build),
# then each fuzz target briefly, then the suite on the regular build with the Debian package
# built from it unpacked and run, whose summary closes the output. The Windows programs are cross-built first for
# the Wine tests. A skipped test fails the run: everything the tests need is installed by deps,
# so a skip is a missing install step.
test: build build-asan build-fuzz windows package
	scripts/check-format.sh
	scripts/ctest-no-skips.sh $(ASAN_DIR) --output-on-failure -j$(JOBS) \
	    --label-exclude '^(wine|line|soak)$$' --exclude-regex '^packaging\.'
	scripts/ctest-no-skips.sh $(FUZZ_DIR) --output-on-failure -j$(JOBS)
	scripts/ctest-no-skips.sh $(BUILD_DIR) --output-on-failure -j$(JOBS)

# Longer fuzzing runs, ten minutes a target by default.
fuzz: deps
	cmake --preset fuzz -DUPGRADE_FUZZ_SECONDS=$${FUZZ_SECONDS:-600}
	cmake --build --preset fuzz -j$(JOBS)
	cd $(FUZZ_DIR) && ctest --output-on-failure

run: build
	@scripts/run-demo.sh $(BUILD_DIR)

# The Debian package of what `cmake --install` installs from the everyday build, stripped, its
# dependencies found by dpkg-shlibdeps; lintian checks it. The packaging test of `make test`
# installs it nowhere: it unpacks it and runs the programs from it.
.PHONY: package
package: build
	cd $(BUILD_DIR) && cpack -G DEB
	lintian --fail-on error $(BUILD_DIR)/upgrade-utility_*.deb

# The station window against eight simulated devices, some of which fail. PROFILE=uboot runs the
# built-in U-Boot profile against U-Boot-like consoles: the steps and the verified units show.
# A profile file of one's own goes with CONSOLE=uboot or menu, the consoles device-sim plays.
.PHONY: station-demo
station-demo: build
	@scripts/station-demo.sh $(BUILD_DIR) "$(or $(PROFILE),strict)" "$(CONSOLE)"

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_DIR) $(ASAN_DIR) $(FUZZ_DIR) $(WIN_DIR)

# The native Windows programs, cross-built with mingw-w64 and linked statically: nothing to
# install beside them. The Wine tests of `make test` run what this builds.
.PHONY: windows
windows: deps
	cmake --preset mingw
	cmake --build --preset mingw -j$(JOBS)

# A zip of the two Windows programs with a short text on how to use them and the licence.
.PHONY: windows-package
windows-package: windows
	cd $(WIN_DIR) && cpack -G ZIP
	@ls $(WIN_DIR)/upgrade-utility-*-windows-x64.zip

# Benchmarks, not tests: `make test` never runs them and no figure fails the build. The table
# goes to standard output and to BENCHMARKS.md. GNU time measures the peak memory of figure 3.
BENCH_PACKAGES := python3 time lrzsz socat postgresql
.PHONY: bench
bench: build
	@$(MAKE) --no-print-directory deps PACKAGES="$(BENCH_PACKAGES)"
	python3 bench/run-benchmarks.py --build-dir $(BUILD_DIR)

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
