#!/usr/bin/env bash
# Uploads from concurrent clients while the host is killed with SIGKILL at random moments
# and restarted; checks that nothing is lost, damaged, duplicated or left behind. Not part
# of the test command (it runs for minutes). Needs the built program: `make build`.
#   bash bench/soak-kill.sh [--uploads N] [--clients N] [--write-readme]
set -euo pipefail
cd "$(dirname "$0")/.."
export TAVRIN_BIN="${TAVRIN_BIN:-$PWD/${BUILD:-build}/tavrin-lite}"
export KX_WWW_DIST="${KX_WWW_DIST:-$PWD/${BUILD:-build}/www/dist}"
exec node bench/soak-kill.mjs "$@"
