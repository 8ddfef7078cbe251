/*
 * Keeps watched apps reachable as their addresses change. reconnectKnown puts remembered apps into
 * the live list as "reconnecting" and starts a sweep for each, while watchLoop asks the watched
 * ones at their current URL on every tick. When a check fails, it starts findApp, which tries
 * remembered URLs and then the local networks through checkAppAt, and that merges a hit with
 * seenAppL. The sweeping set allows one sweep per id and keeps the watch off an app being swept.
 * The host mutex is never held across a co_await, so apps are looked up again after each wait.
 */
#include "apps/app_watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <set>

#include "apps/app_client.hpp"
#include "apps/app_known.hpp"
#include "apps/app_seen.hpp"
#include "apps/in_parallel.hpp"
#include "apps/route_class.hpp"
#include "apps/running_mark.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"

namespace kx {

namespace asio = boost::asio;

namespace {

void markFailedL(App& a, const std::string& url, std::int64_t now) {
  for (auto& c : a.urls)
    if (c.URL == url) c.FailedAt = now;
}

asio::awaitable<bool> anyAnswers(Host& h, const std::string& id, const std::vector<std::string>& urls) {
  std::vector<std::function<asio::awaitable<bool>()>> tasks;
  tasks.reserve(urls.size());
  for (const auto& u : urls) tasks.emplace_back([&h, id, u] { return checkAppAt(h, id, u); });
  auto found = co_await inParallel<bool>(h.io(), std::move(tasks));
  co_return std::find(found.begin(), found.end(), true) != found.end();
}

bool connectedL(const Host& h, const std::string& id) {
  auto it = h.apps.find(id);
  return it != h.apps.end() && it->second.State == "connected";
}

}  // namespace

asio::awaitable<bool> checkAppAt(Host& h, std::string id, std::string url) {
  auto answer = co_await getJSON(h, url + "/api/info", kSweepInfoTimeout);
  // Another app may have taken over the address, so an answer with a different id counts as a
  // failure of this URL too.
  if (!answer || json::jsString(answer->find("id")) != id) {
    std::lock_guard lock(h.mu);
    if (auto it = h.apps.find(id); it != h.apps.end()) markFailedL(it->second, url, nowMs());
    co_return false;
  }
  std::vector<std::string> advertised;
  if (const auto* addrs = answer->find("addrs"); addrs && addrs->isArray())
    for (const auto& a : addrs->arr())
      if (std::string u = json::jsString(a); !u.empty() && u != url) advertised.push_back(std::move(u));
  auto locals = h.addresses();
  std::lock_guard lock(h.mu);
  const std::int64_t now = nowMs();
  seenAppL(h, url, advertised, infoFrom(*answer), locals, now);
  auto it = h.apps.find(id);
  // The result of seenAppL says whether something visible changed, not whether the sighting was
  // accepted. An accepted one sets Seen to this very now, so that is what is compared.
  if (it == h.apps.end() || it->second.Seen != now) co_return false;  // refused: another key
  it->second.Watched = true;
  h.broadcastPeers();
  co_return true;
}

std::vector<std::string> sweepList(const std::vector<LocalAddr>& locals, bool loopback) {
  std::vector<std::string> out;
  std::set<std::string> have;
  std::set<std::string> own;
  for (const auto& l : locals) own.insert(l.Address);
  auto add = [&](const std::string& a) {
    if (!loopback && own.contains(a)) return;
    if (have.insert(a).second) out.push_back(a);
  };
  for (const auto& l : locals) {
    std::size_t dot = l.Address.rfind('.');
    // Leaves out IPv6 addresses, including those that end in a dotted IPv4 part, as only the last
    // of four numbers is varied.
    if (dot == std::string::npos || l.Address.find(':') != std::string::npos) continue;
    const std::string prefix = l.Address.substr(0, dot + 1);
    for (int i = 1; i <= 254; ++i) add(prefix + std::to_string(i));
  }
  if (loopback)
    for (int i = 1; i <= 254; ++i) add("127.0.0." + std::to_string(i));
  return out;
}

asio::awaitable<bool> findApp(Host& h, std::string id) {
  Known known;
  {
    std::lock_guard lock(h.mu);
    // Checked under the same lock that inserts the id below, so two sweeps for one app cannot both
    // get past this point.
    if (h.sweeping.contains(id) || h.stopping()) co_return false;
    auto remembered = knownOfL(h, id);
    if (!remembered) co_return false;
    known = std::move(*remembered);
    h.sweeping.insert(id);
  }
  RunningMark mark{h, h.sweeping, id};

  // A record without a list of URLs falls back on its single one, which may be empty and is then
  // skipped.
  std::vector<std::string> urls = known.URLs.empty() ? std::vector<std::string>{known.URL} : known.URLs;
  for (const auto& u : urls)
    if (!u.empty() && co_await checkAppAt(h, id, u)) co_return true;

  const std::string port = std::to_string(known.Port > 0 ? known.Port : kFirstPort);
  auto addresses = sweepList(localAddresses(), h.o.SweepLoopback);
  // 253 addresses go out as three batches of 64 and one of 61, and stopping is checked between
  // them.
  for (std::size_t from = 0; from < addresses.size() && !h.stopping(); from += kSweepBatch) {
    std::vector<std::string> batch;
    for (std::size_t i = from; i < addresses.size() && i < from + kSweepBatch; ++i)
      batch.push_back("http://" + addresses[i] + ":" + port);
    if (co_await anyAnswers(h, id, batch)) co_return true;
    std::lock_guard lock(h.mu);
    // A sighting from elsewhere may have connected the app during the batch, which makes the
    // remaining addresses pointless.
    if (connectedL(h, id)) co_return true;
  }

  std::lock_guard lock(h.mu);
  auto it = h.apps.find(id);
  if (it == h.apps.end() || it->second.State != "reconnecting") co_return false;
  // Six fruitless sweeps leave the app "reconnecting"; the seventh makes it "offline". The watch
  // then passes over it and the device list omits it until a new sighting resets State and Misses.
  if (++it->second.Misses > kMaxMisses) {
    it->second.State = "offline";
    h.broadcastPeers();
  }
  co_return false;
}

void startFindApp(Host& h, const std::string& id) {
  if (h.stopping()) return;
  // Posted: co_spawn would start the sweep at once on this thread, which may hold the
  // host mutex.
  asio::post(h.io(), [&h, id] { asio::co_spawn(h.io(), findApp(h, id), asio::detached); });
}

void Host::reconnectKnown() {
  std::lock_guard lock(mu);
  auto ids = knownIDsL(*this);
  if (ids.size() > kReconnectAtStart) ids.resize(kReconnectAtStart);
  auto locals = addresses();
  const std::int64_t now = nowMs();
  for (const auto& id : ids) {
    if (apps.contains(id) || apps.size() >= kMaxLiveApps) continue;
    // Always holds a record: knownIDsL lists only ids whose record is an object, and the mutex has
    // been held since.
    auto k = knownOfL(*this, id);
    App a;
    a.ID = id;
    a.Name = k->Name.empty() ? "Tavrin" : k->Name;
    a.Kind = k->Kind.empty() ? "app" : k->Kind;
    a.Pub = k->Pub;
    a.Caps = k->Caps;
    a.Port = k->Port;
    a.URL = k->URL;
    a.Route = routeKindOf(a.URL, locals);
    a.Via = a.Route == "p2p" ? "p2p" : "";
    a.State = "reconnecting";
    a.Seen = now;
    // Keeps dropSilentAppsL from removing the app while it does not answer, and makes watchLoop
    // check it.
    a.Watched = true;
    // Brought back so that tokenReq can join with it when the caller gives no PIN.
    a.Pin = k->Pin;
    for (const auto& u : k->URLs.empty() ? std::vector<std::string>{k->URL} : k->URLs) {
      if (a.urls.size() >= kMaxRouteCands) break;
      RouteCand c;
      c.URL = u;
      c.Kind = routeKindOf(u, locals);
      a.urls.push_back(std::move(c));
    }
    apps.emplace(id, std::move(a));
    appOrder.push_back(id);
  }
  for (const auto& id : ids) startFindApp(*this, id);
  if (!ids.empty()) broadcastPeers();
}

void Host::watchLoop() {
  const auto every = std::chrono::milliseconds(o.WatchMs > 0 ? o.WatchMs : kWatchMsDefault);
  asio::co_spawn(
      io(),
      [this, every]() -> asio::awaitable<void> {
        while (co_await pause(every)) {
          // Copied under the lock so that the requests can run without it.
          std::vector<std::pair<std::string, std::string>> due;  // id, URL
          {
            std::lock_guard lock(mu);
            for (const auto& id : appOrder) {
              auto it = apps.find(id);
              if (it == apps.end()) continue;
              const App& a = it->second;
              if (!a.Watched || a.State == "offline" || sweeping.contains(id)) continue;
              due.emplace_back(id, a.URL);
            }
          }
          // Asked one after the other: three silent apps at 900 ms each can add about 2.7 s to the
          // pause between rounds.
          for (const auto& [id, url] : due) {
            auto answer = co_await getJSON(*this, url + "/api/info", kWatchInfoTimeout);
            const bool same = answer && json::jsString(answer->find("id")) == id;
            std::lock_guard lock(mu);
            auto it = apps.find(id);
            if (it == apps.end()) continue;
            App& a = it->second;
            const std::int64_t now = nowMs();
            if (same) {
              a.Seen = now;
              if (a.State != "connected") {
                a.State = "connected";
                broadcastPeers();
              }
              continue;
            }
            markFailedL(a, a.URL, now);
            // Set before the sweep starts, because findApp ends early for a "connected" app and
            // counts misses only for a "reconnecting" one.
            if (a.State != "reconnecting") {
              a.State = "reconnecting";
              broadcastPeers();
            }
            a.Seen = now;
            startFindApp(*this, id);
          }
        }
      },
      asio::detached);
}

}  // namespace kx
