/*
 * Keeps the host's live app list in step with what is seen on the network. seenAppL checks a
 * sighting, merges it into the live record or a new one, picks the best route among the URLs that
 * have answered, and passes the result to rememberL. dropSilentAppsL takes out apps by the Seen
 * time set there, and appListL renders what is left. h.apps holds the records and h.appOrder their
 * order, so both have to change together.
 */
#include "apps/app_seen.hpp"

#include <algorithm>

#include "apps/app_known.hpp"
#include "apps/route_class.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/util/version.hpp"

namespace kx {

namespace {

constexpr std::size_t kMaxAppName = 40;  // UTF-16 code units

// The pointer goes into a.urls and is good only until a candidate is added or erased.
RouteCand* candidateAt(App& a, std::string_view url) {
  for (auto& c : a.urls)
    if (c.URL == url) return &c;
  return nullptr;
}

// Adds a candidate unless the list is full; the URL that answered always gets a place,
// taken from the last unseen candidate when need be.
RouteCand* addCandidate(App& a, const std::string& url, const std::vector<LocalAddr>& locals, bool answered) {
  if (a.urls.size() >= kMaxRouteCands) {
    if (!answered) return nullptr;
    auto unseen = std::find_if(a.urls.rbegin(), a.urls.rend(), [](const RouteCand& c) { return c.Seen == 0; });
    if (unseen == a.urls.rend()) return nullptr;
    // base() of a reverse iterator points one past its element, so the step by one makes it name
    // the unseen candidate itself.
    a.urls.erase(std::next(unseen).base());
  }
  RouteCand c;
  c.URL = url;
  c.Kind = routeKindOf(url, locals);
  a.urls.push_back(std::move(c));
  return &a.urls.back();
}

// An id goes with one key: the one its app was first seen with, the one it was remembered
// with, or the one a device joined with under it. A sighting without that key (or with
// none) is someone else's.
bool keyConflicts(const Host& h, const App* known, const AppInfo& info) {
  if (known && !known->Pub.empty() && known->Pub != info.Pub) return true;
  if (auto remembered = knownOfL(h, info.ID); remembered && !remembered->Pub.empty() && remembered->Pub != info.Pub)
    return true;
  const std::string* bound = h.access.keys.keyOf(info.ID);
  return bound && *bound != info.Pub;
}

}  // namespace

bool seenAppL(Host& h, const std::string& url, const std::vector<std::string>& advertised, const AppInfo& info,
              const std::vector<LocalAddr>& locals, std::int64_t now) {
  if (!validAppId(info.ID) || info.ID == h.cfg.ID) return false;
  auto found = h.apps.find(info.ID);
  App* known = found == h.apps.end() ? nullptr : &found->second;
  // Every refusal comes before the first write to the app. checkAppAt depends on this: it
  // recognises a refused sighting by Seen not having moved.
  if (keyConflicts(h, known, info)) return false;
  if (!known && h.apps.size() >= kMaxLiveApps) return false;

  App fresh;
  fresh.ID = info.ID;
  // One body serves both cases: a is the live record, or the local one that enters h.apps only at
  // the end.
  App& a = known ? *known : fresh;
  const std::string oldURL = a.URL;
  const std::string oldState = a.State;
  const std::string oldRoute = a.Route;
  const std::string oldName = a.Name;

  std::string name = !info.Name.empty() ? info.Name : !a.Name.empty() ? a.Name : "Tavrin";
  a.Name = json::jsSlice(name, kMaxAppName);
  if (!info.Kind.empty()) a.Kind = info.Kind;
  if (a.Kind.empty()) a.Kind = "app";
  if (!info.Pub.empty()) a.Pub = info.Pub;
  if (info.HasCaps) a.Caps = info.Caps;
  // Comes after the capabilities and the key are merged, because verOf is given both.
  a.V = verOf(info.V.isNull() ? nullptr : &info.V, a.Caps.size(), a.Pub);
  a.Seen = now;
  if (info.Port != 0) a.Port = info.Port;

  RouteCand* answered = candidateAt(a, url);
  if (!answered) answered = addCandidate(a, url, locals, true);
  // Stamped before the advertised URLs are added, since adding may move the elements this pointer
  // refers to. It also clears an earlier failure.
  if (answered) {
    answered->Seen = now;
    answered->FailedAt = 0;
  }
  for (const auto& u : advertised) {
    // A 127.x address another device advertises would lead back to this PC. One that really
    // answered was already added above.
    if (u.starts_with("http://127.") || candidateAt(a, u)) continue;
    addCandidate(a, u, locals, false);
  }

  std::vector<RouteCand> seen;
  for (const auto& c : a.urls)
    if (c.Seen > 0) seen.push_back(c);
  auto ranked = rankRoutes(seen, now);
  if (!ranked.empty()) {
    a.URL = ranked.front().URL;
    a.Route = ranked.front().Kind;
  } else {
    a.URL = url;
    a.Route = routeKindOf(url, locals);
  }
  a.Via = a.Route == "p2p" ? "p2p" : "";
  a.State = "connected";
  a.Misses = 0;

  // Has to come before the move below, as a refers to fresh for a new app and would be emptied by
  // it.
  rememberL(h, a, now);
  if (!known) {
    h.apps.emplace(info.ID, std::move(fresh));
    h.appOrder.push_back(info.ID);
    return true;
  }
  return a.URL != oldURL || a.State != oldState || a.Route != oldRoute || a.Name != oldName;
}

bool dropSilentAppsL(Host& h, std::int64_t now) {
  bool removed = false;
  for (auto it = h.apps.begin(); it != h.apps.end();) {
    const App& a = it->second;
    // Exactly 12000 ms of silence still stays; 12001 goes.
    if (!a.Watched && now - a.Seen > kAppSilentMs) {
      // The order list is cleaned first, because the key it compares with dies with the map entry.
      std::erase(h.appOrder, it->first);
      it = h.apps.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

json::Value appListL(const Host& h) {
  json::Array list;
  for (const auto& id : h.appOrder) {
    auto it = h.apps.find(id);
    // Offline apps stay in h.apps and in the order, so one that answers again returns to its old
    // place.
    if (it == h.apps.end() || it->second.State == "offline") continue;
    const App& a = it->second;
    json::Value e = json::Value::object();
    e.set("id", a.ID);
    e.set("name", a.Name);
    e.set("kind", a.Kind);
    e.set("url", a.URL);
    e.set("isApp", true);
    e.set("pub", a.Pub);
    e.set("via", a.Via);
    e.set("route", a.Route);
    e.set("state", a.State.empty() ? "connected" : a.State);
    e.set("caps", json::stringArray(a.Caps));
    e.set("v", !a.V.empty() ? a.V : verOf(nullptr, a.Caps.size(), a.Pub));
    list.push_back(std::move(e));
  }
  return json::Value(std::move(list));
}

}  // namespace kx
