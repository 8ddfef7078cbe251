// Slows down guessing of the join PIN. A four-digit PIN has only 10,000 values, so each
// remote address gets a few free wrong tries, then has to wait before its next PIN is
// checked, twice as long after every further wrong one: trying the whole space from one
// address takes over a year. A right PIN clears the address's count; other addresses are
// never held up by it.
//
// The table of addresses is bounded: past `maxAddresses` the address whose last wrong PIN
// is oldest is forgotten. Not thread-safe: the host calls it under its mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace kx {

class PinGuard {
 public:
  struct Rules {
    int freeTries = 5;                        // wrong PINs before the first wait
    std::int64_t firstWaitMs = 30'000;        // the wait after the last free try
    std::int64_t longestWaitMs = 3'600'000;   // the wait doubles up to this
    std::int64_t forgetAfterMs = 86'400'000;  // an address quiet this long starts afresh
    std::size_t maxAddresses = 4096;
  };
  using Clock = std::function<std::int64_t()>;  // milliseconds

  PinGuard();
  PinGuard(Rules rules, Clock clock);

  // Whole seconds (rounded up) before a PIN from `address` is checked again; 0 when it
  // may be checked now.
  std::int64_t waitSeconds(const std::string& address);
  // Counts a wrong PIN from `address`; returns the wait that now applies to it (0 while
  // its tries are free).
  std::int64_t wrongPin(const std::string& address);
  // A right PIN from `address`: its count starts again.
  void rightPin(const std::string& address);

  // How many addresses are remembered (for tests).
  std::size_t tracked() const { return byAddress_.size(); }

 private:
  struct Entry {
    int wrong = 0;
    std::int64_t lastWrongMs = 0;
    std::int64_t blockedUntilMs = 0;
  };
  std::int64_t secondsLeft(const Entry& e, std::int64_t now) const;
  void makeRoom(std::int64_t now);

  Rules rules_;
  Clock clock_;
  std::unordered_map<std::string, Entry> byAddress_;
};

}  // namespace kx
