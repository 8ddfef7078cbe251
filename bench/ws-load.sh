#!/usr/bin/env bash
# WebSocket load on the host: 100, 200 and 500 devices over loopback, each receiving every
# peer list; memory, time to full peer lists and CPU per broadcast, with a plain Node ws
# server as the reference. Needs the built program: `make build`.
#   bash bench/ws-load.sh [--sizes 100,200,500] [--renames 20] [--write-readme]
set -euo pipefail
cd "$(dirname "$0")/.."
export TAVRIN_BIN="${TAVRIN_BIN:-$PWD/${BUILD:-build}/tavrin-lite}"
exec node bench/ws-load.mjs "$@"
