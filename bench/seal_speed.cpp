// Sealing speed of the crypto module without a benchmark library, so that the same source
// runs in the Linux build (OpenSSL) and the Windows build (CNG, under Wine): sealRange on
// 4 MiB ranges (64 records per call, as uploads and downloads use it) for the given number
// of seconds, printed as MB/s of plain data.
//   seal_speed [seconds, default 3]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "crypto/records.hpp"

int main(int argc, char** argv) {
  using namespace kx;
  using namespace kx::crypto;
  using Clock = std::chrono::steady_clock;

  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  constexpr std::int64_t kSize = 4 << 20;
  constexpr Key kKey = {9, 8, 7, 6,  5,  4,  3,  2,  1,  0,  1,  2,  3,  4,  5,  6,
                        7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  Bytes plain(kSize);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 3);
  Gcm g = gcmOf(kKey);
  Bytes out;
  out.reserve(static_cast<std::size_t>(sealedSize(kSize)));

  // One untimed round warms the caches and the library's own set-up.
  sealRange(g, 0, kSize, 0, plain, out);
  std::int64_t rounds = 0;
  const auto start = Clock::now();
  std::chrono::duration<double> spent{};
  while (spent.count() < seconds) {
    out.clear();
    sealRange(g, 0, kSize, 0, plain, out);
    ++rounds;
    spent = Clock::now() - start;
  }
  std::printf("sealRange 4 MiB: %.0f MB/s (%lld rounds in %.2f s)\n",
              static_cast<double>(rounds * kSize) / spent.count() / 1e6, static_cast<long long>(rounds), spent.count());
  return out.size() == static_cast<std::size_t>(sealedSize(kSize)) ? 0 : 1;
}
