#!/usr/bin/env bash
# Cross-builds the Windows build (cmake/Windows.cmake: tavrin-lite.exe, with the crypto
# module over CNG and the Windows platform pieces) in a folder of its own and runs its unit
# tests, the conformance vectors and the program itself under Wine, in a throw-away Wine
# prefix, without a display. Exits 77 (skipped) when the MinGW-w64 cross compiler or Wine
# is not installed.
#   tests/windows/run.sh <build folder for the Windows build>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?usage: run.sh <build folder>}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "skipped: the MinGW-w64 cross compiler is not installed (apt-get install g++-mingw-w64-x86-64-posix)"
  exit 77
fi
wine=$(command -v wine64 || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
if [ -z "$wine" ]; then
  echo "skipped: Wine is not installed (apt-get install wine64)"
  exit 77
fi

if [ ! -f "$out/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DKX_WINE="$wine" >/dev/null
fi
# Every unit test registered in that build runs under Wine (cmake/Windows.cmake says which).
ninja -C "$out" -j2 tavrin-lite kx_unit_tests

WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
# The prefix's wineserver outlives the programs by a few seconds: end it with the prefix.
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
ctest --test-dir "$out" --output-on-failure --no-tests=error
# The program itself, driven over loopback by the Node clients of the integration tests.
KX_WINDOWS_EXE="$out/tavrin-lite.exe" WINE="$wine" KX_WWW_DIST="$out/www/dist" node --test --test-reporter=spec "$root/tests/windows/exe.test.mjs"
