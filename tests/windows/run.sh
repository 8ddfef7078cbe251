#!/usr/bin/env bash
# Cross-builds the Windows build (cmake/Windows.cmake: the crypto module over CNG and the
# Windows platform pieces) in a folder of its own and runs their unit tests and the
# conformance vectors under Wine, in a throw-away Wine prefix, without a display. Exits 77
# (skipped) when the MinGW-w64 cross compiler or Wine is not installed.
#   tests/windows/run.sh <build folder for the Windows build>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?usage: run.sh <build folder>}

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
ninja -C "$out" -j2 crypto_test conformance_test windows_platform_test windows_shell_test windows_tray_test

WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
# The prefix's wineserver outlives the programs by a few seconds: end it with the prefix.
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
ctest --test-dir "$out" -R '^(crypto_test|conformance_test|windows_platform_test|windows_shell_test|windows_tray_test)$' --output-on-failure --no-tests=error
