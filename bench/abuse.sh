#!/usr/bin/env bash
# Abuse of the host by clients on the network (parked offers, large join bodies, stalled
# bodies, many connections): the host's peak memory and whether an ordinary device still
# joins and uploads meanwhile. REF_BIN names a reference program measured in the same run.
# Needs the built program: `make build`.
#   bash bench/abuse.sh [--write-readme]
set -euo pipefail
cd "$(dirname "$0")/.."
export TAVRIN_BIN="${TAVRIN_BIN:-$PWD/${BUILD:-build}/tavrin-lite}"
export KX_WWW_DIST="${KX_WWW_DIST:-$PWD/${BUILD:-build}/www/dist}"
exec node bench/abuse.mjs "$@"
