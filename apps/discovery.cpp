/*
 * Announces this host over UDP and turns the datagrams it hears into live apps.
 * Host::startDiscovery binds the socket and spawns two coroutines on one strand: announceLoop
 * sends at a fixed interval and drops silent apps, while listenLoop reads and answers hosts that
 * ask. Both share ownership of the Discovery, so its socket object outlasts closeDiscovery, which
 * only posts the close to that strand. Host state is touched under the host mutex, which is
 * released before every co_await.
 */
#include "apps/discovery.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <vector>

#include "apps/app_seen.hpp"
#include "apps/discovery_wire.hpp"
#include "host/host.hpp"

namespace kx {

namespace asio = boost::asio;
using asio::ip::udp;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::milliseconds kReadErrorPause{100};
constexpr std::chrono::milliseconds kLocalsFresh{1000};

std::string baseURL(std::string_view address, int port) {
  std::string url = "http://";
  url.append(address).append(":").append(std::to_string(port));
  return url;
}

asio::awaitable<void> listenLoop(Host& h, std::shared_ptr<Discovery> d) {
  std::vector<char> buffer(kDiscoBufferBytes);
  // This PC's addresses give the route kinds; listing them for every datagram of a flood
  // would cost more than the datagrams.
  std::vector<LocalAddr> locals;
  std::optional<std::chrono::steady_clock::time_point> localsAt;  // not listed yet
  while (!h.stopping()) {
    udp::endpoint from;
    auto [ec, n] = co_await d->sock.async_receive_from(asio::buffer(buffer), from, kTuple);
    if (ec) {
      // Closing the socket completes a pending read with operation_aborted, which is how
      // closeDiscovery ends this loop.
      if (h.stopping() || !d->sock.is_open() || ec == asio::error::operation_aborted) break;
      // Another error may come back at once: wait a moment rather than spin on it.
      if (!co_await h.pause(kReadErrorPause)) break;
      continue;
    }
    auto sighting = readDatagram(std::string_view(buffer.data(), n));
    // to_v4() below throws for any other address family.
    if (!sighting || !from.address().is_v4()) continue;
    {
      std::lock_guard lock(h.mu);
      if (sighting->Info.ID == h.cfg.ID) continue;  // our own broadcast coming back
    }
    std::string ip = from.address().to_v4().to_string();
    int port = sighting->Info.Port;
    std::vector<std::string> advertised;
    advertised.reserve(sighting->Addrs.size());
    for (const auto& a : sighting->Addrs) advertised.push_back(baseURL(a, port));
    if (auto now = std::chrono::steady_clock::now(); !localsAt || now - *localsAt > kLocalsFresh) {
      locals = h.addresses();
      localsAt = now;
    }
    {
      std::lock_guard lock(h.mu);
      if (seenAppL(h, baseURL(ip, port), advertised, sighting->Info, locals, nowMs())) h.broadcastPeers();
    }
    // Answered to the sender alone and with ask false: an answer that asked again would set two
    // hosts answering each other without end.
    if (sighting->Ask) co_await announce(h, *d, ip, false);
  }
}

asio::awaitable<void> announceLoop(Host& h, std::shared_ptr<Discovery> d) {
  // The first datagram asks every host already running to answer at once.
  co_await announce(h, *d, std::nullopt, true);
  while (co_await h.pause(kAnnounceEvery)) {
    co_await announce(h, *d, std::nullopt, false);
    // Taken after the send and released at the end of each round, so the mutex is not held while
    // the coroutine is suspended.
    std::lock_guard lock(h.mu);
    if (dropSilentAppsL(h, nowMs())) h.broadcastPeers();
  }
}

}  // namespace

std::expected<udp::socket, std::string> listenUDPReuse(const Strand& executor, int port) {
  udp::socket sock(executor);
  boost::system::error_code ec;
  // Each early return destroys sock, which closes it.
  if (sock.open(udp::v4(), ec); ec) return std::unexpected("open: " + ec.message());
  if (sock.set_option(asio::socket_base::reuse_address(true), ec); ec)
    return std::unexpected("SO_REUSEADDR: " + ec.message());
  if (sock.set_option(asio::socket_base::broadcast(true), ec); ec)
    return std::unexpected("SO_BROADCAST: " + ec.message());
  if (sock.bind(udp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port)), ec); ec)
    return std::unexpected("bind " + std::to_string(port) + ": " + ec.message());
  return sock;
}

asio::awaitable<void> announce(Host& h, Discovery& d, std::optional<std::string> to, bool ask) {
  auto locals = h.addresses();
  DiscoSelf self;
  self.V = std::string(kVersion);
  for (const auto& l : locals) self.Addrs.push_back(l.Address);
  {
    std::lock_guard lock(h.mu);
    self.ID = h.cfg.ID;
    self.Name = h.cfg.Name;
    self.Kind = h.kind;
    self.Port = h.Port;
    self.Pub = h.E->Pub;
  }
  self.Caps = hostCaps();
  std::string bytes = discoDatagram(self, ask);
  std::vector<std::string> destinations = to ? std::vector<std::string>{*to} : bcastAddrs(locals);
  for (const auto& dest : destinations) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address_v4(dest, ec);
    // Checked for every destination, because the close can run on the strand while an earlier send
    // is suspended.
    if (ec || !d.sock.is_open()) continue;
    udp::endpoint target(address, static_cast<unsigned short>(d.port));
    // kTuple returns the error instead of throwing it, so one unreachable network does not keep
    // the datagram from the rest.
    co_await d.sock.async_send_to(asio::buffer(bytes), target, kTuple);
  }
}

void Host::startDiscovery() {
  if (!o.Discovery) return;
  int port = o.DiscoPort > 0 ? o.DiscoPort : kDefaultDiscoPort;
  Strand strand = asio::make_strand(io());
  auto sock = listenUDPReuse(strand, port);
  if (!sock) {
    // The host goes on without discovery; disco stays unset, so closeDiscovery has nothing to do.
    log("discovery error", sock.error());
    return;
  }
  auto d = std::make_shared<Discovery>(strand, std::move(*sock));
  d->port = port;
  {
    std::lock_guard lock(mu);
    disco = d;
  }
  // The socket is already bound, so answers that arrive before the first read wait in its receive
  // buffer. Both coroutines keep a plain reference to the Host, which must outlive them.
  asio::co_spawn(d->strand, announceLoop(*this, d), asio::detached);
  asio::co_spawn(d->strand, listenLoop(*this, d), asio::detached);
}

void Host::closeDiscovery() {
  std::shared_ptr<Discovery> d;
  {
    std::lock_guard lock(mu);
    // Moved out under the mutex, so a second call finds null and returns.
    d = std::move(disco);
  }
  if (!d) return;
  asio::post(d->strand, [d] {
    boost::system::error_code ec;
    d->sock.close(ec);
  });
}

}  // namespace kx
