#!/usr/bin/env bash
# Host sealing and opening throughput against OpenSSL's own AES-256-GCM speed on 64 KiB
# buffers, measured in the same run: openssl, then ours, then openssl again (the
# reference is the mean of the two openssl figures, which evens out load from others).
#   bash bench/crypto.sh            (BUILD=<build folder>, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${BUILD:-build}/bench/crypto_bench"
if [ ! -x "$bin" ]; then
  echo "crypto.sh: $bin not built (needs libbenchmark-dev; run make build)" >&2
  exit 1
fi

openssl_bps() {
  # The last line is "AES-256-GCM <n>k": thousands of bytes per second.
  openssl speed -evp aes-256-gcm -bytes 65536 -seconds "${SECONDS_PER_RUN:-3}" 2>/dev/null |
    awk '/^AES-256-GCM/ { sub(/k$/, "", $2); printf "%.0f\n", $2 * 1000 }'
}

ref1=$(openssl_bps)
json=$("$bin" --benchmark_format=json --benchmark_min_time="${SECONDS_PER_RUN:-3}" 2>/dev/null)
ref2=$(openssl_bps)

REF1=$ref1 REF2=$ref2 node -e '
  const out = JSON.parse(require("fs").readFileSync(0, "utf8"));
  const ref = (Number(process.env.REF1) + Number(process.env.REF2)) / 2;
  const mb = (v) => (v / 1e6).toFixed(0);
  console.log(`openssl speed -evp aes-256-gcm -bytes 65536: ${mb(process.env.REF1)} / ${mb(process.env.REF2)} MB/s, reference ${mb(ref)} MB/s`);
  console.log("| Case | MB/s | ratio to openssl |");
  console.log("|---|---|---|");
  for (const b of out.benchmarks) {
    const bps = b.bytes_per_second;
    console.log(`| ${b.name.replace("/real_time", "")} | ${mb(bps)} | ${(bps / ref).toFixed(2)} |`);
  }
' <<<"$json"
