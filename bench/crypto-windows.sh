#!/usr/bin/env bash
# Sealing speed of the Windows build (CNG back-end, run under Wine) beside the Linux build
# (OpenSSL) in the same run: Linux, then Windows, then Linux again (the reference is the
# mean of the two Linux figures, which evens out load from others).
#   bash bench/crypto-windows.sh   (BUILD=<Linux build folder>, default build; the Windows
#                                    build goes to <BUILD>/windows, as tests/windows/run.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
secs=${SECONDS_PER_RUN:-3}
linux="$build/bench/seal_speed"
win="$build/windows"
wine=$(command -v wine64 || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || [ -z "$wine" ]; then
  echo "crypto-windows.sh: needs g++-mingw-w64-x86-64-posix and wine64" >&2
  exit 1
fi
ninja -C "$build" -j2 seal_speed >/dev/null
if [ ! -f "$win/CMakeCache.txt" ]; then
  cmake -S . -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DKX_WINE="$wine" >/dev/null
fi
ninja -C "$win" -j2 seal_speed >/dev/null

WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
"$wine" wineboot -i >/dev/null 2>&1 || true  # make the prefix before timing anything

mbps() { sed -n 's/^sealRange 4 MiB: \([0-9]*\) MB\/s.*/\1/p'; }
ref1=$("$linux" "$secs" | mbps)
ours=$("$wine" "$win/seal_speed.exe" "$secs" | tr -d '\r' | mbps)
ref2=$("$linux" "$secs" | mbps)
ref=$(((ref1 + ref2) / 2))
echo "Linux (OpenSSL): $ref1 / $ref2 MB/s, reference $ref MB/s"
echo "Windows (CNG under Wine): $ours MB/s, ratio $(awk "BEGIN { printf \"%.2f\", $ours / $ref }")"
