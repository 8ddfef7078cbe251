#!/usr/bin/env bash
# The dashboard's transfers in headless Chromium, with the page at a LAN address and at
# loopback, each against its plain reference (nginx, or an unsealed data channel) in the
# same run. Runs itself in a network namespace of its own (needs root, as `unshare -n`
# does) whose loopback also carries two private addresses, so that a page there is not a
# secure context, as on a phone. Installs Debian's nginx when it is missing (run as our own
# process, never as a service). Needs the built program: `make build`.
#   bash bench/browser-transfer.sh [--size-mib 256] [--runs 3] [--only up,down,relay,rtc]
#        [--origins lan,loopback] [--memory-mib 1024] [--before-dist <built www/dist>]
#        [--query streamworkers=1]
#        [--write-readme]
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
if [ -z "${KX_BENCH_NETNS:-}" ]; then
  export KX_BENCH_NETNS=1
  # A veth pair carries the private addresses: Chromium gathers no WebRTC candidates on a
  # loopback interface.
  exec unshare -n sh -c 'ip link set lo up &&
    ip link add kxb0 type veth peer name kxb1 && ip link set kxb0 up && ip link set kxb1 up &&
    ip addr add 10.213.0.1/32 dev kxb0 && ip addr add 10.213.0.2/32 dev kxb0 &&
    ip route add default dev kxb0 src 10.213.0.1 &&
    ip addr add 127.0.0.2/8 dev lo 2>/dev/null; exec "$0" "$@"' bash bench/browser-transfer.sh "$@"
fi
exec node bench/browser-transfer.mjs "$@"
