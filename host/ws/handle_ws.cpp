// The WebSocket endpoint: one connection of a joined device, from upgrade to cleanup,
// and the keep-alive that drops connections which stopped answering.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "apps/push.hpp"
#include "clip/room_host.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/routes.hpp"
#include "host/ws/ws_conn.hpp"
#include "queue/queue_host.hpp"

namespace kx {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxMessage = std::size_t{4} << 20;
constexpr auto kPingEvery = std::chrono::seconds(15);

json::Value helloFor(const Host& h, const Dev& d) {
  json::Value you = json::Value::object();
  you.set("id", d.ID);
  you.set("name", d.Name);
  json::Value host = json::Value::object();
  host.set("id", h.cfg.ID);
  host.set("name", h.cfg.Name);
  host.set("kind", h.kind);
  host.set("pub", h.E->Pub);
  json::Value hello = json::Value::object();
  hello.set("type", "hello");
  hello.set("you", std::move(you));
  hello.set("host", std::move(host));
  hello.set("isHost", d.IsHost);
  return hello;
}

// Under h.mu: the new connection joins its device and gets its first messages.
void connectedL(Host& h, Dev& d, const std::shared_ptr<WsConn>& conn) {
  d.socks.push_back(conn);
  d.EverConnected = true;
  auto only = [&](const json::Value& m) {
    if (!conn->enqueue(std::make_shared<const std::string>(json::marshal(m)))) conn->close();
  };
  only(helloFor(h, d));
  if (d.IsHost) {
    only(h.hostConfig());
    // Offers that waited for a host window, oldest first.
    for (auto& m : h.pending.takeAll())
      if (!conn->enqueue(std::move(m))) conn->close();
    // Pushes that run, wait for their app, or ended while no window was open.
    for (const auto& m : pushReportsForWindowL(h)) only(m);
  }
  h.broadcastPeers();
  roomConnectedL(h, d);
}

// Under h.mu: the connection ended.
void disconnectedL(Host& h, const std::string& token, const std::shared_ptr<WsConn>& conn) {
  auto it = h.devices.find(token);
  if (it == h.devices.end()) return;
  Dev& d = it->second;
  std::erase(d.socks, conn);
  if (!d.IsHost && d.socks.empty()) qDeviceGoneL(h, d.ID);
  h.broadcastPeers();
  roomDisconnectedL(h, d);
}

}  // namespace

Task handleWS(Host& h, http::Exchange& ex) {
  const std::string* t = ex.request().queryFirst("t");
  std::string token = t ? *t : std::string();
  bool known;
  {
    std::lock_guard lock(h.mu);
    known = !token.empty() && h.devices.contains(token);
  }
  if (!known) {
    co_await ex.respond(401, "");
    co_return;
  }
  auto ws = co_await ex.acceptWebSocket(kMaxMessage);
  if (!ws) {
    if (!ex.responded()) {
      ex.setHeader("Content-Type", "text/plain; charset=utf-8");
      co_await ex.respond(400, "Bad Request");
    }
    co_return;
  }
  auto conn = std::make_shared<WsConn>(ws);
  ws->onPong([weak = std::weak_ptr<WsConn>(conn)] {
    if (auto c = weak.lock()) c->alive = true;
  });
  conn->start();
  {
    std::lock_guard lock(h.mu);
    auto it = h.devices.find(token);
    if (it == h.devices.end() || h.stopping()) {
      conn->close();
      co_return;
    }
    connectedL(h, it->second, conn);
  }

  for (;;) {
    auto message = co_await ws->read();
    if (!message) break;
    conn->alive = true;
    auto value = json::parse(*message);
    if (!value || !value->isObject()) continue;
    std::lock_guard lock(h.mu);
    auto it = h.devices.find(token);
    if (it == h.devices.end()) break;
    try {
      handleWsMessage(h, it->second, *value);
    } catch (const std::exception& e) {
      h.log("ws msg error", e.what());
    }
  }

  conn->close();
  std::lock_guard lock(h.mu);
  disconnectedL(h, token, conn);
}

namespace {

asio::awaitable<void> pingLoop(Host& h) {
  while (co_await h.pause(kPingEvery)) {
    std::lock_guard lock(h.mu);
    for (auto& [token, d] : h.devices) {
      for (auto& c : d.socks) {
        auto* conn = dynamic_cast<WsConn*>(c.get());
        if (!conn) continue;
        // Nothing arrived for a whole tick, not even a pong: the peer is gone.
        if (conn->alive.exchange(false)) conn->pingSoon();
        else conn->close();
      }
    }
  }
}

}  // namespace

void Host::pinger() { asio::co_spawn(io(), pingLoop(*this), asio::detached); }

}  // namespace kx
