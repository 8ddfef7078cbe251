// Host sealing and opening throughput on 64 KiB records (plain bytes per second).
//
// Each case is run on one record per call and on a 4 MiB range (64 records per call),
// which is how uploads and downloads use them. The reference is `openssl speed -evp
// aes-256-gcm -bytes 65536` on the same machine in the same run (bench/crypto.sh).
#include <benchmark/benchmark.h>

#include "crypto/records.hpp"

namespace {

using namespace kx;
using namespace kx::crypto;

constexpr Key kKey = {9, 8, 7, 6,  5,  4,  3,  2,  1,  0,  1,  2,  3,  4,  5,  6,
                      7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};

Bytes plainOf(std::int64_t size) {
  Bytes b(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

void BM_SealRange(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  Bytes plain = plainOf(size);
  Gcm g = gcmOf(kKey);
  Bytes out;
  out.reserve(static_cast<std::size_t>(sealedSize(size)));
  for (auto _ : state) {
    out.clear();
    sealRange(g, 0, size, 0, plain, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_SealRange)->Arg(65536)->Arg(4 << 20)->UseRealTime();

void BM_Decoder(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  Bytes plain = plainOf(size);
  Gcm g = gcmOf(kKey);
  Bytes sealed;
  sealRange(g, 0, size, 0, plain, sealed);
  std::int64_t opened = 0;
  for (auto _ : state) {
    Decoder d(kKey, 0, size, 0, [&](std::int64_t, ByteView b) -> Status {
      opened += static_cast<std::int64_t>(b.size());
      return {};
    });
    d.Push(sealed);
    if (!d.done()) state.SkipWithError("decoder did not finish");
  }
  benchmark::DoNotOptimize(opened);
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_Decoder)->Arg(65536)->Arg(4 << 20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
