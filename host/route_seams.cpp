// Handlers of subsystems that are not built yet. Each answers as the host does without
// that subsystem: 404 {"error": "no such api"}. Their own work replaces them here.
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/routes.hpp"

namespace kx {

Task handleBridge(Host&, http::Exchange& ex) {
  co_await ex.drain();
  co_await noSuchApi(ex);
}
Task relaySend(Host&, http::Exchange& ex, const Dev&, const std::string&, const std::string&) {
  co_await noSuchApi(ex);
}
Task relayRecv(Host&, http::Exchange& ex, const Dev&, const std::string&, const std::string&) {
  co_await noSuchApi(ex);
}
Task roomDrop(Host&, http::Exchange& ex, const Dev&, const json::Value&) { co_await noSuchApi(ex); }
Task apiQueue(Host&, http::Exchange& ex, const Dev&) { co_await noSuchApi(ex); }
Task apiConnect(Host&, http::Exchange& ex, const Dev&, const json::Value&) { co_await noSuchApi(ex); }
Task apiPushPin(Host&, http::Exchange& ex, const Dev&, const json::Value&) { co_await noSuchApi(ex); }

std::optional<std::string> bridgeScript(const Host&) { return std::nullopt; }

}  // namespace kx
