// Ranking the addresses at which an app can be reached. A fixed preference by kind decides
// unless measured speeds differ clearly; a route that failed in the last minute goes to
// the back whatever it measured. Plain data in, plain data out: callers hold the host
// mutex while they touch an app's candidates and pass the time in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/util/random_id.hpp"  // nowMs

namespace kx {

// One candidate base URL of an app.
struct RouteCand {
  std::string URL;            // "http://<address>:<port>"
  std::string Kind;           // its route kind ("p2p", "hotspot", "lan", "local", "other")
  std::optional<bool> Ok;     // result of the last probe or failure; unset while unknown
  double Mbps = 0;            // measured MiB per second, 0 when none
  double Rtt = 0;             // duration of the last probe in ms, 0 when none
  std::int64_t FailedAt = 0;  // ms of the last failure, 0 when none
  std::int64_t Seen = 0;      // ms when the app last answered here, 0 when never
};

// A route failed in the last minute ranks behind every route that did not.
inline constexpr std::int64_t kRouteFailWindowMs = 60000;

// Lower is better: p2p 0, hotspot 1, lan and host 2, local 3, other 4, rtc 5, relay 6,
// any other kind 9.
int kindPref(std::string_view kind);

// Whether a candidate counts as failed at `now`: its Ok is false, or it failed less than
// kRouteFailWindowMs before.
bool routeFailed(const RouteCand& c, std::int64_t now);

// Whether `a` goes before `b`, at the first rule that separates them: not failed first;
// when both have a speed, more than 1.25 times the other's first (and less than 0.8
// times last; between those ratios speed does not decide); lower kind preference first;
// lower round-trip time first (none counting as 10^9 ms).
bool routeBefore(const RouteCand& a, const RouteCand& b, std::int64_t now);

// A new list, best first; candidates that compare equal keep their order. Speed ratios
// between 0.8 and 1.25 are no order at all (20 ties 17 and 17 ties 14, yet 20 beats 14),
// so this is no library sort, which may misbehave on such a comparison: each place goes
// to the first candidate left that no other one left goes before (the first left when
// they beat each other in a circle). For an ordinary order that is a stable sort; an app
// has a handful of candidates.
std::vector<RouteCand> rankRoutes(const std::vector<RouteCand>& candidates, std::int64_t now);
inline std::vector<RouteCand> rankRoutes(const std::vector<RouteCand>& candidates) {
  return rankRoutes(candidates, nowMs());
}

// Where a push moves after a failure at `failedURL`: that candidate (if any) gets
// FailedAt = now and Ok = false; the candidates are ranked, and when the best one is
// neither at `failedURL` nor at `url` already and its Ok is not false, `url` and `route`
// become its URL and kind and the answer is true ("moved"). Otherwise nothing but the
// failed candidate changes.
// The candidates keep their order; the caller holds the host mutex.
bool failRoute(std::vector<RouteCand>& candidates, std::string& url, std::string& route, std::string_view failedURL,
               std::int64_t now);

}  // namespace kx
