/*
 * Makes hexadecimal ids from cryptographic random bytes and reads the wall clock. rid either
 * returns an id from that source or the process ends in fillRandom, so callers have no failure to
 * handle.
 */
#include "random_id.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <vector>

#include "crypto/random.hpp"

namespace kx {

namespace {

// Ids select devices, offers and items in the API: a guessable one is worse than none.
void fillRandom(unsigned char* out, std::size_t size) {
  try {
    crypto::randomBytes(std::span<std::uint8_t>(out, size));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cryptographic random source unavailable: %s\n", e.what());
    std::abort();
  }
}

}  // namespace

std::string rid(int n) {
  // Also keeps a negative n from turning into a huge size in the cast below.
  if (n < 2) return {};
  const std::size_t bytes = static_cast<std::size_t>(n / 2);
  std::vector<unsigned char> raw(bytes);
  fillRandom(raw.data(), raw.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    // High nibble first: the byte 0xa7 becomes "a7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kx
