#!/usr/bin/env bash
# Browser AES-GCM throughput in headless Chromium (WebCrypto, the WebAssembly engine,
# noble), single thread, plus the worker pool. Needs a built dashboard: `make build`.
#   bash bench/browser-crypto.sh [--seconds S] [--write-readme]
set -euo pipefail
cd "$(dirname "$0")/.."
export KX_WWW_DIST="${KX_WWW_DIST:-$PWD/${BUILD:-build}/www/dist}"
exec node bench/browser-crypto.mjs "$@"
