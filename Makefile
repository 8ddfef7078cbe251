# Front door. Every target installs what it needs first (scripts/setup is idempotent).
BUILD ?= build
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Two cores, and Beast translation units take over a gigabyte each: keep it to two jobs.
JOBS ?= 2
ARGS ?=
# ccache entries are shared by every copy of this tree (a CI clone, a second work tree):
# paths under it are hashed relative to it.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= true

.PHONY: setup configure build run test bench clean release install deb windows

setup:
	scripts/setup

configure: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/tavrin-lite $(ARGS)

# The plain suite and the sanitizer runs (scripts/test, which also runs any part alone).
test: build
	BUILD=$(BUILD) JOBS=$(JOBS) scripts/test

bench: build
	bench/run

# The program as shipped: optimised (-O2), without debug info, in a build folder of its own.
RELEASE_BUILD ?= build-release
RELEASE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
# Where `make install` puts it (DESTDIR is honoured too); ~/.local needs no root.
PREFIX ?= /usr/local

release: setup
	cmake -S . -B $(RELEASE_BUILD) $(RELEASE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target tavrin-lite

# The program (stripped), its desktop entry and icon, and the systemd user unit.
install: release
	cmake --install $(RELEASE_BUILD) --prefix $(PREFIX) --strip

# A Debian package of the release build, written to $(RELEASE_BUILD).
deb: release
	cd $(RELEASE_BUILD) && cpack -G DEB
	@ls -1 $(RELEASE_BUILD)/*.deb

# tavrin-lite.exe for Windows, cross-built with MinGW-w64 (scripts/setup installs it):
# optimised and stripped, one file that needs nothing beside it.
WINDOWS_BUILD ?= build-windows
WINDOWS_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s

windows: setup
	cmake -S . -B $(WINDOWS_BUILD) $(WINDOWS_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target tavrin-lite
	@ls -l $(WINDOWS_BUILD)/tavrin-lite.exe

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-tidy $(WINDOWS_BUILD)
