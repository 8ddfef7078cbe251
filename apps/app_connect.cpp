/*
 * Connects to an app at an address a person supplied: apiConnect validates the request and picks
 * the PIN, ConnectScanned asks the app who it is and records it. The network call comes first,
 * without the host mutex; the checks, the record and the answer's fields then share one locked
 * stretch, so they describe the same state. Failures travel back as a status and text, which
 * apiConnect writes out.
 */
#include "apps/app_connect.hpp"

#include "apps/address.hpp"
#include "apps/app_client.hpp"
#include "apps/app_known.hpp"
#include "apps/app_seen.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/routes.hpp"

namespace kx {

namespace asio = boost::asio;

namespace {

bool fourDigits(const std::string& pin) {
  return pin.size() == 4 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

asio::awaitable<std::expected<json::Value, ConnectError>> ConnectScanned(Host& h, std::string url, std::string pin) {
  auto answer = co_await getJSON(h, url + "/api/info", kScannedInfoTimeout);
  const std::string id = answer ? json::jsString(answer->find("id")) : std::string();
  if (id.empty()) {
    std::string shown = url.starts_with("http://") ? url.substr(7) : url;
    co_return std::unexpected(ConnectError{502, "No Tavrin answered at " + shown});
  }
  auto locals = h.addresses();
  json::Value out = json::Value::object();
  {
    std::lock_guard lock(h.mu);
    // Checked before the sighting is recorded, so this host never enters itself as an app.
    if (id == h.cfg.ID) co_return std::unexpected(ConnectError{409, "self"});
    const std::int64_t now = nowMs();
    seenAppL(h, url, {}, infoFrom(*answer), locals, now);
    auto it = h.apps.find(id);
    if (it == h.apps.end() || it->second.Seen != now)  // the sighting was refused
      co_return std::unexpected(ConnectError{409, "another device already uses this id"});
    App& a = it->second;
    a.Watched = true;
    // Any other PIN is ignored without an error and leaves the one already held in place.
    if (fourDigits(pin)) {
      a.Pin = pin;
      rememberL(h, a, now);
      h.saveCfg();
    }
    out.set("ok", true);
    out.set("id", a.ID);
    out.set("name", a.Name);
    out.set("kind", a.Kind);
    out.set("v", a.V);
    // Read after the PIN was stored: an app that asks for one gives true only while none is held.
    out.set("needPin", json::truthy(answer->find("pin")) && a.Pin.empty());
    h.broadcastPeers();
  }
  co_return out;
}

Task apiConnect(Host& h, http::Exchange& ex, const Dev&, const json::Value& body) {
  auto address = typedAddress(json::jsString(body.find("url")));
  if (!address) {
    co_await writeError(ex, 400, kNotAnAddress);
    co_return;
  }
  std::string pin = json::jsString(body.find("pin"));
  // A PIN sent in its own field wins over the one in the address's query.
  if (pin.empty()) pin = address->Pin;
  auto result = co_await ConnectScanned(h, address->URL, pin);
  if (!result) {
    co_await writeError(ex, result.error().status, result.error().text);
    co_return;
  }
  co_await writeJSON(ex, 200, *result);
}

}  // namespace kx
