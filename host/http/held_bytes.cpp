#include "host/http/held_bytes.hpp"

#include <malloc.h>

#include <chrono>

namespace kx::http {

namespace {

std::atomic<std::size_t> shared{0};

}  // namespace

bool HeldBytes::hold(std::size_t total) {
  const std::size_t want = total > kFreeBytes ? total - kFreeBytes : 0;
  if (want <= taken_) return true;
  const std::size_t more = want - taken_;
  std::size_t now = shared.load(std::memory_order_relaxed);
  do {
    if (now + more > kSharedLimit) return false;
  } while (!shared.compare_exchange_weak(now, now + more, std::memory_order_relaxed));
  taken_ = want;
  return true;
}

void HeldBytes::release() {
  if (taken_ == 0) return;
  shared.fetch_sub(taken_, std::memory_order_relaxed);
  taken_ = 0;
}

std::size_t HeldBytes::inUse() { return shared.load(std::memory_order_relaxed); }

void HeldBytes::releaseFreed() {
  using clock = std::chrono::steady_clock;
  static std::atomic<clock::rep> last{0};
  const clock::rep now = clock::now().time_since_epoch().count();
  clock::rep before = last.load(std::memory_order_relaxed);
  if (now - before < std::chrono::duration_cast<clock::duration>(std::chrono::milliseconds(100)).count()) return;
  if (!last.compare_exchange_strong(before, now, std::memory_order_relaxed)) return;
  ::malloc_trim(0);
}

}  // namespace kx::http
