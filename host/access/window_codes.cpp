/*
 * Codes wait in a queue in the order they were minted. Minting and redeeming both clear expired
 * codes first, so a code is already refused at the exact millisecond its life ends.
 */
#include "host/access/window_codes.hpp"

#include "host/access/same_secret.hpp"
#include "host/util/random_id.hpp"

namespace kx {

WindowCodes::WindowCodes() : WindowCodes([] { return nowMs(); }) {}

WindowCodes::WindowCodes(Clock clock) : clock_(std::move(clock)) {}

void WindowCodes::dropExpired(std::int64_t now) {
  std::erase_if(live_, [now](const Live& l) { return l.expiresMs <= now; });
}

std::string WindowCodes::mint() {
  const std::int64_t now = clock_();
  dropExpired(now);
  // Expired codes are gone by now, so a live one is pushed out only when eight are live.
  if (live_.size() >= kMaxLive) live_.pop_front();
  live_.push_back(Live{rid(32), now + kLifeMs});
  return live_.back().code;
}

bool WindowCodes::redeem(const std::string& code) {
  dropExpired(clock_());
  auto found = live_.end();
  for (auto it = live_.begin(); it != live_.end(); ++it)
    if (sameSecret(code, it->code)) found = it;
  if (found == live_.end()) return false;
  live_.erase(found);
  return true;
}

}  // namespace kx
