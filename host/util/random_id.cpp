#include "random_id.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace kx {

namespace {

void fillRandom(unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "cryptographic random source unavailable: %s\n",
                   std::error_code(errno, std::generic_category()).message().c_str());
      std::abort();
    }
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace

std::string rid(int n) {
  if (n < 2) return {};
  const std::size_t bytes = static_cast<std::size_t>(n / 2);
  std::vector<unsigned char> raw(bytes);
  fillRandom(raw.data(), raw.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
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
