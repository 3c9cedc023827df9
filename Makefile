# The two commands a newcomer needs: `make run` and `make test`. Both install what they need on
# a fresh Debian 12 machine, configure, build, and then run.
SHELL := /bin/bash

BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

PACKAGES := cmake make g++ pkg-config libgtest-dev qt6-base-dev lrzsz socat \
            clang-14 libclang-rt-14-dev qemu-system-arm u-boot-qemu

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
# target briefly, then on the regular build, whose summary closes the output.
test: build build-asan build-fuzz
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

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
