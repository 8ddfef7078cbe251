// Merging what is seen of other host apps into the host's live list, and the list as the
// host window shows it. All expect h.mu held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/app.hpp"
#include "host/json/json.hpp"
#include "host/util/local_addr.hpp"

namespace kx {

class Host;

// Apps that fall silent this long are dropped from the live list unless watched.
inline constexpr std::int64_t kAppSilentMs = 12000;

// Merges a sighting of an app that answered at `url` and advertised `advertised` (base
// URLs): name, kind, key, capabilities, version, port and Seen; `url` becomes a seen
// candidate, advertised URLs become unseen candidates (never one on 127.x of the other
// device); the best seen candidate becomes URL and Route; State "connected", Misses 0;
// the app is remembered (apps/app_known.hpp).
// `locals` are this PC's addresses (for the route kinds). Returns whether anything the
// device lists show changed (a new app, its URL, State, Route or name).
//
// Refused, changing nothing and answering false: an id validAppId refuses, this host's
// own id, a key (or none) other than the one the id is known by (the app's key, its
// remembered key, or the key a device joined with under that id), and a new app while kMaxLiveApps are live.
bool seenAppL(Host& h, const std::string& url, const std::vector<std::string>& advertised, const AppInfo& info,
              const std::vector<LocalAddr>& locals, std::int64_t now);

// Removes every app that is not Watched and was last seen more than kAppSilentMs before
// `now`. Returns whether any was removed.
bool dropSilentAppsL(Host& h, std::int64_t now);

// The "apps" list of the host window's device lists, in the order apps were first seen,
// offline apps left out: id, name, kind, url, isApp, pub, via, route, state, caps, v.
json::Value appListL(const Host& h);

}  // namespace kx
