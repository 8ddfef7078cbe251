// Starting and stopping the host.
#include <boost/asio/io_context.hpp>

#include "apps/app_client.hpp"
#include "apps/push.hpp"
#include "host/host.hpp"
#include "host/http/server.hpp"
#include "queue/queue_host.hpp"
#include "transfer/recv_flush.hpp"
#include "transfer/relay.hpp"

namespace kx {

std::expected<void, std::string> Host::Listen() {
  std::string bind = o.Bind.empty() ? "0.0.0.0" : o.Bind;
  auto server = http::listen(io(), bind, Port, [this](http::Exchange& ex) { return ServeHTTP(ex); });
  if (!server) return std::unexpected(server.error());
  {
    std::lock_guard lock(mu);
    server_ = *server;
  }
  pinger();
  watchLoop();
  clipWatchLoop();
  queueLoop();
  resumePushesLoop(*this);
  startDiscovery();
  if (o.Reconnect) reconnectKnown();
  return {};
}

void Host::Close() {
  if (stopped_.exchange(true)) return;
  closeDiscovery();
  std::shared_ptr<http::Server> server;
  {
    std::lock_guard lock(mu);
    server = std::move(server_);
  }
  if (server) server->close();
  {
    std::lock_guard lock(mu);
    for (auto& [token, d] : devices)
      for (auto& c : d.socks) c->close();
    stopRelaysL(*this);  // a receiver waiting for its next segment ends now, not on its timer
    cancelSaveSoonL();
  }
  // The handlers see their connections end and note what arrived; then the loop stops.
  stopLoop();
  {
    // Kept-alive connections to other apps belong to the loop: closed while it exists.
    std::lock_guard lock(mu);
    if (client) dropIdleConnections(*client);
  }
  // What uploads wrote goes to the disk, so the settings saved below may count all of it.
  flushReceivesForStop(*this);
  {
    std::lock_guard lock(mu);
    // Nothing of the loop may outlive it: connections and pipes that a handler did not get
    // to release are let go now, before the loop is destroyed.
    for (auto& [token, d] : devices) d.socks.clear();
    pipes.clear();
    saveCfg();
    saveQueueL();
  }
  flushSettings();  // the last settings are on the disk when Close returns
  qFlush(*this);    // and so is the queue
}

}  // namespace kx
