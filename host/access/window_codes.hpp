// One-time codes that open the host's own window. The window's address is handed to a
// browser on its command line, which every local user can read from the process list, so
// it carries one of these codes instead of the host key: the page exchanges it, once,
// from this machine and within a minute, for the host window's session (see join.cpp).
//
// At most `maxLive` codes wait at a time (the oldest goes first). Not thread-safe: the
// host calls it under its mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace kx {

class WindowCodes {
 public:
  static constexpr std::int64_t kLifeMs = 60'000;
  static constexpr std::size_t kMaxLive = 8;
  using Clock = std::function<std::int64_t()>;  // milliseconds

  WindowCodes();
  explicit WindowCodes(Clock clock);

  // A new code: 32 hexadecimal characters from the random source.
  std::string mint();
  // Whether `code` is a live code; a live code is used up by this call. Every live code is
  // compared in full, in time that does not depend on where a wrong code differs.
  bool redeem(const std::string& code);

 private:
  struct Live {
    std::string code;
    std::int64_t expiresMs;
  };
  void dropExpired(std::int64_t now);

  Clock clock_;
  std::deque<Live> live_;
};

}  // namespace kx
