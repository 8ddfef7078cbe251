#!/usr/bin/env bash
# Uploads, downloads, relay and small files through the host over loopback, each against
# its reference in the same run (nginx, a socket copy, -no-bundle), curl as the client.
# Installs Debian's nginx when it is missing (run as our own process, never as a service).
# Needs the built program: `make build`. Takes a few minutes; writes about 3 GiB of
# temporary files and removes them at the end.
#   bash bench/transfer.sh [--size-mib 1024] [--files 10000] [--runs 3] [--write-readme]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/need-build.sh
need_build transfer.sh
. bench/lib/ensure-nginx.sh
ensure_nginx transfer.sh
for tool in curl node; do
  command -v "$tool" >/dev/null || { echo "transfer.sh: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
exec node bench/transfer.mjs "$@"
