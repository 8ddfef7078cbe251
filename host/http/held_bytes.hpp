// How much memory request bodies and WebSocket messages may hold at once, over every
// connection together.
//
// One body or message is limited by its endpoint (4 MiB at most), but a client that opens
// many connections and sends each a large body slowly would otherwise make the host hold
// all of them at the same time. Each body or message read whole into memory takes its
// bytes from one shared allowance as they arrive and gives them back when it is done; the
// first kFreeBytes of each never count, so ordinary small requests are never refused.
#pragma once

#include <atomic>
#include <cstddef>

namespace kx::http {

class HeldBytes {
 public:
  // Bytes of each body or message that never count against the shared allowance.
  static constexpr std::size_t kFreeBytes = std::size_t{16} * 1024;
  // The shared allowance for everything above kFreeBytes, over all connections.
  static constexpr std::size_t kSharedLimit = std::size_t{16} * 1024 * 1024;

  HeldBytes() = default;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() { release(); }

  // The body or message now holds `total` bytes. False when that does not fit in the
  // shared allowance (nothing changes then): the caller gives up on this body.
  bool hold(std::size_t total);
  // Gives back everything this holder took. Safe to call more than once.
  void release();

  // Bytes currently taken from the shared allowance by every holder (for tests).
  static std::size_t inUse();

  // Bodies and messages from this size on are large: once one has been handled, call
  // releaseFreed.
  static constexpr std::size_t kLarge = std::size_t{1024} * 1024;
  // Returns the memory freed since to the system (sys::returnFreedMemory). Every large body
  // or message asks for it: one skipped would leave that body's memory held until the next
  // large one, and a trim costs far less than receiving a MiB.
  static void releaseFreed();

 private:
  std::size_t taken_ = 0;
};

}  // namespace kx::http
