#!/usr/bin/env bash
# The dashboard's transfers in headless Chromium over loopback (page -> this PC, this PC ->
# page, page -> page through the relay and over WebRTC), each crypto engine, against a page
# uploading the same unsealed bytes to nginx. Installs Debian's nginx when it is missing
# (run as our own process, never as a service). Needs the built program: `make build`.
#   bash bench/browser-transfer.sh [--size-mib 256] [--write-readme]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD:-build}"
export TAVRIN_BIN="${TAVRIN_BIN:-$PWD/$build/tavrin-lite}"
export KX_WWW_DIST="${KX_WWW_DIST:-$PWD/$build/www/dist}"
if [ ! -x "$TAVRIN_BIN" ] || [ ! -f "$KX_WWW_DIST/app.js" ]; then
  echo "browser-transfer.sh: $build is not built (run make build)" >&2
  exit 1
fi
. bench/lib/ensure-nginx.sh
ensure_nginx browser-transfer.sh
[ -x /usr/bin/chromium ] || { echo "browser-transfer.sh: chromium is missing (scripts/setup installs it)" >&2; exit 1; }
exec node bench/browser-transfer.mjs "$@"
