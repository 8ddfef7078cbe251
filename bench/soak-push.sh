#!/usr/bin/env bash
# Pushes and queued drops from one host to another while either is killed with SIGKILL at
# random moments and restarted; checks that nothing is lost, damaged, duplicated or left
# behind. Not part of the test command (it runs for minutes). Needs the built program:
# `make build`. Runs as root (unshare -n): the sender looks for the receiver on its networks.
#   bash bench/soak-push.sh [--files N] [--senders N] [--kill a|b|both] [--write-readme]
set -euo pipefail
cd "$(dirname "$0")/.."
export TAVRIN_BIN="${TAVRIN_BIN:-$PWD/${BUILD:-build}/tavrin-lite}"
exec unshare -n sh -c 'ip link set lo up && exec node bench/soak-push.mjs "$@"' soak-push.sh "$@"
