// Measuring an app's candidate addresses with a small download each, all at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "apps/route_rank.hpp"

namespace kx {

class Host;

inline constexpr std::size_t kProbeBytes = 262144;  // 0.25 MiB
inline constexpr std::chrono::milliseconds kProbeTimeout{1500};

// GETs every candidate's "/api/ping?n=262144" at once (kProbeTimeout each). A probe
// succeeds on status 200 with exactly kProbeBytes; its time is the elapsed ms (at least 1;
// none when the request failed outright). Then each candidate gets Ok, Rtt, and Mbps and
// Seen (success) or Mbps 0 and FailedAt (failure); the best ranked one becomes the app's
// URL and Route when its probe succeeded. Returns the best ranked candidate whatever its
// Ok, or nullopt for an app that is not live or has no candidates. Takes the host mutex
// itself, never across a request.
boost::asio::awaitable<std::optional<RouteCand>> probeRoutes(Host& h, std::string appId);

}  // namespace kx
