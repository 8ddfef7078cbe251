// The guard against guessing the join PIN: free tries, the doubling wait, what clears it,
// and its bounded table. Time is a test clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/access/pin_guard.hpp"

using kx::PinGuard;

namespace {

constexpr std::int64_t kSec = 1000;
constexpr std::int64_t kHour = 3600 * kSec;

// One step: at `atMs`, `address` sends a wrong PIN ('w'), a right PIN ('r') or only asks
// how long it must wait ('?'); `wait` is the wait in seconds expected afterwards.
struct Step {
  std::int64_t atMs;
  std::string address;
  char what;
  std::int64_t wait;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

std::vector<Step> wrongs(const std::string& address, int n, std::int64_t atMs = 0) {
  std::vector<Step> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back({atMs, address, 'w', i + 1 < 5 ? 0 : 30});
  return out;
}

template <class... Parts>
std::vector<Step> join(Parts... parts) {
  std::vector<Step> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

}  // namespace

TEST(PinGuard, Table) {
  const std::string a = "192.168.1.50";
  const std::string b = "192.168.1.51";
  const std::vector<Case> cases = {
      {"four wrong PINs are free", join(wrongs(a, 4), std::vector<Step>{{0, a, '?', 0}})},
      {"the fifth wrong PIN brings a 30 s wait, counting down",
       join(wrongs(a, 5), std::vector<Step>{{10 * kSec, a, '?', 20}, {29'001, a, '?', 1}, {30 * kSec, a, '?', 0}})},
      {"each further wrong PIN doubles the wait",
       join(wrongs(a, 5), std::vector<Step>{{30 * kSec, a, 'w', 60}, {90 * kSec, a, 'w', 120}, {210 * kSec, a, 'w', 240}})},
      {"the wait stops growing at an hour",
       [&] {
         std::vector<Step> s = wrongs(a, 5);
         std::int64_t t = 0;
         const std::int64_t waits[] = {60, 120, 240, 480, 960, 1920, 3600, 3600, 3600};
         for (std::int64_t w : waits) s.push_back({t += 2 * kHour, a, 'w', w});
         return s;
       }()},
      {"another address is never held up",
       join(wrongs(a, 5), std::vector<Step>{{0, b, '?', 0}, {0, b, 'r', 0}, {0, a, '?', 30}})},
      {"a right PIN clears the count",
       join(wrongs(a, 4), std::vector<Step>{{0, a, 'r', 0}}, wrongs(a, 4), std::vector<Step>{{0, a, '?', 0}})},
      {"a day without wrong PINs starts the count afresh",
       join(wrongs(a, 4), std::vector<Step>{{24 * kHour, a, 'w', 0}, {24 * kHour, a, '?', 0}})},
      {"a waiting address is not forgiven early",
       join(wrongs(a, 5), std::vector<Step>{{15 * kSec, a, '?', 15}})},
  };
  for (const auto& c : cases) {
    std::int64_t now = 0;
    PinGuard guard(PinGuard::Rules{}, [&] { return now; });
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      now = s.atMs;
      std::int64_t wait = 0;
      if (s.what == 'w') wait = guard.wrongPin(s.address);
      else if (s.what == 'r') guard.rightPin(s.address);
      if (s.what != 'w') wait = guard.waitSeconds(s.address);
      EXPECT_EQ(wait, s.wait) << c.name << ", step " << i << " ('" << s.what << "' at " << s.atMs << " ms)";
    }
  }
}

TEST(PinGuard, TryingEveryPinFromOneAddressTakesOverAYear) {
  std::int64_t now = 0;
  PinGuard guard(PinGuard::Rules{}, [&] { return now; });
  const std::string address = "10.0.0.9";
  for (int pin = 0; pin < 10000; ++pin) {
    now += guard.waitSeconds(address) * kSec;  // the attacker waits exactly as long as it must
    guard.wrongPin(address);
  }
  EXPECT_GT(now, std::int64_t{365} * 24 * kHour) << "whole space tried in " << now / kHour << " h";
}

TEST(PinGuard, TableStaysBoundedAndForgetsTheOldestFirst) {
  std::int64_t now = 0;
  PinGuard::Rules rules;
  rules.maxAddresses = 3;
  PinGuard guard(rules, [&] { return now; });
  for (int i = 0; i < 5; ++i) guard.wrongPin("10.0.0." + std::to_string(i));  // a free try each
  for (int i = 0; i < 5; ++i) {
    now += kSec;
    for (int k = 0; k < 5; ++k) guard.wrongPin("10.0.1." + std::to_string(i));
  }
  EXPECT_EQ(guard.tracked(), 3u);
  // The three most recent wrong-PIN addresses are still held; the older ones were dropped.
  for (int i = 2; i < 5; ++i) EXPECT_GT(guard.waitSeconds("10.0.1." + std::to_string(i)), 0) << i;
  EXPECT_EQ(guard.waitSeconds("10.0.1.0"), 0);
}
