/*
 * Times a small download from each candidate address of an app and stores the results in the app's
 * entry. probeRoutes copies the URLs under the host mutex, lets go of it while the probes run side
 * by side, then locks again and looks the app up afresh, since it may have gone or changed
 * meanwhile. Results are matched to candidates by URL, not by position, for the same reason.
 */
#include "apps/route_probe.hpp"

#include "apps/app_client.hpp"
#include "apps/in_parallel.hpp"
#include "host/host.hpp"

namespace kx {

namespace asio = boost::asio;

namespace {

struct Probe {
  bool ok = false;
  double ms = 0;  // 0: no time (the request failed outright)
};

asio::awaitable<Probe> probeOne(Host& h, std::string url) {
  const auto start = std::chrono::steady_clock::now();
  auto reply =
      co_await req(h, "GET", url + "/api/ping?n=" + std::to_string(kProbeBytes), std::nullopt, {}, kProbeTimeout);
  Probe p;
  if (!reply) co_return p;
  auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The floor keeps a measured time apart from 0, which means none, and limits the speed computed
  // from it to 250.
  p.ms = std::max(1.0, elapsed);
  p.ok = reply->status == 200 && reply->bytes == kProbeBytes;
  co_return p;
}

}  // namespace

asio::awaitable<std::optional<RouteCand>> probeRoutes(Host& h, std::string appId) {
  std::vector<std::string> urls;
  {
    std::lock_guard lock(h.mu);
    auto it = h.apps.find(appId);
    if (it == h.apps.end()) co_return std::nullopt;
    for (const auto& c : it->second.urls) urls.push_back(c.URL);
  }
  if (urls.empty()) co_return std::nullopt;
  std::vector<std::function<asio::awaitable<Probe>()>> tasks;
  tasks.reserve(urls.size());
  for (const auto& u : urls) tasks.emplace_back([&h, u] { return probeOne(h, u); });
  auto probes = co_await inParallel<Probe>(h.io(), std::move(tasks));

  std::lock_guard lock(h.mu);
  auto it = h.apps.find(appId);
  if (it == h.apps.end()) co_return std::nullopt;
  App& a = it->second;
  const std::int64_t now = nowMs();
  for (std::size_t i = 0; i < urls.size(); ++i) {
    for (auto& c : a.urls) {
      if (c.URL != urls[i]) continue;
      const Probe& p = probes[i];
      c.Ok = p.ok;
      // A request that failed outright has no time, so the earlier Rtt stays.
      if (p.ms > 0) c.Rtt = p.ms;
      if (p.ok) {
        // 0.25 MiB in 50 ms gives 5 MiB per second.
        c.Mbps = 0.25 / (p.ms / 1000);
        c.Seen = now;
      } else {
        c.Mbps = 0;
        c.FailedAt = now;
      }
    }
  }
  auto ranked = rankRoutes(a.urls, now);
  if (ranked.empty()) co_return std::nullopt;
  // When every probe failed, the front is a failed route and the app keeps its current URL.
  if (ranked.front().Ok == true) {
    a.URL = ranked.front().URL;
    a.Route = ranked.front().Kind;
    a.Via = a.Route == "p2p" ? "p2p" : "";
  }
  co_return ranked.front();
}

}  // namespace kx
