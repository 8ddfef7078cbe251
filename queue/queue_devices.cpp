// Which devices the Drop Queue knows while they are away: browsers remembered from their
// last join, remembered apps, and one device that comes back under a new id.
#include <algorithm>

#include "apps/app_adopt.hpp"
#include "apps/app_known.hpp"
#include "apps/route_class.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/util/version.hpp"
#include "queue/queue_host.hpp"

namespace kx {

namespace {

// Pending counts "waiting" and "sending" only, so a device with nothing but failed or declined
// drops gives false here.
bool holdsLiveItemL(const Host& h, const std::string& id) { return h.qs->Q.Pending(id) > 0; }

// `recent` and `order` must hold the same ids: the loops over `order` look each id up with
// `recent.at`, which throws when one is missing.
void forgetBrowserL(QueueState& qs, const std::string& id) {
  qs.recent.erase(id);
  std::erase(qs.order, id);
}

// A joining browser's address as the apps' URLs hold it (no IPv4-mapped prefix).
std::string plainAddress(std::string address) {
  if (address.starts_with("::ffff:")) address.erase(0, 7);
  return address;
}

}  // namespace

// An entry in `devices` without an open socket does not count. The search goes on past it, as
// another token may carry the same id.
bool connectedL(const Host& h, const std::string& id) {
  for (const auto& [token, d] : h.devices)
    if (d.ID == id && !d.socks.empty()) return true;
  return false;
}

bool qOwnsTidL(const Host& h, const std::string& tid) { return h.qs && h.qs->tids.contains(tid); }

// The order of the tests matters: a live app entry decides alone, with an empty State taken as
// online. A remembered app without such an entry is offline, and only other ids are looked up
// among the browsers' sockets.
bool qOnlineL(const Host& h, const std::string& id) {
  if (auto it = h.apps.find(id); it != h.apps.end()) return it->second.State == "connected" || it->second.State.empty();
  if (knownOfL(h, id)) return false;
  return connectedL(h, id);
}

void seenBrowserL(Host& h, const std::string& id, const std::string& name, const std::string& kind,
                  const std::string& address) {
  QueueState& qs = *h.qs;
  // A browser that joins again keeps its place, so `order` runs by first sighting, not by the
  // latest join.
  if (!qs.recent.contains(id)) qs.order.push_back(id);
  qs.recent[id] = SeenBrowser{name, kind, plainAddress(address)};
  sameDeviceL(h, id, name, kind, address, false);
  while (qs.order.size() > kRecentBrowsers) {
    // The oldest browser that is away and has no pending drop goes first. When there is none, the
    // oldest of all goes, so each pass removes an entry and the loop ends.
    auto drop = std::find_if(qs.order.begin(), qs.order.end(),
                             [&](const std::string& old) { return !holdsLiveItemL(h, old) && !connectedL(h, old); });
    forgetBrowserL(qs, drop != qs.order.end() ? *drop : qs.order.front());
  }
}

int sameDeviceL(Host& h, const std::string& id, const std::string& name, const std::string& kind,
                const std::string& rawAddress, bool isApp) {
  const std::string address = plainAddress(rawAddress);
  // Without an address or a name the match would be too weak, and drops could move to a stranger's
  // device.
  if (address.empty() || name.empty()) return 0;
  QueueState& qs = *h.qs;
  std::vector<std::string> old;
  // Loops over a copy, because forgetBrowserL removes entries from `order` on the way.
  for (const auto& other : std::vector<std::string>(qs.order)) {
    if (other == id) continue;
    const SeenBrowser& b = qs.recent.at(other);
    // Name, kind and address must all agree, and the old id must be away: two browsers alike in
    // all three stay apart while both are connected.
    if (b.name != name || b.kind != kind || b.address != address || connectedL(h, other)) continue;
    forgetBrowserL(qs, other);
    old.push_back(other);
  }
  for (const auto& other : knownIDsL(h)) {
    if (other == id) continue;
    auto k = knownOfL(h, other);
    // A remembered app has no join address, so the host part of its stored URL is compared
    // instead.
    if (!k || k->Name != name || k->Kind != kind || hostOf(k->URL) != address) continue;
    if (auto live = h.apps.find(other); live != h.apps.end() && live->second.State == "connected") continue;
    std::erase_if(h.cfg.Known.obj(), [&](const json::Member& m) { return m.first == other; });
    h.apps.erase(other);
    h.tokens.erase(other);
    std::erase(h.appOrder, other);
    old.push_back(other);
  }
  if (old.empty()) return 0;
  int moved = 0;
  // Retarget moves "waiting" and "failed" items only; others keep the old id. The Browser flag
  // follows the new device, which also decides whether Marshal writes the item. With two old ids
  // holding 2 and 1 such drops, `moved` is 3 while the function returns 2.
  for (const auto& from : old) moved += qs.Q.Retarget(from, id, name, isApp ? QBrowser::No : QBrowser::Yes);
  stderrLine("same device under a new id: " + name + ", " + std::to_string(old.size()) + " old entries merged, " +
             std::to_string(moved) + " queued drop(s) moved");
  h.saveCfg();
  qChangedL(h);
  return static_cast<int>(old.size());
}

json::Value offlineListL(const Host& h) {
  json::Array list;
  if (!h.qs) return json::Value(std::move(list));
  for (const auto& id : knownIDsL(h)) {
    auto live = h.apps.find(id);
    // An empty State counts as online, as in qOnlineL, so such an app is not listed as away.
    if (live != h.apps.end() && (live->second.State == "connected" || live->second.State.empty())) continue;
    auto k = knownOfL(h, id);
    if (!k) continue;
    json::Value e = json::Value::object();
    e.set("id", id);
    e.set("name", k->Name);
    e.set("kind", k->Kind);
    e.set("isApp", true);
    e.set("state", live != h.apps.end() ? live->second.State : std::string("offline"));
    e.set("queued", h.qs->Q.Pending(id));
    e.set("caps", json::stringArray(k->Caps));
    e.set("pub", k->Pub);
    e.set("v", verOf(nullptr, k->Caps.size(), k->Pub));
    list.push_back(std::move(e));
  }
  for (const auto& id : h.qs->order) {
    // An id that is also a remembered app was dealt with in the loop above; skipping it here keeps
    // it from appearing twice.
    if (knownOfL(h, id) || connectedL(h, id)) continue;
    const SeenBrowser& b = h.qs->recent.at(id);
    json::Value e = json::Value::object();
    e.set("id", id);
    e.set("name", b.name);
    e.set("kind", b.kind);
    e.set("browser", true);
    e.set("state", "offline");
    e.set("queued", h.qs->Q.Pending(id));
    list.push_back(std::move(e));
  }
  return json::Value(std::move(list));
}

void qAdoptedL(Host& h, const std::string& id, const std::string& name, const std::string& kind,
               const std::string& address) {
  forgetBrowserL(*h.qs, id);
  // Retargeting an id to itself clears Browser on its "waiting" and "failed" items, so that
  // Marshal includes them from now on; the empty name leaves ToName as it is.
  if (h.qs->Q.Retarget(id, id, "", QBrowser::No) > 0) qChangedL(h);
  sameDeviceL(h, id, name, kind, address, true);
}

void qDeviceGoneL(Host& h, const std::string& id) {
  // While an app entry exists for this id, the loss of a browser connection does not end its
  // attempts.
  if (h.apps.contains(id)) return;
  // Works on copies, so the queue may change under the loop. Items that are not being sent are
  // left as they are.
  for (const auto& item : h.qs->Q.Snapshot())
    if (item.To == id && item.State == "sending") qEndL(h, item, "failed", item.ToName + " went offline");
}

}  // namespace kx
