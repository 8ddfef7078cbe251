/*
 * Turns a device that joined this host into a live app by asking candidate ports at its address
 * for /api/info until one answers with the expected id. adoptJoinedApp queues the work on the I/O
 * loop and reports failure; adoptApp does the probing. The host mutex guards the app and adoption
 * records, but is taken only in short stretches before and after the network calls, so state read
 * before a probe may have changed once it returns.
 */
#include "apps/app_adopt.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <ctime>
#include <vector>

#include "apps/app_client.hpp"
#include "apps/app_known.hpp"
#include "apps/app_seen.hpp"
#include "apps/route_class.hpp"
#include "apps/running_mark.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "platform/system.hpp"
#include "queue/queue_host.hpp"

namespace kx {

namespace asio = boost::asio;

namespace {

std::string nameOfDeviceL(const Host& h, const std::string& id) {
  std::string name;
  for (const auto& [token, d] : h.devices)
    if (d.ID == id) name = d.Name;
  return name;
}

}  // namespace

void stderrLine(const std::string& text) {
  const std::tm local = sys::localTime(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
  std::fflush(stderr);
}

bool appLiveAndKnownL(const Host& h, const std::string& id) {
  return h.apps.contains(id) && knownOfL(h, id).has_value();
}

asio::awaitable<bool> adoptApp(Host& h, std::string id, std::string ip, int port) {
  if (ip.empty()) co_return false;
  if (ip.starts_with("::ffff:")) ip.erase(0, 7);
  const std::string address = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  std::vector<int> ports;
  {
    std::lock_guard lock(h.mu);
    auto live = h.apps.find(id);
    auto remembered = knownOfL(h, id);
    // No probe is needed for a connected, remembered app, unless the joiner gave a port that
    // differs from the URL in use.
    if (live != h.apps.end() && live->second.State == "connected" && remembered &&
        (port <= 0 || live->second.URL == "http://" + address + ":" + std::to_string(port)))
      co_return true;
    if (h.adopting.contains(id)) co_return false;
    // Marked under the same lock as the check above, so two joins cannot both pass it.
    h.adopting.insert(id);
    if (port > 0) {
      ports.push_back(port);
    } else {
      for (int p = kFirstPort; p < kFirstPort + 10; ++p) ports.push_back(p);
      // A remembered port outside the ten usual ones is tried first; one among them keeps its
      // place, so no port is probed twice.
      if (remembered && remembered->Port > 0 && std::find(ports.begin(), ports.end(), remembered->Port) == ports.end())
        ports.insert(ports.begin(), remembered->Port);
    }
  }
  RunningMark mark{h, h.adopting, id};
  for (int p : ports) {
    const std::string url = "http://" + address + ":" + std::to_string(p);
    auto answer = co_await getJSON(h, url + "/api/info", kAdoptInfoTimeout);
    // Another app may be listening on this port, so only an answer with the wanted id ends the
    // search.
    if (!answer || json::jsString(answer->find("id")) != id) continue;
    std::vector<std::string> others;
    if (const auto* addrs = answer->find("addrs"); addrs && addrs->isArray())
      for (const auto& a : addrs->arr()) {
        std::string u = json::jsString(a);
        // Loopback would lead back to this machine, not to the joiner.
        if (u.empty() || u == url || hostOf(u) == "127.0.0.1") continue;
        others.push_back(std::move(u));
      }
    auto locals = h.addresses();
    // There is no co_await from here to the return, so the mutex is never held across a
    // suspension.
    std::lock_guard lock(h.mu);
    const std::int64_t now = nowMs();
    seenAppL(h, url, others, infoFrom(*answer), locals, now);
    auto it = h.apps.find(id);
    if (it == h.apps.end() || it->second.Seen != now) co_return false;  // refused: another key, or the list is full
    it->second.Watched = true;
    stderrLine("app joined us, now remembered: " + it->second.Name + " " + url);
    qAdoptedL(h, id, it->second.Name, it->second.Kind, address);
    h.broadcastPeers();
    co_return true;
  }
  co_return false;
}

void adoptJoinedApp(Host& h, const std::string& id, const std::string& ip, int port) {
  if (h.stopping()) return;
  // The id and ip are captured by copy because the caller's strings may be gone when this runs.
  // The lambda itself goes to co_spawn, which keeps those captures alive until the coroutine ends.
  auto adoption = [&h, id, ip, port]() -> asio::awaitable<void> {
    if (co_await adoptApp(h, id, ip, port)) co_return;
    std::string name;
    {
      std::lock_guard lock(h.mu);
      name = nameOfDeviceL(h, id);
    }
    stderrLine("an app joined but its own address did not answer: " + name + " " + ip);
  };
  // Posted: co_spawn would start the adoption at once on this thread, which holds the
  // host mutex.
  asio::post(h.io(), [&h, adoption] { asio::co_spawn(h.io(), adoption, asio::detached); });
}

}  // namespace kx
