# The two commands of the README. Both install what is missing first (scripts/setup).
BUILD_DIR ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
JOBS ?= $(shell nproc)
RUN_FLAGS ?=

.PHONY: all setup configure build app run test bench fuzz clean

all: build

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

# Everything: the app, every test suite and the benchmarks.
build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the app's programs: running it should not wait for the tests to compile.
app: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target app

run: app
	@bash scripts/run $(RUN_FLAGS) $(BUILD_DIR)/src/tavro-lite

test: build
	@bash scripts/test $(BUILD_DIR)

bench: build
	@bash bench/run $(BUILD_DIR)

# Every parser of outside input under libFuzzer for FUZZ_SECONDS each (clang, its own build folder).
FUZZ_SECONDS ?= 60
fuzz: setup
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_BUILD_DIR=$(CURDIR)/build-fuzz bash fuzz/run

clean:
	rm -rf $(BUILD_DIR) build-fuzz
