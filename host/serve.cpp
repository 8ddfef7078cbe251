// The one entry of every HTTP request: cross-origin headers, the open endpoints, the
// device token, the API router and the dashboard files, in that order.
#include <regex>

#include "host/front.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/routes.hpp"

namespace kx {

namespace {

// Caps the memory one probe can cost: ping needs no token and builds its whole answer in memory
// before sending it.
constexpr std::int64_t kMaxPing = 1048576;

// Called before any branch of ServeHTTP, so refusals and errors carry these headers too; without
// them a page from another origin could not read the reply. A request header missing from the
// allowed list makes the browser stop at the preflight.
void corsHeaders(http::Exchange& ex) {
  ex.setHeader("Access-Control-Allow-Origin", "*");
  ex.setHeader("Access-Control-Allow-Headers", "X-KX-Token, Content-Type, Range");
  ex.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, HEAD, OPTIONS");
  ex.setHeader("Access-Control-Expose-Headers", "Content-Range, Content-Length, Content-Disposition");
}

// Answered before any token is looked at, so whatever is added here can be read by everyone who
// reaches the port. That is why only the presence of a pin goes in, not the pin.
Task hostInfo(Host& h, http::Exchange& ex) {
  json::Value info = json::Value::object();
  {
    // The block ends before the reply is awaited: a coroutine may resume on another thread, and a
    // lock held across the wait would stall everyone else who needs the mutex.
    std::lock_guard lock(h.mu);
    info.set("app", "Tavrin");
    info.set("v", std::string(kVersion));
    info.set("id", h.cfg.ID);
    info.set("name", h.cfg.Name);
    info.set("kind", h.kind);
    info.set("pin", !h.cfg.Pin.empty());
    info.set("port", h.Port);
    info.set("pub", h.E->Pub);
    info.set("e2e", 1);
    info.set("caps", hostCaps());
  }
  json::Array urls;
  for (const auto& a : h.addresses()) urls.emplace_back(a.URL);
  info.set("addrs", json::Value(std::move(urls)));
  info.set("lite", true);
  co_await writeJSON(ex, 200, info);
}

// Zero bytes for route probing; the size comes from "n", clamped to 0…1 MiB.
Task ping(http::Exchange& ex) {
  const std::string* n = ex.request().queryFirst("n");
  json::Value text(n ? *n : std::string());
  double d = json::jsFloat(text);
  std::int64_t size = 0;
  // The limit is compared as a double before the cast, because casting a double outside the
  // integer's range is undefined. 2.9 becomes 2 and 5000000 becomes 1048576; a negative number or
  // NaN fails the first test and leaves 0.
  if (d > 0) size = d >= static_cast<double>(kMaxPing) ? kMaxPing : static_cast<std::int64_t>(d);
  ex.setHeader("Content-Type", "application/octet-stream");
  ex.setHeader("Cache-Control", "no-store");
  co_await ex.respond(200, std::string(static_cast<std::size_t>(size), '\0'));
}

Task serveStatic(Host& h, http::Exchange& ex) {
  const auto& req = ex.request();
  std::string path = req.path == "/" ? "/index.html" : req.path;
  std::string name = cleanWebPath("/" + path);
  std::optional<std::string> body;
  const bool bridge = name == "lite.js" && h.o.Native;  // built in, never a file
  // When there is no script to serve, the answer is 404; the web files are not tried under this
  // name.
  if (bridge) body = bridgeScript(h);
  else if (!name.empty() && h.o.WebFS) body = h.o.WebFS->read(name);
  if (!body) {
    ex.setHeader("Content-Type", "text/plain; charset=utf-8");
    co_await ex.respond(404, "not found");
    co_return;
  }
  if (name == "index.html" && h.o.Native) body = injectBridgeScript(std::move(*body));
  ex.setHeader("Content-Type", contentTypeOf(name));
  ex.setHeader("Cache-Control", "no-cache");
  co_await ex.respond(200, std::move(*body), req.method == "HEAD");
}

// Callers refuse before reading the body, so it is drained here; on a kept-alive connection,
// leftover bytes would be taken for the next request. Without an error text the reply is an empty
// object.
Task forbidden(http::Exchange& ex, std::optional<std::string_view> error) {
  co_await ex.drain();
  if (error) co_await writeError(ex, 403, *error);
  else co_await writeJSON(ex, 403, json::Value::object());
}

// The routes behind the device token; the first match decides.
Task api(Host& h, http::Exchange& ex, const Dev& dev) {
  // Compiled once and shared by all requests. "/api/up/ab-1/0" yields "ab-1" and "0", while
  // "/api/up/ab-1/x" matches nothing and ends at the 404. The digits have no length limit, so a
  // number too big for an integer still reaches the handler as text.
  static const std::regex up(R"(^/api/up/([\w-]+)/(\d+)$)");
  static const std::regex dl(R"(^/api/dl/([\w-]+)/(\d+)$)");
  static const std::regex relay(R"(^/api/relay/([\w-]+)/(\d+)$)");
  static const std::regex offer(R"(^/api/offer/([\w-]+)$)");
  const auto& req = ex.request();
  const std::string& p = req.path;
  const bool post = req.method == "POST";
  // The matches point into the request's path. Passing m[1] makes a temporary string that lives
  // until the co_await expression ends, so the handlers' reference parameters hold only while they
  // are awaited right there.
  std::smatch m;
  if (std::regex_match(p, m, up)) {
    if (req.method == "PUT") co_await handleUpload(h, ex, dev, m[1], m[2]);
    else co_await uploadStatus(h, ex, dev, m[1], m[2]);
  } else if (std::regex_match(p, m, dl)) {
    co_await handleDownload(h, ex, dev, m[1], m[2]);
  } else if (std::regex_match(p, m, relay)) {
    if (post) co_await relaySend(h, ex, dev, m[1], m[2]);
    else co_await relayRecv(h, ex, dev, m[1], m[2]);
  } else if (p == "/api/offer" && post) {
    co_await httpOffer(h, ex, dev);
  } else if (std::regex_match(p, m, offer)) {
    co_await offerState(h, ex, dev, m[1]);
  } else if (p == "/api/clip" && post) {
    co_await clipToHost(h, ex, dev);
  } else if (p == "/api/room/drop" && post) {
    // The caller's role is checked before the body is read, so a refused request costs no parsing.
    if (!dev.IsHost) {
      co_await forbidden(ex, std::nullopt);
      co_return;
    }
    auto body = co_await readBody(ex);
    if (!body) {
      co_await writeError(ex, 500, "server");
      co_return;
    }
    co_await roomDrop(h, ex, dev, *body);
  } else if (p == "/api/text" && post) {
    // The sealed body is left unread here: textToHost reads and opens it itself, as clipToHost
    // does.
    co_await textToHost(h, ex, dev);
  } else if (p == "/api/queue") {
    // The path matches with every method, so telling a read from a change is left to apiQueue.
    if (!dev.IsHost) {
      co_await forbidden(ex, "host only");
      co_return;
    }
    co_await apiQueue(h, ex, dev);
  } else if (p == "/api/outbox" && post) {
    // It sends this PC's files, so like the bridge it answers only on this machine.
    if (!dev.IsHost || !req.fromLoopback()) {
      co_await forbidden(ex, std::nullopt);
      co_return;
    }
    auto body = co_await readBody(ex);
    if (!body) {
      co_await writeError(ex, 500, "server");
      co_return;
    }
    co_await apiOutbox(h, ex, dev, *body);
  } else if (p == "/api/stage" && post) {
    // Files picked in a host window without the bridge reach this PC this way, and then
    // /api/outbox offers them; the same rule as that.
    if (!dev.IsHost || !req.fromLoopback()) {
      co_await forbidden(ex, std::nullopt);
      co_return;
    }
    co_await stageFromWindow(h, ex);
  } else if (p == "/api/savedir") {
    co_await apiSaveDir(h, ex, dev);
  } else if (p == "/api/connect" && post) {
    // Both conditions count: a host token used from another machine is refused, and so is an
    // ordinary device on this one.
    if (!dev.IsHost || !req.fromLoopback()) {
      co_await forbidden(ex, "host only");
      co_return;
    }
    auto body = co_await readBody(ex, kSmallJsonBody);
    if (!body) {
      co_await writeError(ex, 500, "server");
      co_return;
    }
    co_await apiConnect(h, ex, dev, *body);
  } else if (p == "/api/push-pin" && post) {
    if (!dev.IsHost) {
      co_await forbidden(ex, std::nullopt);
      co_return;
    }
    auto body = co_await readBody(ex, kSmallJsonBody);
    if (!body) {
      co_await writeError(ex, 500, "server");
      co_return;
    }
    co_await apiPushPin(h, ex, dev, *body);
  } else {
    co_await noSuchApi(ex);
  }
}

}  // namespace

Task Host::ServeHTTP(http::Exchange& ex) {
  corsHeaders(ex);
  const auto& req = ex.request();
  const std::string& p = req.path;
  // Comes before the token check because browsers send a preflight without the token; a 401 there
  // would block the real request.
  if (req.method == "OPTIONS") {
    co_await ex.respond(204, "");
    co_return;
  }
  if (p == "/ws") {
    co_await handleWS(*this, ex);
    co_return;
  }
  if (p == "/api/info") {
    co_await hostInfo(*this, ex);
    co_return;
  }
  if (p == "/api/ping") {
    co_await ping(ex);
    co_return;
  }
  // Other methods fall through: a GET here gets 401 without a known token and the router's 404
  // with one.
  if (p == "/api/join" && req.method == "POST") {
    // Anyone may call it: a join is a few short fields, so a large body is refused before
    // it is held.
    auto body = co_await readBody(ex, kSmallJsonBody);
    if (!body) {
      co_await writeError(ex, 500, "server");
      co_return;
    }
    {
      co_await handleJoin(*this, ex, *body);
      co_return;
    }
  }
  if (p.starts_with("/api/lite/")) {
    co_await handleBridge(*this, ex);
    co_return;
  }
  if (p == "/api/window-code") {
    co_await windowCodeRequest(*this, ex);
    co_return;
  }

  std::string token(req.header("X-KX-Token"));
  // The query parameter serves requests that cannot set headers, such as a plain link. It is read
  // only when the header is empty, so a wrong header is not rescued by a right "t".
  if (token.empty()) {
    if (const auto* t = req.queryFirst("t")) token = *t;
  }
  std::optional<Dev> dev;
  if (!token.empty()) {
    std::lock_guard lock(mu);
    // Copied under the mutex because the entry may change or vanish while a handler is suspended.
    // An unknown token leaves dev empty, just like a missing one.
    if (auto it = devices.find(token); it != devices.end()) dev = it->second;
  }
  // The dashboard loads without a token, since a new device needs the page before it can join.
  if (!p.starts_with("/api/")) {
    co_await serveStatic(*this, ex);
    co_return;
  }
  if (dev) {
    co_await api(*this, ex, *dev);
    co_return;
  }
  co_await ex.drain();
  co_await writeError(ex, 401, "token");
}

}  // namespace kx
