#include "host/access/pin_guard.hpp"

#include <algorithm>

#include "host/util/random_id.hpp"

namespace kx {

PinGuard::PinGuard() : PinGuard(Rules{}, [] { return nowMs(); }) {}

PinGuard::PinGuard(Rules rules, Clock clock) : rules_(rules), clock_(std::move(clock)) {}

std::int64_t PinGuard::secondsLeft(const Entry& e, std::int64_t now) const {
  if (e.blockedUntilMs <= now) return 0;
  return (e.blockedUntilMs - now + 999) / 1000;
}

std::int64_t PinGuard::waitSeconds(const std::string& address) {
  auto it = byAddress_.find(address);
  return it == byAddress_.end() ? 0 : secondsLeft(it->second, clock_());
}

std::int64_t PinGuard::wrongPin(const std::string& address) {
  const std::int64_t now = clock_();
  auto it = byAddress_.find(address);
  if (it == byAddress_.end()) {
    makeRoom(now);
    it = byAddress_.emplace(address, Entry{}).first;
  }
  Entry& e = it->second;
  // A long quiet spell forgives the old mistakes (a person who mistyped last week).
  if (e.wrong > 0 && now - e.lastWrongMs >= rules_.forgetAfterMs && e.blockedUntilMs <= now) e = Entry{};
  ++e.wrong;
  e.lastWrongMs = now;
  if (e.wrong >= rules_.freeTries) {
    // Doubling from the first wait, stopped at the longest before it can overflow.
    std::int64_t wait = rules_.firstWaitMs;
    for (int extra = e.wrong - rules_.freeTries; extra > 0 && wait < rules_.longestWaitMs; --extra) wait *= 2;
    e.blockedUntilMs = now + std::min(wait, rules_.longestWaitMs);
  }
  return secondsLeft(e, now);
}

void PinGuard::rightPin(const std::string& address) { byAddress_.erase(address); }

void PinGuard::makeRoom(std::int64_t now) {
  if (byAddress_.size() < rules_.maxAddresses) return;
  // First the addresses that have nothing left to hold against them, then the one whose
  // last wrong PIN is oldest.
  std::erase_if(byAddress_, [&](const auto& item) {
    const Entry& e = item.second;
    return e.blockedUntilMs <= now && now - e.lastWrongMs >= rules_.forgetAfterMs;
  });
  if (byAddress_.size() < rules_.maxAddresses) return;
  auto oldest = std::min_element(byAddress_.begin(), byAddress_.end(), [](const auto& a, const auto& b) {
    return a.second.lastWrongMs < b.second.lastWrongMs;
  });
  byAddress_.erase(oldest);
}

}  // namespace kx
