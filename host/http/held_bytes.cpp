/*
 * Counts the bytes above each holder's free part in one process-wide atomic, which hold raises and
 * release lowers by the holder's own taken_.
 */
#include "host/http/held_bytes.hpp"

#include "platform/system.hpp"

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
    // A failed exchange reloads now, so the limit is tested again on the current total before each
    // new try.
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

void HeldBytes::releaseFreed() { sys::returnFreedMemory(); }

}  // namespace kx::http
