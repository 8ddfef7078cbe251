#!/usr/bin/env bash
# A host pushing 1 GiB to another host over loopback against an upload of 1 GiB to a host
# by curl (four streams), in the same run. Needs the built program: `make build`.
# Installs Debian's nginx when it is missing (the upload row's own reference). Runs as root
# (unshare -n).
#   bash bench/push.sh [--size-mib 1024] [--runs 3]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/need-build.sh
need_build push.sh
. bench/lib/ensure-nginx.sh
ensure_nginx push.sh
command -v curl >/dev/null || { echo "push.sh: curl is missing (scripts/setup installs it)" >&2; exit 1; }
# The sender watches the receiver and would look for it on this PC's networks if it stopped
# answering: both run in a network namespace of their own with loopback alone.
exec unshare -n sh -c 'ip link set lo up && exec node bench/push.mjs "$@"' push.sh "$@"
