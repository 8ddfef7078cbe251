#!/usr/bin/env bash
# The host under load: four large uploads with 500 WebSocket devices, a relay stream and a
# device that never reads (bench/load.mjs says what is measured). Needs the built program:
# `make build`. Takes a few minutes; writes about 5 GiB of temporary files and removes them.
#   bash bench/load.sh [--devices 500] [--size-mib 1024] [--write-readme]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/need-build.sh
need_build load.sh
for tool in curl node; do
  command -v "$tool" >/dev/null || { echo "load.sh: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
exec node bench/load.mjs "$@"
