// The handlers the HTTP front hands requests to, one per row of the endpoint table.
// Each is a coroutine on an I/O thread; none is called with the host mutex held.
// `dev` is a copy of the caller's device record (token already checked).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "host/dev.hpp"
#include "host/http/exchange.hpp"
#include "host/json/json.hpp"

namespace kx {

class Host;
using Task = boost::asio::awaitable<void>;

// Open endpoints.
Task handleWS(Host& h, http::Exchange& ex);
Task handleJoin(Host& h, http::Exchange& ex, const json::Value& body);
Task handleBridge(Host& h, http::Exchange& ex);
// POST /api/stage, for a host window on this PC without the bridge (the caller checks):
// the body becomes a new file in a fresh staging folder, answered as {"ok": true, "path"}
// for /api/outbox to offer; 500 {"error"} when it cannot be written (nothing is left).
Task stageFromWindow(Host& h, http::Exchange& ex);
// POST /api/window-code: a one-time window code for a second start (host/access/).
Task windowCodeRequest(Host& h, http::Exchange& ex);

// Behind the device token.
Task handleUpload(Host& h, http::Exchange& ex, const Dev& dev, const std::string& tid, const std::string& fi);
Task uploadStatus(Host& h, http::Exchange& ex, const Dev& dev, const std::string& tid, const std::string& fi);
Task handleDownload(Host& h, http::Exchange& ex, const Dev& dev, const std::string& tid, const std::string& fi);
Task relaySend(Host& h, http::Exchange& ex, const Dev& dev, const std::string& tid, const std::string& fi);
Task relayRecv(Host& h, http::Exchange& ex, const Dev& dev, const std::string& tid, const std::string& fi);
Task httpOffer(Host& h, http::Exchange& ex, const Dev& dev);
Task offerState(Host& h, http::Exchange& ex, const Dev& dev, const std::string& tid);
Task clipToHost(Host& h, http::Exchange& ex, const Dev& dev);
Task roomDrop(Host& h, http::Exchange& ex, const Dev& dev, const json::Value& body);
Task textToHost(Host& h, http::Exchange& ex, const Dev& dev);
Task apiQueue(Host& h, http::Exchange& ex, const Dev& dev);
Task apiOutbox(Host& h, http::Exchange& ex, const Dev& dev, const json::Value& body);
Task apiSaveDir(Host& h, http::Exchange& ex, const Dev& dev);
Task apiConnect(Host& h, http::Exchange& ex, const Dev& dev, const json::Value& body);
Task apiPushPin(Host& h, http::Exchange& ex, const Dev& dev, const json::Value& body);

// One decoded message from a device's WebSocket; runs with h.mu held, never blocks.
void handleWsMessage(Host& h, Dev& device, const json::Value& message);

// The built-in bridge script for the host window, when it is served ("lite.js").
std::optional<std::string> bridgeScript(const Host& h);

}  // namespace kx
