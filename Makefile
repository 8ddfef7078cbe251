# Front door. Every target installs what it needs first (scripts/setup is idempotent).
BUILD ?= build
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Two cores, and Beast translation units take over a gigabyte each: keep it to two jobs.
JOBS ?= 2
ARGS ?=

.PHONY: setup configure build run test bench clean

setup:
	scripts/setup

configure: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/tavrin-lite $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	bench/run

clean:
	rm -rf $(BUILD)
