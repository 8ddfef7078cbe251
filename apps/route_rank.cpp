/*
 * Orders an app's candidate addresses and picks where to move after a failure. routeBefore
 * compares two candidates, rankRoutes builds the whole order from such comparisons, and failRoute
 * marks the failed address before ranking so that it drops back. Nothing is kept between calls.
 */
#include "apps/route_rank.hpp"

#include <algorithm>

namespace kx {

namespace {

constexpr double kClearlyFaster = 1.25;
constexpr double kClearlySlower = 0.8;
constexpr double kNoRtt = 1e9;

// Without this an unmeasured 0 would beat every real time.
double rttOrMax(double rtt) { return rtt > 0 ? rtt : kNoRtt; }

}  // namespace

int kindPref(std::string_view kind) {
  if (kind == "p2p") return 0;
  if (kind == "hotspot") return 1;
  if (kind == "lan" || kind == "host") return 2;
  if (kind == "local") return 3;
  if (kind == "other") return 4;
  if (kind == "rtc") return 5;
  if (kind == "relay") return 6;
  return 9;
}

bool routeFailed(const RouteCand& c, std::int64_t now) {
  // Ok false counts without a time limit, while FailedAt wears off: a failure at 100000 still
  // counts at 159999 but not at 160000.
  return (c.Ok.has_value() && !*c.Ok) || (c.FailedAt > 0 && now - c.FailedAt < kRouteFailWindowMs);
}

bool routeBefore(const RouteCand& a, const RouteCand& b, std::int64_t now) {
  bool aFailed = routeFailed(a, now);
  bool bFailed = routeFailed(b, now);
  if (aFailed != bFailed) return !aFailed;
  if (a.Mbps > 0 && b.Mbps > 0) {
    // 10 against 7 wins, being over 8.75; 10 against 9 lies between 7.2 and 11.25, so the kind
    // decides.
    if (a.Mbps > kClearlyFaster * b.Mbps) return true;
    if (a.Mbps < kClearlySlower * b.Mbps) return false;
  }
  int aPref = kindPref(a.Kind);
  int bPref = kindPref(b.Kind);
  if (aPref != bPref) return aPref < bPref;
  return rttOrMax(a.Rtt) < rttOrMax(b.Rtt);
}

std::vector<RouteCand> rankRoutes(const std::vector<RouteCand>& candidates, std::int64_t now) {
  std::vector<const RouteCand*> left;
  left.reserve(candidates.size());
  for (const auto& c : candidates) left.push_back(&c);
  std::vector<RouteCand> ranked;
  ranked.reserve(candidates.size());
  while (!left.empty()) {
    // The first candidate that no other one left goes before; the first of all when they
    // beat each other in a circle.
    auto unbeaten = std::find_if(left.begin(), left.end(), [&](const RouteCand* x) {
      // Comparing x with itself does no harm, since no candidate goes before itself.
      return std::none_of(left.begin(), left.end(), [&](const RouteCand* y) { return routeBefore(*y, *x, now); });
    });
    if (unbeaten == left.end()) unbeaten = left.begin();
    ranked.push_back(**unbeaten);
    // Erasing keeps the rest in their original order, which is what keeps ties stable.
    left.erase(unbeaten);
  }
  return ranked;
}

bool failRoute(std::vector<RouteCand>& candidates, std::string& url, std::string& route, std::string_view failedURL,
               std::int64_t now) {
  // There is no early exit, so every entry with the failed URL is marked.
  for (auto& c : candidates) {
    if (c.URL != failedURL) continue;
    c.FailedAt = now;
    c.Ok = false;
  }
  auto ranked = rankRoutes(candidates, now);
  if (ranked.empty()) return false;
  const RouteCand& best = ranked.front();
  if (best.URL == failedURL || best.URL == url || (best.Ok.has_value() && !*best.Ok)) return false;
  url = best.URL;
  route = best.Kind;
  return true;
}

}  // namespace kx
