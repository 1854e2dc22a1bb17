# Front door. Each target sets up a fresh Debian 12 machine first.
PRESET ?= default
BUILD_DIR := build/host
LOCK := tools/build-lock

.PHONY: all deps configure build package test check-sanitizers run bench fuzz sim clean

all: build

deps:
	@tools/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake --preset $(PRESET); fi

build: configure
	$(LOCK) cmake --build --preset $(PRESET)

# The Debian package: $(BUILD_DIR)/vantler_<version>_<arch>.deb.
package: configure
	$(LOCK) cmake --build --preset $(PRESET) --target vantler_deb

# Every test, then the tests that need no simulated instrument again with
# AddressSanitizer and UndefinedBehaviorSanitizer (build/asan).
test: build
	$(LOCK) ctest --preset $(PRESET)
	@tools/check-sanitizers.sh asan

# The host code and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (build/asan) and with ThreadSanitizer (build/tsan); runs the tests that need
# no simulated instrument.
check-sanitizers: configure
	@tools/check-sanitizers.sh asan tsan

bench: build
	$(LOCK) tools/run-benchmarks.sh

# Each fuzzer for FUZZ_SECONDS (default 600); the test suite runs them briefly.
FUZZ_SECONDS ?= 600
fuzz: build
	$(LOCK) tools/run-fuzzers.sh $(FUZZ_SECONDS)

run: build
	@tools/run.sh

# Builds the simulated instrument and boots it (or finds it running); prints
# its SSH coordinates. Stop it with: sim/instrument stop
sim: configure
	$(LOCK) cmake --build --preset $(PRESET) --target sim_image
	@sim/instrument start

clean:
	rm -rf build
